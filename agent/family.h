// Object families: every agent describes each family of objects as a fixed table of attribute
// rows, lays its records out from the table with one routine and fills the values with one set of
// setters. Writing the records is the publishing unit's (agent/publish.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/obj.h"

// One attribute of a family: its MIB variable name, the value's maximum size in bytes, its type
// (UNSIGNED_TYPE, SIGNED_TYPE, STRING_TYPE or RAW_TYPE), its access, whether it is enabled, and
// the set handler of the one writable attribute of a family (none for every other row). A table
// given without a row count ends with a row of size 0.
struct attr_spec {
    const char* name;
    uint16_t size;
    uint8_t type;
    uint8_t access = ACCESS_RD;
    uint8_t enabled = 1;
    set_handler_fn handler = nullptr;
};

// The rows before the ending row of size 0.
int attr_table_rows(const attr_spec* table);
// The byte offset of row n's value: the sum of the sizes of the rows before it.
int attr_table_offset(const attr_spec* table, int n);
// The sum of the row sizes.
int attr_table_values(const attr_spec* table);

// Creates the record at path (its name the last two components) with the next object id and
// puts it on obj_Q; one descriptor per row, with the row's name, size, type, access, enabled flag
// and set handler, values back to back in row order in a zeroed data area. The index values come
// from the name's numeric suffix; index_count, when not negative, replaces their count. Nothing
// when the name is already on the list, memory runs out, or the rows need more than data_size
// bytes. The record is not written.
reg_obj* create_obj_from_table(int data_size, int row_count, int index_count, const char* path,
                               const attr_spec* table);
inline reg_obj* create_obj_from_table(int data_size, int index_count, const char* path,
                                      std::span<const attr_spec> rows) {
    return create_obj_from_table(data_size, static_cast<int>(rows.size()), index_count, path, rows.data());
}

// Value stores into attribute n; false when there is no such attribute or the value has no room
// there. A 32-bit value is stored little-endian and only into a 4-byte attribute. A text is cut
// at its first NUL and to the attribute's size minus one, NUL-terminated, the rest zeroed. Raw
// bytes are cut to the size, the rest zeroed, and the current size becomes the count stored.
bool obj_set_u32(reg_obj* o, int n, uint32_t v);
inline bool obj_set_i32(reg_obj* o, int n, int32_t v) { return obj_set_u32(o, n, static_cast<uint32_t>(v)); }
bool obj_set_text(reg_obj* o, int n, std::string_view text);
bool obj_set_raw(reg_obj* o, int n, std::span<const uint8_t> bytes);
// The stored 32-bit value; 0 when attribute n holds none.
uint32_t obj_get_u32(const reg_obj* o, int n);
// The name under which the object is listed ("arx/log.3.1", "hd.3.1.2").
std::string_view obj_name(const reg_obj* o);
