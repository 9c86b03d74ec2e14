/*
 * Lays out a record from a table of rows and then stores or reads its values by row index.
 * Creation checks the table against the data area before anything is allocated, and the accessors
 * check the index and size again on each call.
 */
#include "agent/objtable.h"

#include <cstring>

#include "agent/agent.h"

reg_obj* create_obj_from_table(int data_size, int row_count, int index_count, const char* path,
                               const attr_spec* table)
{
    if (row_count < 0 || (row_count > 0 && !table) || index_count < 0 || index_count > OBJ_MAX_INDEX)
        return nullptr;
    // A table that does not fit its data area would place values outside the record.
    long need = 0;
    for (int i = 0; i < row_count; ++i)
        need += table[i].size;
    if (need > data_size)
        return nullptr;
    reg_obj* o = create_obj(&obj_Q, next_obj_id(), path, 1, data_size, row_count);
    if (!o)
        return nullptr;
    o->index_count = index_count;
    uint8_t* value = obj_data(o);
    for (int i = 0; i < row_count; ++i) {
        obj_attr* a = &obj_attrs(o)[i];
        init_attr(i, a, table[i].name, table[i].size, table[i].type, ACCESS_RD, 1, value, nullptr);
        if (table[i].type == RAW_TYPE)
            a->cur_size = table[i].size;
        // Values are packed without padding: rows of 4, 10 and 4 bytes start at offsets 0, 4 and
        // 14, so a 32-bit value may be unaligned and is copied bytewise.
        value += table[i].size;
    }
    return o;
}

bool obj_put_u32(reg_obj* o, int idx, uint32_t v)
{
    size_t len = 0;
    uint8_t* p = obj_attr_value(o, idx, &len);
    if (!p || obj_attrs(o)[idx].max_size < 4)
        return false;
    std::memcpy(p, &v, 4);
    return true;
}

bool obj_put_text(reg_obj* o, int idx, std::string_view text)
{
    uint8_t* p = obj_attr_value(o, idx);
    if (!p)
        return false;
    size_t room = obj_attrs(o)[idx].max_size;
    if (room == 0)
        return false;
    // A field copied from a device record ends at its first NUL.
    text = text.substr(0, text.find('\0'));
    size_t n = text.size() < room - 1 ? text.size() : room - 1;
    // Clearing the whole field removes the tail of a longer old text and supplies the NUL: with
    // room 8, ten characters are cut to 7.
    std::memset(p, 0, room);
    std::memcpy(p, text.data(), n);
    return true;
}

uint32_t obj_get_u32(const reg_obj* o, int idx)
{
    uint32_t v = 0;
    return obj_attr_u32(o, idx, &v) ? v : 0;
}
