#include "agents/fca/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agents/fca/model.h"
#include "common/bytes.h"

namespace {

struct fca_obj_entry {
    reg_obj* obj;
    // Handed to the publishing layer once: from then on every update compares with what its
    // file was last written with, so a lost or failed write is made good at the next update.
    bool published;
    // The rebuild that last met the object.
    unsigned met_in_rebuild;
};

unsigned rebuild_number = 0;

// The object list is searched by name for every object of every poll; an index by name keeps
// a poll linear in the number of objects. It always holds exactly the records of obj_Q that
// this writer created.
std::unordered_map<std::string, fca_obj_entry>& objs_by_name() {
    static std::unordered_map<std::string, fca_obj_entry> m;
    return m;
}

std::string name_of(const reg_obj* o) { return std::string(obj_name(o)); }

// The name create_obj gives a record of this path: its last two components.
std::string name_of_path(const char* path) {
    char scratch[OBJ_PATH_LEN] = {};
    // One byte less than the zeroed buffer is copied, so a path that is too long is cut but stays
    // terminated.
    strncpy(scratch, path, sizeof scratch - 1);
    const char* n = path_component(scratch, 1);
    return std::string(n ? n : "", n ? strnlen(n, OBJ_NAME_LEN) : 0);
}

fca_obj_entry* entry_of(const char* name) {
    auto& m = objs_by_name();
    auto it = m.find(std::string(name, strnlen(name, OBJ_NAME_LEN)));
    return it == m.end() ? nullptr : &it->second;
}

// The flags word: the record's last FCA_FLAGS_BYTES bytes.
uint32_t load_flags(const reg_obj* o) {
    return le32({reinterpret_cast<const uint8_t*>(o) + o->total_size - FCA_FLAGS_BYTES, FCA_FLAGS_BYTES}, 0);
}
void store_flags(reg_obj* o, uint32_t v) { put_le32(reinterpret_cast<uint8_t*>(o) + o->total_size - FCA_FLAGS_BYTES, v); }

void apply_sizes(reg_obj* o, const size_list* sizes) {
    obj_attr* attrs = obj_attrs(o);
    for (uint32_t i = 0; i < sizes->count && i < SIZE_LIST_MAX; ++i) {
        uint32_t a = sizes->attr_num[i];
        if (a >= static_cast<uint32_t>(o->attr_count)) continue;
        uint32_t s = sizes->cur_size[i];
        attrs[a].cur_size = static_cast<uint16_t>(s < attrs[a].max_size ? s : attrs[a].max_size);
    }
}

}  // namespace

int family_data_size(const attr_spec* table, int extra_words) {
    return (attr_table_values(table) + 3) / 4 * 4 + 4 * extra_words + FCA_FLAGS_BYTES;
}

reg_obj* find_fca_obj(const char* name) {
    fca_obj_entry* e = entry_of(name);
    return e ? e->obj : nullptr;
}

reg_obj* do_fca_init(const char* path, const attr_spec* table, int data_size, int index_flag) {
    // Values and the flags word must fit the data area the family gives.
    reg_obj* o = attr_table_values(table) + FCA_FLAGS_BYTES <= data_size
                     ? create_obj_from_table(data_size, attr_table_rows(table), index_flag ? -1 : 0, path, table)
                     : nullptr;
    if (!o) {
        fprintf(stderr, "do_fca_init can't create_obj \n  path=%s\n", path);
        return nullptr;
    }
    clear_obj_flags(o);
    objs_by_name()[name_of(o)] = {o, false, 0};
    return o;
}

int update_obj_table(const char* path, const uint8_t* data, const attr_spec* table, int index_flag, int data_size,
                     const size_list* sizes, int mark) {
    std::string name = name_of_path(path);
    fca_obj_entry* e = entry_of(name.c_str());
    if (!e) {
        if (!do_fca_init(path, table, data_size, index_flag)) {
            fprintf(stderr, "\nCannot create object with path = %s\n", path);
            return -1;
        }
        e = entry_of(name.c_str());
        if (!e) return -1;
    }
    reg_obj* o = e->obj;
    if (mark) mark_obj_present(o);
    if (!data) return 0;
    int watched = std::min(data_size, o->data_size) - FCA_FLAGS_BYTES;
    size_t n = watched > 0 ? static_cast<size_t>(watched) : 0;
    uint8_t* mine = obj_data(o);
    bool differs = memcmp(mine, data, n) != 0;
    if (differs) memcpy(mine, data, n);
    if (sizes) apply_sizes(o, sizes);
    // A failed write is the layer's to repeat; the poll goes on either way.
    if (FcaList.rebuild) {
        write_always(o);
        e->published = true;
        e->met_in_rebuild = rebuild_number;
    } else if (differs || e->published) {
        write_if_changed(o, FCA_FLAGS_BYTES);
        e->published = true;
    }
    return 0;
}

int set_blink_time(int op, reg_obj* obj, obj_attr* attr, const uint8_t* value, int len) {
    if (!obj || !attr || attr->attr_num != PHY_BLINK_ATTR) return -1;
    if (op == SET_CHECK) return 0;
    if (!value || len < 4 || obj->data_size < PHY_BLINK_OFFSET + 4) return -1;
    memcpy(obj_data(obj) + PHY_BLINK_OFFSET, value, 4);
    // The framework's SET writes the object once this returns 0, and refuses the SET when that
    // write fails.
    return 0;
}

void clear_obj_flags(reg_obj* o) { store_flags(o, 0); }
void mark_obj_present(reg_obj* o) { store_flags(o, load_flags(o) | 1u); }
void unmark_obj(reg_obj* o) { store_flags(o, load_flags(o) & ~1u); }
int obj_is_marked(const reg_obj* o) { return (load_flags(o) & 1u) ? 0 : -1; }

void sweep_unmarked_objs() {
    if (!obj_Q) return;
    std::vector<reg_obj*> all;
    queue_node* cursor = obj_Q;
    while (void* d = queue_get(&obj_Q, &cursor, QUEUE_FORWARD)) all.push_back(static_cast<reg_obj*>(d));
    auto& m = objs_by_name();
    for (reg_obj* o : all) {
        if (obj_is_marked(o) == 0) {
            unmark_obj(o);
            continue;
        }
        queue_remove_match(&obj_Q, o, [](const void* key, const void* d) { return key == d ? 0 : 1; });
        m.erase(name_of(o));
        publish_remove(o);
        release_obj(o);
    }
}

void start_rebuild_writes() { ++rebuild_number; }

void forget_unmet_objs() {
    for (auto& [name, e] : objs_by_name()) {
        if (!e.published || e.met_in_rebuild == rebuild_number) continue;
        publish_forget(e.obj);
        e.published = false;
    }
}

void release_fca_objs() {
    while (reg_obj* o = static_cast<reg_obj*>(queue_remove(&obj_Q, QUEUE_HEAD))) {
        publish_forget(o);
        release_obj(o);
    }
    objs_by_name().clear();
}
