/*
 * Publishes records on obj_Q with a name index beside the list, so creation and removal have to
 * change both. update_obj_table is the way in: it looks a path's object up by name, has
 * do_fca_init build it from the attribute table when absent, marks it, then copies and logs
 * changed data. A rebuild marks what it meets through those calls, and sweep_unmarked_objs must
 * run after them, since it drops unmarked records and clears the marks of the rest for the next
 * round.
 */
#include "agents/fca/writer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/agent.h"
#include "agents/fca/model.h"

namespace {

// The object list is searched by name for every object of every poll; an index by name keeps
// a poll linear in the number of objects. It always holds exactly the records of obj_Q that
// this writer created.
std::unordered_map<std::string, reg_obj*>& objs_by_name() {
    static std::unordered_map<std::string, reg_obj*> m;
    return m;
}

// The length is bounded by the field, so a name that fills it without a closing zero is still read
// correctly.
std::string name_of(const reg_obj* o) { return std::string(o->name, strnlen(o->name, sizeof o->name)); }

// The name create_obj gives a record of this path: its last two components.
std::string name_of_path(const char* path) {
    char scratch[OBJ_PATH_LEN] = {};
    // One byte less than the zeroed buffer is copied, so a path that is too long is cut but stays
    // terminated.
    strncpy(scratch, path, sizeof scratch - 1);
    const char* n = path_component(scratch, 1);
    return std::string(n ? n : "", n ? strnlen(n, OBJ_NAME_LEN) : 0);
}

uint8_t* flags_word(reg_obj* o) { return reinterpret_cast<uint8_t*>(o) + o->total_size - 4; }
const uint8_t* flags_word(const reg_obj* o) { return reinterpret_cast<const uint8_t*>(o) + o->total_size - 4; }

uint32_t load_flags(const reg_obj* o) {
    uint32_t v;
    memcpy(&v, flags_word(o), 4);
    return v;
}
void store_flags(reg_obj* o, uint32_t v) { memcpy(flags_word(o), &v, 4); }

}  // namespace

int attr_table_rows(const attr_def* table) {
    int n = 0;
    while (table[n].size != 0) ++n;
    return n;
}

int attr_table_offset(const attr_def* table, int j) {
    int off = 0;
    // Stops at the end row too, so a j beyond the table gives the full sum. With sizes 4, 50 and
    // 8, row 2 starts at 54.
    for (int i = 0; i < j && table[i].size != 0; ++i) off += table[i].size;
    return off;
}

int attr_table_values(const attr_def* table) { return attr_table_offset(table, attr_table_rows(table)); }

int family_data_size(const attr_def* table, int extra_words) {
    // For values of 70 bytes and one extra word this gives 72 + 4 + 4 = 80.
    return (attr_table_values(table) + 3) / 4 * 4 + 4 * extra_words + 4;
}

reg_obj* find_fca_obj(const char* name) {
    auto& m = objs_by_name();
    auto it = m.find(std::string(name, strnlen(name, OBJ_NAME_LEN)));
    return it == m.end() ? nullptr : it->second;
}

reg_obj* do_fca_init(const char* path, const attr_def* table, int data_size, int index_flag) {
    int rows = attr_table_rows(table);
    // Values and the flags word must fit the data area the family gives.
    if (attr_table_values(table) + 4 > data_size) {
        fprintf(stderr, "do_fca_init can't create_obj \n  path=%s\n", path);
        return nullptr;
    }
    reg_obj* o = create_obj(&obj_Q, next_obj_id(), path, index_flag, data_size, rows);
    if (!o) {
        fprintf(stderr, "do_fca_init can't create_obj \n  path=%s\n", path);
        return nullptr;
    }
    clear_obj_flags(o);
    bool phy = strstr(path, "phy") != nullptr;
    uint8_t* data = obj_data(o);
    obj_attr* attrs = obj_attrs(o);
    int off = 0;
    for (int j = 0; j < rows; ++j) {
        // The handler goes to row 47 alone, and just for a path with "phy" anywhere in it; other
        // tables may use that row number freely.
        set_handler_fn h = (phy && j == PHY_BLINK_ATTR) ? set_blink_time : nullptr;
        init_attr(j, &attrs[j], table[j].name, table[j].size, table[j].type, table[j].access, table[j].enabled,
                  data + off, h);
        off += table[j].size;
    }
    // Keyed by the name the record itself holds, because the sweep erases by that same name.
    objs_by_name()[name_of(o)] = o;
    return o;
}

int update_obj_table(const char* path, const uint8_t* data, const attr_def* table, int index_flag, int data_size,
                     const size_list* sizes, int mark) {
    reg_obj* o = find_fca_obj(name_of_path(path).c_str());
    if (!o) {
        o = do_fca_init(path, table, data_size, index_flag);
        if (!o) {
            fprintf(stderr, "\nCannot create object with path = %s\n", path);
            return -1;
        }
    }
    // Marking comes before the data tests, so an object that is unchanged or came without data
    // still survives the sweep.
    if (mark) mark_obj_present(o);
    if (!data) return 0;
    size_t n = static_cast<size_t>(data_size - 4);
    uint8_t* mine = obj_data(o);
    if (memcmp(mine, data, n) != 0 || FcaList.rebuild) {
        memcpy(mine, data, n);
        if (sizes) {
            obj_attr* attrs = obj_attrs(o);
            // Sizes are taken along with new data. Attribute numbers outside the record are
            // skipped and a size is capped at the attribute's maximum: 20 for a maximum of 16
            // becomes 16.
            for (uint32_t i = 0; i < sizes->count && i < SIZE_LIST_MAX; ++i) {
                uint32_t a = sizes->attr_num[i];
                if (a >= static_cast<uint32_t>(o->attr_count)) continue;
                uint32_t s = sizes->cur_size[i];
                attrs[a].cur_size = static_cast<uint16_t>(s < attrs[a].max_size ? s : attrs[a].max_size);
            }
        }
        log_data(o);
    }
    return 0;
}

int set_blink_time(int op, reg_obj* obj, obj_attr* attr, const uint8_t* value, int len) {
    if (!obj || !attr || attr->attr_num != PHY_BLINK_ATTR) return -1;
    if (op == SET_CHECK) return 0;
    // The check phase has already returned, so value may be null there. Storing needs a data area
    // of at least 944 + 4 = 948 bytes.
    if (!value || len < 4 || obj->data_size < PHY_BLINK_OFFSET + 4) return -1;
    memcpy(obj_data(obj) + PHY_BLINK_OFFSET, value, 4);
    return log_data(obj);
}

void clear_obj_flags(reg_obj* o) { store_flags(o, 0); }
void mark_obj_present(reg_obj* o) { store_flags(o, load_flags(o) | 1u); }
void unmark_obj(reg_obj* o) { store_flags(o, load_flags(o) & ~1u); }
int obj_is_marked(const reg_obj* o) { return (load_flags(o) & 1u) ? 0 : -1; }

void sweep_unmarked_objs() {
    if (!obj_Q) return;
    // The records are gathered first because the loop below removes entries from the list the
    // cursor walks.
    std::vector<reg_obj*> all;
    queue_node* cursor = obj_Q;
    while (void* d = queue_get(&obj_Q, &cursor, QUEUE_FORWARD)) all.push_back(static_cast<reg_obj*>(d));
    auto& m = objs_by_name();
    for (reg_obj* o : all) {
        if (obj_is_marked(o) == 0) {
            unmark_obj(o);
            continue;
        }
        // Matches by address, with 0 meaning equal, so exactly this record leaves the list. Its
        // name and path are used before release_obj gives it up.
        queue_remove_match(&obj_Q, o, [](const void* key, const void* d) { return key == d ? 0 : 1; });
        m.erase(name_of(o));
        unlink(o->path);
        release_obj(o);
    }
}

void release_fca_objs() {
    while (reg_obj* o = static_cast<reg_obj*>(queue_remove(&obj_Q, QUEUE_HEAD))) release_obj(o);
    objs_by_name().clear();
}
