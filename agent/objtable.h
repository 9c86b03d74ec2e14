// Read-only objects built from a fixed attribute table: the IDE and SCSI agents describe every
// object family as a table of rows and let one routine lay the record out from it.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/obj.h"

// One attribute of a family: its MIB variable name, the value's maximum size in bytes and its
// type (UNSIGNED_TYPE, STRING_TYPE or RAW_TYPE).
struct attr_spec {
    const char* name;
    uint16_t size;
    uint8_t type;
    uint8_t spare;
};

// Creates the record at path (its name the last two components, its index values from the
// name's numeric suffix) with the next object id and puts it on obj_Q; one read-only, enabled
// descriptor per row, values back to back in row order in a zeroed data area. Nothing when
// the name is already on the list, memory runs out, or the rows need more than data_size bytes.
// The record is not written.
reg_obj* create_obj_from_table(int data_size, int row_count, int index_count, const char* path,
                               const attr_spec* table);

// Value stores into attribute idx of a record built here; false when idx is out of range or
// the value does not fit. A text is cut to the attribute's size minus one and NUL-terminated.
bool obj_put_u32(reg_obj* o, int idx, uint32_t v);
bool obj_put_text(reg_obj* o, int idx, std::string_view text);
// The stored 32-bit value, 0 when idx is no 32-bit value.
uint32_t obj_get_u32(const reg_obj* o, int idx);
