// The one container of the system: a circular, doubly linked list of opaque data pointers.
// The list never owns its data; whoever removes an element releases the data.
#pragma once

#include <cstdint>

struct queue_node {
    queue_node* next;
    queue_node* prev;
    void* data;
};

// A list is a variable holding the head node, or nullptr when empty.
using queue = queue_node*;

// Key first, element data second. For a search 0 means a match; for the sorted insert a value
// below 0 means the new data goes before the element.
using queue_cmp = int (*)(const void* key, const void* data);

// Insert/remove positions (only QUEUE_HEAD is tested; any other value means the tail) and the
// queue_get operations.
constexpr uint8_t QUEUE_TAIL = 1;
constexpr uint8_t QUEUE_HEAD = 2;
constexpr uint8_t QUEUE_FORWARD = 3;
constexpr uint8_t QUEUE_BACKWARD = 4;
constexpr uint8_t QUEUE_HEAD_NEXT = 5;
constexpr uint8_t QUEUE_HEAD_PREV = 6;

void* queue_insert(queue* q, void* data, uint8_t position);
void* queue_insert_sorted(queue* q, void* data, queue_cmp cmp);
void* queue_remove(queue* q, uint8_t position);
void* queue_remove_match(queue* q, const void* key, queue_cmp cmp);
queue_node* queue_find_node(queue* q, const void* key, queue_cmp cmp);
void* queue_find(queue* q, const void* key, queue_cmp cmp);
// Ops 1, 2, 3, 4 return element data; ops 5 and 6 return a queue_node* (cast to void*).
void* queue_get(queue* q, queue_node** cursor, uint8_t op);
