// The registry object record: one contiguous block laid out exactly like its file
// (header, obj_attr descriptors, data area), little-endian on this host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/objname.h"
#include "queue.h"

constexpr int OBJ_PATH_LEN = 100;
constexpr int OBJ_NAME_LEN = 60;
constexpr int OBJ_ATTR_NAME_LEN = 60;
constexpr int OBJ_HEADER_SIZE = 252;
constexpr int OBJ_ATTR_SIZE = 80;
// Largest object file a reader accepts; the agents' biggest records are a few KiB.
constexpr int OBJ_MAX_FILE_SIZE = 1 << 20;

// Attribute value types.
constexpr uint8_t UNSIGNED_TYPE = 0;
constexpr uint8_t SIGNED_TYPE = 1;
constexpr uint8_t STRING_TYPE = 2;
constexpr uint8_t RAW_TYPE = 3;
constexpr uint8_t OID_TYPE = 4;
constexpr uint8_t IPADDR_TYPE = 5;

// Attribute access.
constexpr uint8_t ACCESS_RDWR = 0;
constexpr uint8_t ACCESS_WR = 1;
constexpr uint8_t ACCESS_RD = 2;

// SET operations passed to set handlers.
constexpr int SET_CHECK = 1;
constexpr int SET_COMMIT = 2;

#pragma pack(push, 1)
struct obj_attr {
    char name[OBJ_ATTR_NAME_LEN];  // not NUL-terminated when the name has 60 characters
    uint16_t max_size;
    uint16_t cur_size;
    uint8_t type;
    uint8_t access;
    uint8_t enabled;
    uint8_t pad1;
    uint32_t set_handler;  // an address in the writer's process; never used by a reader
    int32_t value_offset;  // from the start of this descriptor
    uint16_t attr_num;
    uint16_t pad2;
};

struct reg_obj {
    int32_t owner_mbox;
    char path[OBJ_PATH_LEN];
    char name[OBJ_NAME_LEN];
    uint32_t obj_id;
    int32_t index[OBJ_MAX_INDEX];
    int32_t index_count;
    int32_t total_size;
    int32_t attr_count;
    int32_t data_size;
    uint32_t attr_addr;  // addresses in the writer's process; meaningless in a file
    uint32_t data_addr;
    // followed by obj_attr[attr_count] and the data area
};
#pragma pack(pop)

static_assert(sizeof(obj_attr) == OBJ_ATTR_SIZE);
static_assert(offsetof(obj_attr, max_size) == 60);
static_assert(offsetof(obj_attr, cur_size) == 62);
static_assert(offsetof(obj_attr, type) == 64);
static_assert(offsetof(obj_attr, access) == 65);
static_assert(offsetof(obj_attr, enabled) == 66);
static_assert(offsetof(obj_attr, set_handler) == 68);
static_assert(offsetof(obj_attr, value_offset) == 72);
static_assert(offsetof(obj_attr, attr_num) == 76);
static_assert(sizeof(reg_obj) == OBJ_HEADER_SIZE);
static_assert(offsetof(reg_obj, path) == 4);
static_assert(offsetof(reg_obj, name) == 104);
static_assert(offsetof(reg_obj, obj_id) == 164);
static_assert(offsetof(reg_obj, index) == 168);
static_assert(offsetof(reg_obj, index_count) == 228);
static_assert(offsetof(reg_obj, total_size) == 232);
static_assert(offsetof(reg_obj, attr_count) == 236);
static_assert(offsetof(reg_obj, data_size) == 240);
static_assert(offsetof(reg_obj, attr_addr) == 244);
static_assert(offsetof(reg_obj, data_addr) == 248);

// int handler(operation, record, descriptor, value bytes, value length): 0 accepts the value
// (the framework then rewrites the object), -1 refuses the SET.
using set_handler_fn = int (*)(int op, reg_obj* obj, obj_attr* attr, const uint8_t* value, int len);

// Descriptors and data of a record built by create_obj or returned by read_obj (whose header
// has been validated, so these stay inside the block).
inline obj_attr* obj_attrs(reg_obj* o) {
    return reinterpret_cast<obj_attr*>(reinterpret_cast<char*>(o) + OBJ_HEADER_SIZE);
}
inline const obj_attr* obj_attrs(const reg_obj* o) {
    return reinterpret_cast<const obj_attr*>(reinterpret_cast<const char*>(o) + OBJ_HEADER_SIZE);
}
inline uint8_t* obj_data(reg_obj* o) {
    return reinterpret_cast<uint8_t*>(o) + OBJ_HEADER_SIZE + OBJ_ATTR_SIZE * o->attr_count;
}
inline const uint8_t* obj_data(const reg_obj* o) {
    return reinterpret_cast<const uint8_t*>(o) + OBJ_HEADER_SIZE + OBJ_ATTR_SIZE * o->attr_count;
}

// The one checked accessor for a descriptor's value: the value of descriptor idx, or nullptr
// when idx is out of range or the value (offset, maximum and current size) lies outside the
// block. *len (if given) receives the current size.
const uint8_t* obj_attr_value(const reg_obj* o, int idx, size_t* len = nullptr);
uint8_t* obj_attr_value(reg_obj* o, int idx, size_t* len = nullptr);
// A 32-bit integer value (UNSIGNED_TYPE or SIGNED_TYPE) read little-endian; false when the
// value does not fit the block or is shorter than 4 bytes.
bool obj_attr_u32(const reg_obj* o, int idx, uint32_t* out);
// The descriptor's name as a string bounded by its 60-byte field.
inline size_t obj_attr_name_len(const obj_attr* a) {
    size_t n = 0;
    while (n < OBJ_ATTR_NAME_LEN && a->name[n]) ++n;
    return n;
}

// The set handler init_attr gave a descriptor of a record this process built, or nullptr.
set_handler_fn obj_set_handler(const obj_attr* attr);

reg_obj* create_obj(queue* list, uint32_t obj_id, const char* path, int parse, int data_size, int attr_count);
int init_attr(int attr_num, obj_attr* attr, const char* name, int size, uint8_t type, uint8_t access, uint8_t enabled,
              void* value_loc, set_handler_fn handler);
int log_data(reg_obj* o);
// log_data relative to an open directory: the record becomes the file name inside dirfd, through
// a hidden temporary in the same directory, and no link is followed. quiet leaves out the log
// line of a failure (a write already known to fail, tried again). *ino (if given) receives the
// inode of the file now named name. 0 or -1.
int log_data_at(int dirfd, const char* name, reg_obj* o, bool quiet = false, uint64_t* ino = nullptr);
// Reads and validates a whole object file; nullptr when missing, torn or inconsistent. The
// caller releases the record with free().
reg_obj* read_obj(const char* path);
reg_obj* find_obj(queue* list, uint32_t obj_id, const char* name);
int delete_obj(queue* list, reg_obj* o, uint32_t obj_id);
// Releases a record built by create_obj that is on no list (forgets its set handlers).
void release_obj(reg_obj* o);
uint32_t next_obj_id();
int set_obj_mbox(int32_t mbox);
int find_attr(const char* name, const reg_obj* o);
int dump_obj(FILE* stream, const reg_obj* o, int with_attrs);
char* path_component(char* path, int8_t n);
uint16_t copy_bytes(void* dst, const void* src, uint16_t n);

// Object-list callbacks.
int obj_name_cmp(const void* name, const void* obj);
int obj_id_cmp_key(const void* id, const void* obj);
int obj_id_cmp(const void* a, const void* b);
