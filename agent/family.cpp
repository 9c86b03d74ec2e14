/*
 * Turns a table of attribute rows into a record and stores values into it. Creation walks the rows
 * once to check that they fit and again to bind each descriptor to its slice of the data area. The
 * setters then find a value by its row number and change memory only.
 */
#include "agent/family.h"

#include <algorithm>
#include <cstring>

#include "agent/state.h"
#include "common/bytes.h"

int attr_table_rows(const attr_spec* table) {
    int n = 0;
    while (table && table[n].size != 0) ++n;
    return n;
}

int attr_table_offset(const attr_spec* table, int n) {
    int off = 0;
    // Stops at the ending row too, so a too large n gives the whole sum: with sizes 4, 16 and 4,
    // row 2 starts at 20 and n = 9 gives 24.
    for (int i = 0; table && i < n && table[i].size != 0; ++i) off += table[i].size;
    return off;
}

int attr_table_values(const attr_spec* table) { return attr_table_offset(table, attr_table_rows(table)); }

reg_obj* create_obj_from_table(int data_size, int row_count, int index_count, const char* path,
                               const attr_spec* table) {
    if (row_count < 0 || (row_count > 0 && !table) || index_count > OBJ_MAX_INDEX) return nullptr;
    // A table that does not fit its data area would place values outside the record.
    long need = 0;
    for (int i = 0; i < row_count; ++i) need += table[i].size;
    if (need > data_size) return nullptr;
    reg_obj* o = create_obj(&obj_Q, next_obj_id(), path, 1, data_size, row_count);
    if (!o) return nullptr;
    if (index_count >= 0) o->index_count = index_count;
    uint8_t* value = obj_data(o);
    for (int i = 0; i < row_count; ++i) {
        const attr_spec& r = table[i];
        init_attr(i, &obj_attrs(o)[i], r.name, r.size, r.type, r.access, r.enabled, value, r.handler);
        value += r.size;
    }
    return o;
}

bool obj_set_u32(reg_obj* o, int n, uint32_t v) {
    uint8_t* p = o ? obj_attr_value(o, n) : nullptr;
    if (!p || obj_attrs(o)[n].max_size != 4) return false;
    put_le32(p, v);
    return true;
}

uint32_t obj_get_u32(const reg_obj* o, int n) {
    uint32_t v = 0;
    // A result of 0 can be a stored zero or a missing value.
    return (o && obj_attr_u32(o, n, &v)) ? v : 0;
}

bool obj_set_text(reg_obj* o, int n, std::string_view text) {
    uint8_t* p = o ? obj_attr_value(o, n) : nullptr;
    if (!p) return false;
    size_t room = obj_attrs(o)[n].max_size;
    if (room == 0) return false;
    // A field copied from a device record ends at its first NUL.
    text = text.substr(0, text.find('\0'));
    // One byte is kept for the NUL: of "abcdef" a 4-byte attribute takes "abc".
    size_t k = std::min(text.size(), room - 1);
    memset(p, 0, room);
    memcpy(p, text.data(), k);
    return true;
}

bool obj_set_raw(reg_obj* o, int n, std::span<const uint8_t> bytes) {
    uint8_t* p = o ? obj_attr_value(o, n) : nullptr;
    if (!p) return false;
    obj_attr& a = obj_attrs(o)[n];
    size_t k = std::min<size_t>(bytes.size(), a.max_size);
    memset(p, 0, a.max_size);
    if (k) memcpy(p, bytes.data(), k);
    // Raw bytes may themselves be zero, so the length is kept apart from the zero padding.
    a.cur_size = static_cast<uint16_t>(k);
    return true;
}

// The bound covers a name that fills its field without a NUL; the view points into the object.
std::string_view obj_name(const reg_obj* o) { return std::string_view(o->name, strnlen(o->name, OBJ_NAME_LEN)); }
