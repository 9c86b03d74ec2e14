/*
 * Keeps a circular, doubly linked ring whose only handle is the caller's head pointer. The tail is
 * the head's prev, so both ends are reached without walking, and every search or sorted insert
 * stops on coming back to the head. An insert returns the data pointer, or nullptr with the list
 * unchanged when no node can be allocated. Removal frees the node and hands back its data.
 */
#include "common/queue.h"

#include <cstdlib>

namespace {

// A new node points at itself, so it is already a valid ring of one and can become the head of an
// empty list as it stands.
queue_node* new_node(void* data) {
    auto* n = static_cast<queue_node*>(std::malloc(sizeof(queue_node)));
    if (n) {
        n->next = n;
        n->prev = n;
        n->data = data;
    }
    return n;
}

// Links n just before `before` (in a ring, before the head means at the tail).
void link_before(queue_node* before, queue_node* n) {
    n->next = before;
    n->prev = before->prev;
    before->prev->next = n;
    before->prev = n;
}

// The data is read before the node is freed. Removing the head promotes its successor, and
// removing the last node empties the list.
void* unlink_node(queue* q, queue_node* n) {
    void* data = n->data;
    if (n->next == n) {
        *q = nullptr;
    } else {
        n->prev->next = n->next;
        n->next->prev = n->prev;
        if (*q == n) *q = n->next;
    }
    std::free(n);
    return data;
}

}  // namespace

void* queue_insert(queue* q, void* data, uint8_t position) {
    queue_node* n = new_node(data);
    if (!n) return nullptr;
    if (!*q) {
        *q = n;
        return data;
    }
    link_before(*q, n);
    if (position == QUEUE_HEAD) *q = n;
    return data;
}

void* queue_insert_sorted(queue* q, void* data, queue_cmp cmp) {
    queue_node* n = new_node(data);
    if (!n) return nullptr;
    if (!*q) {
        *q = n;
        return data;
    }
    queue_node* cur = *q;
    do {
        // The strict comparison keeps equal elements in arrival order: a second 3 put into 1, 3, 5
        // lands after the first 3.
        if (cmp(data, cur->data) < 0) {
            link_before(cur, n);
            if (cur == *q) *q = n;
            return data;
        }
        cur = cur->next;
    } while (cur != *q);
    link_before(*q, n);  // not below any element: the new tail
    return data;
}

void* queue_remove(queue* q, uint8_t position) {
    if (!*q) return nullptr;
    queue_node* n = position == QUEUE_HEAD ? *q : (*q)->prev;
    return unlink_node(q, n);
}

queue_node* queue_find_node(queue* q, const void* key, queue_cmp cmp) {
    if (!*q) return nullptr;
    queue_node* cur = *q;
    do {
        if (cmp(key, cur->data) == 0) return cur;
        cur = cur->next;
    } while (cur != *q);
    return nullptr;
}

void* queue_remove_match(queue* q, const void* key, queue_cmp cmp) {
    queue_node* n = queue_find_node(q, key, cmp);
    return n ? unlink_node(q, n) : nullptr;
}

void* queue_find(queue* q, const void* key, queue_cmp cmp) {
    queue_node* n = queue_find_node(q, key, cmp);
    return n ? n->data : nullptr;
}

void* queue_get(queue* q, queue_node** cursor, uint8_t op) {
    if (!*q) return nullptr;
    switch (op) {
    case QUEUE_TAIL: return (*q)->prev->data;
    case QUEUE_HEAD: return (*q)->data;
    case QUEUE_FORWARD:
    case QUEUE_BACKWARD: {
        if (!cursor || !*cursor) return nullptr;
        queue_node* n = *cursor;
        // The cursor moves on before the data is returned, so a forward walk survives the caller
        // removing the element it just got.
        queue_node* moved = op == QUEUE_FORWARD ? n->next : n->prev;
        // Back at the node just returned or at the head: the walk is over.
        *cursor = (moved == n || moved == *q) ? nullptr : moved;
        return n->data;
    }
    case QUEUE_HEAD_NEXT: return (*q)->next;
    case QUEUE_HEAD_PREV: return (*q)->prev;
    default: return nullptr;
    }
}
