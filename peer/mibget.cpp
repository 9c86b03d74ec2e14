#include "peer/mibget.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/log.h"
#include "common/owners.h"
#include "common/registry.h"
#include "vxa_config.h"

namespace {

using obj_ptr = malloc_ptr<reg_obj>;

// Position of the group component (the first after the enterprise number) and of the
// MibRevMajor/MibRevMinor/MibCondition selector in ENTERPRISE_ROOT.g.1.n.0.
constexpr int GROUP_POS = ENTERPRISE_ROOT_LEN;
constexpr int SELECT_POS = ENTERPRISE_ROOT_LEN + 2;
constexpr int FALLBACK_LEN = ENTERPRISE_ROOT_LEN + 4;

int variable_index_count(const mib_pair* pair) { return pair->kind == SCALAR ? 1 : pair->index_count; }

// Appends ".%d" per value to path (room MIB_PATH_LEN); false when it would not fit.
bool append_indexes(char* path, const int32_t* values, int n) {
    size_t len = strlen(path);
    for (int i = 0; i < n; ++i) {
        int w = snprintf(path + len, MIB_PATH_LEN - len, ".%d", values[i]);
        if (w < 0 || static_cast<size_t>(w) >= MIB_PATH_LEN - len) return false;
        len += w;
    }
    return true;
}

bool class_path(char* path, const mib_pair* pair) {
    int w = snprintf(path, MIB_PATH_LEN, "%s/%s", REGISTRY_ROOT, pair->file);
    return w > 0 && w < MIB_PATH_LEN;
}

// The attribute position of the pairing's name in the object, through the variable's cache.
// -1 when the family lacks it or the cached position does not fit this object.
int cached_attr_index(mib_pair* pair, const reg_obj* object, const char* who, FILE* out_of_range_stream) {
    int idx = pair->attr_index.load(std::memory_order_relaxed);
    if (idx < 0) {
        idx = find_attr(pair->name, object);
        pair->attr_index.store(idx, std::memory_order_relaxed);
        if (idx < 0) return -1;
    }
    if (idx >= object->attr_count) {
        if (out_of_range_stream == stdout) {
            printf("%s: item out of range: %d\n", who, idx);
            fflush(stdout);
        } else {
            log_printf(stderr, "%s: item out of range: %d\n", who, idx);
        }
        pair->attr_index.store(-1, std::memory_order_relaxed);
        return -1;
    }
    // The position comes from the first object read; an object that lists its attributes in
    // another order (an agent of another version, say) is looked up by name instead of being
    // answered from whatever sits at that position.
    if (strncmp(pair->name, obj_attrs(object)[idx].name, OBJ_ATTR_NAME_LEN) != 0) {
        idx = find_attr(pair->name, object);
        if (idx < 0) return -1;
        pair->attr_index.store(idx, std::memory_order_relaxed);
    }
    return idx;
}

mib_value* integer_value(int n) {
    mib_value* v = nvx_make_mib_value();
    if (!v) return nullptr;
    v->type = NVX_INTEGER_TYPE;
    v->integer = n;
    return v;
}

// The fixed value of ENTERPRISE_ROOT.group.1.select.0, or nullptr.
mib_value* fallback_value(int group, uint32_t select) {
    int n = -1;
    if (select == 1) n = mib_rev_major(group);
    else if (select == 2) n = mib_rev_minor(group);
    else if (select == 3) n = mib_condition(group);
    if (n < 0) return nullptr;  // not a storage group
    return integer_value(n);
}

// Text of a value bounded by the attribute's room: up to its first zero.
size_t bounded_text_len(const uint8_t* bytes, size_t room) {
    const void* nul = memchr(bytes, 0, room);
    return nul ? static_cast<const uint8_t*>(nul) - bytes : room;
}

// Objects already reported for an attribute that cannot be presented: a walk meets the same
// file once per column and again at every walk, and one line each is enough.
constexpr size_t MAX_REPORTED_OBJECTS = 256;
std::mutex reported_lock;
std::set<std::string> reported_objects;

// An attribute type no SNMP type answers (an agent of another version, a damaged file) cannot
// be presented.
bool attr_presentable(const reg_obj* o, int idx) {
    const obj_attr* a = &obj_attrs(o)[idx];
    const bool ok = a->type <= IPADDR_TYPE;
    if (!ok) {
        std::lock_guard lock(reported_lock);
        std::string path(o->path, strnlen(o->path, sizeof o->path));
        if (reported_objects.size() < MAX_REPORTED_OBJECTS && reported_objects.insert(path).second)
            log_printf(stderr, "nvx_mib_get: %s: %.*s of type %d cannot be presented\n", path.c_str(),
                       static_cast<int>(obj_attr_name_len(a)), a->name, a->type);
    }
    return ok;
}

// The value of descriptor idx lies inside the record and, for a number, holds 32 bits: what
// nvx_mib_get needs to answer it.
bool value_usable(const reg_obj* o, int idx) {
    if (!obj_attr_value(o, idx)) return false;
    uint8_t type = obj_attrs(o)[idx].type;
    uint32_t word = 0;
    return (type != UNSIGNED_TYPE && type != SIGNED_TYPE) || obj_attr_u32(o, idx, &word);
}

}  // namespace

int find_mibdef_path(const oid* request, char* path, mibdef** def) {
    if (!mibdefsarray || mibdefs_count <= 0 || !request || request->count <= 0) return -1;
    int lo = 0, hi = mibdefs_count - 1;
    mibdef* found = nullptr;
    int n = 0;
    while (!found && lo <= hi) {
        int mid = (lo + hi) / 2;
        mibdef* d = mibdefsarray[mid].def;
        n = request->count - variable_index_count(d->pairs_ptr);
        if (n == d->oid->count && memcmp(request->ids, d->oid->ids, sizeof(uint32_t) * n) == 0) {
            found = d;
            break;
        }
        if (nvx_compare_oid(request, d->oid) < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    if (!found) return -1;
    if (!class_path(path, found->pairs_ptr)) return -1;
    if (found->pairs_ptr->kind == TABLE) {
        int32_t values[OBJ_MAX_INDEX];
        int count = request->count - n;
        if (count > OBJ_MAX_INDEX) return -1;
        for (int i = 0; i < count; ++i) values[i] = static_cast<int32_t>(request->ids[n + i]);
        if (!append_indexes(path, values, count)) return -1;
    }
    if (def) *def = found;
    return 0;
}

int get_mib_obj(const oid* request, reg_obj** object, int* attr_index) {
    *object = nullptr;
    *attr_index = -1;
    char path[MIB_PATH_LEN];
    mibdef* def = nullptr;
    if (find_mibdef_path(request, path, &def) < 0) return -1;
    // read_obj validates the file: a torn or inconsistent one counts as no object.
    reg_obj* o = read_obj(path);
    if (!o) return -1;
    *object = o;
    int idx = cached_attr_index(def->pairs_ptr, o, "get_mib_obj", stderr);
    if (idx < 0) return -1;
    *attr_index = idx;
    return 0;
}

int find_next_mibdef(const oid* request) {
    if (!mibdefsarray || !request) return -1;
    int lo = 0, hi = mibdefs_count - 1, after = -1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const mibdef* d = mibdefsarray[mid].def;
        int shorter = std::min<int>(request->count, d->oid->count);
        int cmp = 0;
        for (int k = 0; k < shorter && cmp == 0; ++k) {
            if (request->ids[k] < d->oid->ids[k]) cmp = -1;
            else if (request->ids[k] > d->oid->ids[k]) cmp = 1;
        }
        if (cmp < 0) {
            after = mid;
            hi = mid - 1;
        } else if (cmp > 0) {
            lo = mid + 1;
        } else if (d->oid->count > request->count) {
            after = mid;
            hi = mid - 1;
        } else if (d->pairs_ptr->kind == SCALAR && d->oid->count < request->count) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return after;
}

namespace {

// Compares the OID column.tuple with the request, as nvx_compare_oid does.
int compare_instance(const oid* column, const int32_t* tuple, int n, const oid* request) {
    int total = column->count + n;
    int shorter = std::min<int>(total, request->count);
    for (int k = 0; k < shorter; ++k) {
        uint32_t c = k < column->count ? column->ids[k] : static_cast<uint32_t>(tuple[k - column->count]);
        if (c != request->ids[k]) return c < request->ids[k] ? -1 : 1;
    }
    return total < request->count ? -1 : (total > request->count ? 1 : 0);
}

// a follows b in the walk's signed index order, a tuple after its own prefixes.
bool tuple_after(const int32_t* a, int na, const int32_t* b, int nb) {
    for (int k = 0; k < na && k < nb; ++k)
        if (a[k] != b[k]) return a[k] > b[k];
    return na > nb;
}

}  // namespace

reg_obj* get_first_obj(const oid* request, int index, const oid** column, int* attr_index, int32_t* instance,
                       int* instance_count) {
    mibdef* def = mibdefsarray[index].def;
    mib_pair* pair = def->pairs_ptr;
    char path[MIB_PATH_LEN];
    if (!class_path(path, pair)) return nullptr;
    *instance_count = 0;
    // The attribute of a file read: its index, -1 when the family lacks it (the column ends
    // here), -2 when this file's value lies outside its record or cannot be presented (only
    // this instance is skipped).
    auto attribute_of = [&](const reg_obj* o) {
        int idx = cached_attr_index(pair, o, "get_first_obj", stdout);
        if (idx < 0) return -1;
        if (!value_usable(o, idx)) {
            log_printf(stderr, "get_first_obj: %s holds no value of %s\n", o->path, pair->name);
            return -2;
        }
        if (!attr_presentable(o, idx)) return -2;
        return idx;
    };
    reg_obj* o = nullptr;
    int idx = -1;
    if (pair->kind == SCALAR) {
        o = read_obj(path);
        if (!o) return nullptr;
        idx = attribute_of(o);
    } else if (pair->kind == TABLE) {
        int32_t tuple[WALK_MAX_INDEX];
        int count = 0;
        if (request->count > def->oid->count &&
            memcmp(request->ids, def->oid->ids, sizeof(uint32_t) * def->oid->count) == 0) {
            // Past the walk's room only the first values can decide the order of instances
            // that have at most WALK_MAX_INDEX indexes.
            count = std::min(request->count - def->oid->count, WALK_MAX_INDEX);
            for (int k = 0; k < count; ++k) tuple[k] = static_cast<int32_t>(request->ids[def->oid->count + k]);
        }
        const char* class_file = path + strlen(REGISTRY_ROOT) + 1;
        for (;;) {
            int n = count;
            int32_t* next = find_next_instance(class_file, tuple, &n);
            if (!next || n <= 0 || n > WALK_MAX_INDEX) return nullptr;
            if (count > 0 && !tuple_after(next, n, tuple, count)) {
                // The walk's step past a last index of INT32_MAX wraps to INT32_MIN and would
                // go round for ever: go on after every instance under this tuple instead.
                if (count == WALK_MAX_INDEX) return nullptr;
                for (int k = count; k < WALK_MAX_INDEX; ++k) tuple[k] = INT32_MAX;
                count = WALK_MAX_INDEX;
                continue;
            }
            memcpy(tuple, next, sizeof(int32_t) * n);
            count = n;
            // The walk runs in signed index order, OIDs in unsigned order: an index below 0
            // (a component above INT32_MAX) has no place in the walk that keeps OIDs
            // increasing, so GET-NEXT passes over such instances (GET still reads them), and
            // never answers an instance that does not lie after the request.
            if (std::any_of(tuple, tuple + n, [](int32_t v) { return v < 0; })) continue;
            if (compare_instance(def->oid, tuple, n, request) <= 0) continue;
            char file[MIB_PATH_LEN];
            memcpy(file, path, sizeof(file));
            if (!append_indexes(file, tuple, n)) continue;
            o = read_obj(file);
            if (!o) {
                // A file that vanished or does not validate: the column goes on after it.
                log_printf(stderr, "get_first_obj: cannot read %s\n", file);
                continue;
            }
            idx = attribute_of(o);
            if (idx != -2) break;
            free(o);
            o = nullptr;
        }
        memcpy(instance, tuple, sizeof(int32_t) * count);
        *instance_count = count;
    } else {
        log_printf(stderr, "get_first_obj: unknown entry type %d\n", pair->kind);
        return nullptr;
    }
    if (idx < 0) {
        free(o);
        return nullptr;
    }
    *column = def->oid;
    *attr_index = idx;
    return o;
}

int getnext_mib_obj(const oid* request, reg_obj** object, int* attr_index, oid** next) {
    *object = nullptr;
    *next = nullptr;
    int i = find_next_mibdef(request);
    if (i < 0) return -1;
    for (; i < mibdefs_count; ++i) {
        const oid* column = nullptr;
        int32_t tuple[WALK_MAX_INDEX];
        int n = 0;
        obj_ptr o(get_first_obj(request, i, &column, attr_index, tuple, &n));
        if (!o) continue;
        // The next OID is the column followed by the instance's indexes, or .0 for a scalar.
        uint32_t ids[MIB_PATH_LEN];
        int total = column->count + (n > 0 ? n : 1);
        memcpy(ids, column->ids, sizeof(uint32_t) * column->count);
        if (n > 0) {
            for (int k = 0; k < n; ++k) ids[column->count + k] = static_cast<uint32_t>(tuple[k]);
        } else {
            ids[column->count] = 0;
        }
        oid* made = nvx_make_oid_from_ints(ids, total);
        if (!made) {
            log_printf(stderr, "getnext_mib_obj: make outoid failed\n");
            return -1;
        }
        *object = o.release();
        *next = made;
        return 0;
    }
    return -1;
}

mib_value* nvx_mib_get(const reg_obj* object, int attr_index) {
    if (!object || attr_index < 0 || attr_index >= object->attr_count) return nullptr;
    const obj_attr* a = &obj_attrs(object)[attr_index];
    size_t cur = 0;
    const uint8_t* bytes = obj_attr_value(object, attr_index, &cur);
    if (!bytes) {
        log_printf(stderr, "nvx_mib_get: value of %.*s lies outside its object\n",
                   static_cast<int>(obj_attr_name_len(a)), a->name);
        return nullptr;
    }
    if (!attr_presentable(object, attr_index)) return nullptr;
    mib_value* v = nvx_make_mib_value();
    if (!v) return nullptr;
    uint32_t word = 0;
    switch (a->type) {
    case UNSIGNED_TYPE:
    case SIGNED_TYPE:
        if (!obj_attr_u32(object, attr_index, &word)) {
            log_printf(stderr, "nvx_mib_get: %.*s holds no 32-bit value\n", static_cast<int>(obj_attr_name_len(a)),
                       a->name);
            nvx_free_mib_value(v);
            return nullptr;
        }
        if (a->type == UNSIGNED_TYPE) {
            v->type = NVX_COUNTER_TYPE;
            v->counter = word;
        } else {
            v->type = NVX_INTEGER_TYPE;
            v->integer = static_cast<int32_t>(word);
        }
        break;
    case STRING_TYPE:
    case OID_TYPE:
        // The text up to its zero, never past the attribute's room.
        v->type = a->type == STRING_TYPE ? NVX_OCTET_PRIM_TYPE : NVX_OBJECT_ID_TYPE;
        v->str = nvx_make_octetstring(
            bytes, static_cast<int32_t>(bounded_text_len(bytes, std::max<size_t>(cur, a->max_size))));
        if (!v->str) {
            if (a->type == STRING_TYPE) log_printf(stderr, "nvx_mib_get: nvx_make_octet_from_text() failed (1)\n");
            nvx_free_mib_value(v);
            return nullptr;
        }
        break;
    case RAW_TYPE:
    case IPADDR_TYPE:
        v->type = a->type == RAW_TYPE ? NVX_OCTET_PRIM_TYPE : NVX_IP_ADDR_PRIM_TYPE;
        v->str = nvx_make_octetstring(bytes, static_cast<int32_t>(cur));
        if (!v->str) {
            log_printf(stderr, "nvx_mib_get: nvx_make_octetstring() failed (2)\n");
            nvx_free_mib_value(v);
            return nullptr;
        }
        break;
    default:
        v->type = NVX_NULL_TYPE;
        break;
    }
    return v;
}

int mib_get_request(const oid* request, mib_value** value) {
    *value = nullptr;
    reg_obj* o = nullptr;
    int idx = -1;
    int r = get_mib_obj(request, &o, &idx);
    obj_ptr owner(o);
    *value = r == 0 ? nvx_mib_get(o, idx) : get_mib_revision_or_condition(request);
    return *value ? 0 : -1;
}

mib_value* get_mib_revision_or_condition(const oid* request) {
    if (!request || request->count != FALLBACK_LEN) return nullptr;
    if (request->ids[GROUP_POS + 1] != 1 || request->ids[FALLBACK_LEN - 1] != 0) return nullptr;
    uint32_t group = request->ids[GROUP_POS];
    if (group == 9 || group > 0xffff) return nullptr;
    return fallback_value(static_cast<int>(group), request->ids[SELECT_POS]);
}

int mib_getnext_request(const oid* request, mib_value** value, oid** next) {
    *value = nullptr;
    *next = nullptr;
    reg_obj* o = nullptr;
    int idx = -1;
    if (getnext_mib_obj(request, &o, &idx, next) == 0) {
        obj_ptr owner(o);
        *value = nvx_mib_get(o, idx);
        if (!*value) {
            nvx_free_oid(*next);
            *next = nullptr;
            return -1;
        }
        return 0;
    }
    *value = is_there_next_mib_revision_or_condition(request, next);
    return *value ? 0 : -1;
}

namespace {

struct fallback_bounds {
    oid* smallest = nullptr;
    oid* largest = nullptr;
    oid* working = nullptr;
};

oid* make_bound(const char* what, int group, int select) {
    char text[MIB_PATH_LEN];
    snprintf(text, sizeof(text), "%s.%d.1.%d.0", ENTERPRISE_ROOT, group, select);
    oid* o = nvx_make_oid_from_dot(text);
    if (!o) log_printf(stderr, "is_there_next_mib_revision_or_condition: create %s %s failed\n", what, text);
    return o;
}

// Built once and kept; only the receive thread walks, but the once-flag keeps a second
// caller safe too.
const fallback_bounds* bounds() {
    static fallback_bounds b;
    static std::once_flag once;
    std::call_once(once, [] {
        b.smallest = make_bound("smallest_oid", first_storage_group(), 1);
        b.largest = make_bound("largest_oid", last_storage_group(), 3);
        b.working = make_bound("working_oid", last_storage_group(), 3);
    });
    return b.smallest && b.largest && b.working ? &b : nullptr;
}

}  // namespace

mib_value* is_there_next_mib_revision_or_condition(const oid* request, oid** next) {
    *next = nullptr;
    const fallback_bounds* b = bounds();
    if (!b || !request) return nullptr;
    if (nvx_compare_oid(request, b->largest) >= 0) return nullptr;
    uint32_t ids[FALLBACK_LEN];
    memcpy(ids, b->working->ids, sizeof(ids));
    bool chosen = false;
    if (nvx_compare_oid(request, b->smallest) < 0) {
        memcpy(ids, b->smallest->ids, sizeof(ids));
        chosen = true;
    } else if (request->count > GROUP_POS) {
        // Here the request lies below the largest bound, so its group is at most the last one.
        uint32_t group = request->ids[GROUP_POS];
        ids[GROUP_POS] = group;
        for (uint32_t sel = 1; sel <= 3 && !chosen; ++sel) {
            ids[SELECT_POS] = sel;
            oid candidate{FALLBACK_LEN, ids};
            chosen = nvx_compare_oid(&candidate, request) > 0;
        }
        if (chosen && group == 9) return nullptr;
        // Any other group without values (between two storage groups) goes on with the next one.
        if (chosen && mib_rev_major(static_cast<int>(group)) < 0) chosen = false;
        if (!chosen && group < 0xffff) {
            int g = next_storage_group(static_cast<int>(group));
            if (g > 0) {
                ids[GROUP_POS] = static_cast<uint32_t>(g);
                ids[SELECT_POS] = 1;
                chosen = true;
            }
        }
    }
    if (!chosen) return nullptr;
    mib_value* v = fallback_value(static_cast<int>(ids[GROUP_POS]), ids[SELECT_POS]);
    if (!v) return nullptr;
    *next = nvx_make_oid_from_ints(ids, FALLBACK_LEN);
    if (!*next) {
        nvx_free_mib_value(v);
        return nullptr;
    }
    return v;
}
