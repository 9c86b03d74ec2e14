#include "common/obj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "common/log.h"
#include "common/owners.h"
#include "common/registry.h"

namespace {

std::atomic<uint32_t> obj_id_counter{1};
std::atomic<int32_t> obj_mbox{-1};

// Set handlers are process addresses, so they live here, keyed by descriptor, never in the record.
std::mutex handler_mutex;
std::map<const obj_attr*, set_handler_fn> handlers;

// The map is ordered by address and a record's descriptors are contiguous, so the half-open range
// from the first descriptor to one past the last holds just this record's handlers.
void forget_handlers(const reg_obj* o) {
    const auto* first = obj_attrs(o);
    std::lock_guard lock(handler_mutex);
    handlers.erase(handlers.lower_bound(first), handlers.lower_bound(first + o->attr_count));
}

// Copies at most size - 1 bytes and always terminates.
void bounded_copy(char* dst, const char* src, size_t size) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// A descriptor's value as (offset in the block, room); false when it leaves the block.
bool value_span(const reg_obj* o, int idx, int64_t* start) {
    if (!o || idx < 0 || idx >= o->attr_count) return false;
    const obj_attr* a = obj_attrs(o) + idx;
    // value_offset counts from the descriptor's own start, so the position in the block is the
    // header, plus the descriptors before this one, plus the offset. The sum is 64-bit so that it
    // cannot wrap.
    int64_t at = OBJ_HEADER_SIZE + int64_t{OBJ_ATTR_SIZE} * idx + a->value_offset;
    int64_t longest = a->max_size > a->cur_size ? a->max_size : a->cur_size;
    if (at < OBJ_HEADER_SIZE || at + longest > o->total_size) return false;
    *start = at;
    return true;
}

// The header's sizes agree with each other and with the bytes available.
bool header_is_sane(const reg_obj* h, int64_t available) {
    // Signs are tested first, because a negative count could cancel against another field in the
    // sum below and still match total_size.
    if (h->attr_count < 0 || h->data_size < 0 || h->index_count < 0 || h->index_count > OBJ_MAX_INDEX) return false;
    int64_t expect = OBJ_HEADER_SIZE + int64_t{OBJ_ATTR_SIZE} * h->attr_count + h->data_size;
    return h->total_size == expect && expect <= OBJ_MAX_FILE_SIZE && expect <= available;
}

// Returns the bytes read, which is short at end of file or on an error, so the caller must compare
// it with len.
ssize_t read_full(int fd, void* buf, size_t len, off_t at) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, static_cast<char*>(buf) + got, len - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

const char* type_name(uint8_t t) {
    static const char* const names[] = {"UNSIGNED", "SIGNED", "STRING", "RAW", "OID", "IPADDR"};
    return t < sizeof names / sizeof names[0] ? names[t] : "UNKNOWN";
}

const char* access_name(uint8_t a) {
    static const char* const names[] = {"RD/WR", "WR", "RD"};
    return a < sizeof names / sizeof names[0] ? names[a] : "UNKNOWN";
}

}  // namespace

const uint8_t* obj_attr_value(const reg_obj* o, int idx, size_t* len) {
    int64_t at = 0;
    if (!value_span(o, idx, &at)) return nullptr;
    if (len) *len = obj_attrs(o)[idx].cur_size;
    return reinterpret_cast<const uint8_t*>(o) + at;
}

uint8_t* obj_attr_value(reg_obj* o, int idx, size_t* len) {
    return const_cast<uint8_t*>(obj_attr_value(static_cast<const reg_obj*>(o), idx, len));
}

bool obj_attr_u32(const reg_obj* o, int idx, uint32_t* out) {
    size_t len = 0;
    const uint8_t* v = obj_attr_value(o, idx, &len);
    // The bytes are combined one by one, so the value needs no alignment and is little-endian on
    // any host: 2C 01 00 00 gives 300.
    if (!v || len < 4) return false;
    *out = uint32_t{v[0]} | uint32_t{v[1]} << 8 | uint32_t{v[2]} << 16 | uint32_t{v[3]} << 24;
    return true;
}

set_handler_fn obj_set_handler(const obj_attr* attr) {
    std::lock_guard lock(handler_mutex);
    auto it = handlers.find(attr);
    return it == handlers.end() ? nullptr : it->second;
}

// With a list, the record is put into it and is refused when its name is already there; without
// one, the caller owns the result. The record's file is not written here; that is left to
// log_data.
reg_obj* create_obj(queue* list, uint32_t obj_id, const char* path, int parse, int data_size, int attr_count) {
    if (!path || data_size < 0 || attr_count < 0) return nullptr;
    int64_t total = OBJ_HEADER_SIZE + int64_t{OBJ_ATTR_SIZE} * attr_count + data_size;
    if (total > INT32_MAX) return nullptr;
    auto* o = static_cast<reg_obj*>(calloc(1, static_cast<size_t>(total)));
    if (!o) return nullptr;

    bounded_copy(o->path, path, sizeof o->path);
    char scratch[OBJ_PATH_LEN];
    memcpy(scratch, o->path, sizeof scratch);
    // Component 1 starts after the second-last slash and runs to the end, so the path
    // "/reg/disk/obj" gives the name "disk/obj".
    bounded_copy(o->name, path_component(scratch, 1), sizeof o->name);

    if (parse) {
        int count = 0;
        if (parse_obj_indexes(o->index, o->name, &count) == 0) o->index_count = count;
    }
    o->owner_mbox = obj_mbox.load();
    o->obj_id = obj_id;
    o->total_size = static_cast<int32_t>(total);
    o->attr_count = attr_count;
    o->data_size = data_size;
    // A block at the address of a record released with a plain free() must not inherit its handlers.
    forget_handlers(o);
    // The address words stay 0: they would not fit a 64-bit address and no reader uses them.

    if (list) {
        if (queue_find(list, o->name, obj_name_cmp)) {
            free(o);
            return nullptr;
        }
        if (!queue_insert_sorted(list, o, obj_id_cmp)) {
            free(o);
            return nullptr;
        }
    }

    memcpy(scratch, o->path, sizeof scratch);
    // The directories are made last, so a record refused above leaves none behind. A path directly
    // under the root needs none.
    if (char* slash = strrchr(scratch, '/'); slash && slash != scratch) {
        *slash = '\0';
        make_dirs(scratch, 1);
    }
    return o;
}

// The handler is filed under the descriptor's address, so attr must already be at its final place
// in the record; a copy of the record has no handlers.
int init_attr(int attr_num, obj_attr* attr, const char* name, int size, uint8_t type, uint8_t access, uint8_t enabled,
              void* value_loc, set_handler_fn handler) {
    // The name field holds up to 60 bytes with no terminator when full.
    size_t n = name ? strnlen(name, OBJ_ATTR_NAME_LEN) : 0;
    memset(attr->name, 0, sizeof attr->name);
    if (n) memcpy(attr->name, name, n);
    attr->max_size = static_cast<uint16_t>(size);
    attr->cur_size = static_cast<uint16_t>(size);
    attr->type = type;
    attr->access = access;
    attr->enabled = enabled;
    attr->set_handler = 0;
    attr->value_offset =
        value_loc ? static_cast<int32_t>(static_cast<char*>(value_loc) - reinterpret_cast<char*>(attr)) : 0;
    attr->attr_num = static_cast<uint16_t>(attr_num);
    std::lock_guard lock(handler_mutex);
    if (handler) handlers[attr] = handler;
    else handlers.erase(attr);
    return 0;
}

namespace {

// mkstemp's loop, relative to a directory: a fresh hidden name, created exclusively (which never
// follows a link), retried while the name is taken.
int create_temp_at(int dirfd, char (&name)[32]) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t x = (static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30) +
                     counter.fetch_add(1) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(getpid()) * 7919;
        char* p = name + snprintf(name, sizeof name, ".vxaobj.");
        for (int i = 0; i < 6; ++i, x /= 62) *p++ = chars[x % 62];
        *p = '\0';
        int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int log_data_at(int dirfd, const char* name, reg_obj* o, bool quiet, uint64_t* ino) {
    if (!o || !name || !*name) return -1;
    // The record goes to a hidden temporary in the same directory and is renamed over the object,
    // so a reader sees the old record or the new one, never a mix. The leading '.' and the random
    // suffix keep it out of every name match and sweep.
    char tmp[32];
    unique_fd f(create_temp_at(dirfd, tmp));
    if (f.fd < 0) {
        if (!quiet) log_printf(stderr, "log_data: open failed, file = %s\n", o->path);
        return -1;
    }
    auto fail = [&](const char* what) {
        if (!quiet) log_printf(stderr, what, o->path, errno);
        unlinkat(dirfd, tmp, 0);
        return -1;
    };
    if (fchmod(f.fd, 02640) != 0) return fail("log_data: fchmod failed, file = %s, errno = %d\n");
    const char* bytes = reinterpret_cast<const char*>(o);
    size_t done = 0, want = static_cast<size_t>(o->total_size);
    while (done < want) {
        ssize_t n = write(f.fd, bytes + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done != want) return fail("log_data: write failed, file = %s\n");
    struct stat st {};
    if (ino && fstat(f.fd, &st) == 0) *ino = st.st_ino;
    // A close that fails (a deferred write error) means the file may not hold the record.
    if (close(f.release()) != 0) return fail("log_data: write failed, file = %s\n");
    if (renameat(dirfd, tmp, dirfd, name) != 0) return fail("log_data: rename failed, file = %s, errno = %d\n");
    return 0;
}

int log_data(reg_obj* o) {
    if (!o) return -1;
    std::string dir = ".";
    const char* name = o->path;
    if (const char* slash = strrchr(o->path, '/')) {
        dir.assign(o->path, slash == o->path ? 1 : slash - o->path);
        name = slash + 1;
    }
    unique_fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0) {
        log_printf(stderr, "log_data: open failed, file = %s\n", o->path);
        return -1;
    }
    return log_data_at(d.fd, name, o);
}

reg_obj* read_obj(const char* path) {
    if (!path) return nullptr;
    // A short read, disagreeing sizes or lack of memory leads to another try, 21 in all with no
    // pause. Each try opens the path afresh and so can pick up a record renamed into place
    // meanwhile. A path that cannot be opened or is no regular file ends the search at once.
    for (int attempt = 0; attempt < 21; ++attempt) {
        unique_fd f;
        // Non-blocking so that a FIFO planted in the registry cannot hang the reader.
        f.reset(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (f.fd < 0) return nullptr;
        struct stat st {};
        if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;

        reg_obj head;
        if (read_full(f.fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) continue;
        if (!header_is_sane(&head, st.st_size)) continue;

        auto* o = static_cast<reg_obj*>(malloc(static_cast<size_t>(head.total_size)));
        if (!o) continue;
        // The header is read again with the body and checked again, because the file may have
        // changed in between. The limit is now the size allocated, so the sizes in the loaded
        // header cannot reach past the block.
        if (read_full(f.fd, o, static_cast<size_t>(head.total_size), 0) != head.total_size ||
            !header_is_sane(o, head.total_size)) {
            free(o);
            continue;
        }
        // Keep the texts terminated whatever the file held.
        o->path[OBJ_PATH_LEN - 1] = '\0';
        o->name[OBJ_NAME_LEN - 1] = '\0';
        o->attr_addr = 0;
        o->data_addr = 0;
        return o;
    }
    return nullptr;
}

reg_obj* find_obj(queue* list, uint32_t obj_id, const char* name) {
    if (!list) return nullptr;
    if (name) return static_cast<reg_obj*>(queue_find(list, name, obj_name_cmp));
    return static_cast<reg_obj*>(queue_find(list, &obj_id, obj_id_cmp_key));
}

void release_obj(reg_obj* o) {
    if (!o) return;
    forget_handlers(o);
    free(o);
}

// Works in three ways. Without a list it removes o's registry tree and frees o; with a list but
// neither o nor an id it empties the list, trees included; otherwise it takes one record out by
// id, removes its file and frees it. That record may be o itself, so o must not be used after
// success.
int delete_obj(queue* list, reg_obj* o, uint32_t obj_id) {
    if (!list) {
        if (o) {
            remove_registry_tree(o->path);
            release_obj(o);
        }
        return 0;
    }
    if (obj_id == 0 && !o) {
        while (auto* r = static_cast<reg_obj*>(queue_remove(list, QUEUE_HEAD))) {
            remove_registry_tree(r->path);
            release_obj(r);
        }
        return 0;
    }
    uint32_t id = obj_id != 0 ? obj_id : o->obj_id;
    auto* r = static_cast<reg_obj*>(queue_remove_match(list, &id, obj_id_cmp_key));
    // On -1 nothing was freed, and o is still the caller's.
    if (!r) return -1;
    remove_obj_file(r->path);
    release_obj(r);
    return 0;
}

// Ids start at 1 because delete_obj takes 0 as no id.
uint32_t next_obj_id() { return obj_id_counter.fetch_add(1); }

int set_obj_mbox(int32_t mbox) {
    obj_mbox.store(mbox);
    return 0;
}

int find_attr(const char* name, const reg_obj* o) {
    if (!name || !o) return -1;
    const obj_attr* a = obj_attrs(o);
    for (int i = 0; i < o->attr_count; ++i)
        if (strncmp(name, a[i].name, OBJ_ATTR_NAME_LEN) == 0) return i;
    return -1;
}

int dump_obj(FILE* stream, const reg_obj* o, int with_attrs) {
    if (!o) return 0;
    log_printf(stream, "\n*** %.*s - %.*s\n", OBJ_NAME_LEN, o->name, OBJ_PATH_LEN, o->path);
    if (!with_attrs) return 0;
    const obj_attr* attrs = obj_attrs(o);
    for (int i = 0; i < o->attr_count; ++i) {
        const obj_attr& a = attrs[i];
        log_printf(stream, "\"%20.*s\" %9s %7s %5s: ", static_cast<int>(obj_attr_name_len(&a)), a.name,
                   type_name(a.type), a.enabled ? "ENABLED" : "DISABLED", access_name(a.access));
        if (a.type == STRING_TYPE || a.type == RAW_TYPE || a.type == OID_TYPE) log_printf(stream, "\n");

        size_t len = 0;
        const uint8_t* v = obj_attr_value(o, i, &len);
        uint32_t word = 0;
        if (!v) {
            log_printf(stream, "(value outside the record)\n");
        } else if (a.type == STRING_TYPE || a.type == OID_TYPE) {
            // obj_attr_value has already checked that max_size bytes lie in the block, so a text
            // without a terminator stops there.
            log_printf(stream, "%.*s\n", static_cast<int>(strnlen(reinterpret_cast<const char*>(v), a.max_size)),
                       reinterpret_cast<const char*>(v));
        } else if (a.type == RAW_TYPE) {
            for (size_t b = 0; b < len; ++b) log_printf(stream, "%X ", static_cast<unsigned>(v[b]));
            log_printf(stream, "\n");
        } else if (!obj_attr_u32(o, i, &word)) {
            log_printf(stream, "(value shorter than 4 bytes)\n");
        } else if (a.type == UNSIGNED_TYPE) {
            log_printf(stream, "%u\n", word);
        } else {
            log_printf(stream, "%d\n", static_cast<int32_t>(word));
        }
    }
    return 0;
}

// A negative n cuts the path at its last slash, in place; 0 gives what follows that slash, and 1
// or more gives the last two components. For "a/b/c" these are "a/b", "c" and "b/c". The result
// points into path, so it lives no longer than path does.
char* path_component(char* path, int8_t n) {
    char* last = strrchr(path, '/');
    if (n < 0) {
        if (!last) return path + strlen(path);  // an empty text, the path untouched
        *last = '\0';
        return path;
    }
    if (!last) return path;
    if (n == 0) return last + 1;
    for (char* p = last; p > path;) {
        --p;
        if (*p == '/') return p + 1;
    }
    return path;
}

uint16_t copy_bytes(void* dst, const void* src, uint16_t n) {
    memcpy(dst, src, n);
    return n;
}

// Tells equal from different only, with 1 for any difference, so it serves searching but not
// sorting.
int obj_name_cmp(const void* name, const void* obj) {
    const auto* o = static_cast<const reg_obj*>(obj);
    return strncmp(static_cast<const char*>(name), o->name, OBJ_NAME_LEN) == 0 ? 0 : 1;
}

namespace {
// The ids are compared rather than subtracted: 1 minus 4294967295 would wrap to 2 and sort the
// wrong way round.
int three_way(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace

int obj_id_cmp_key(const void* id, const void* obj) {
    return three_way(*static_cast<const uint32_t*>(id), static_cast<const reg_obj*>(obj)->obj_id);
}

int obj_id_cmp(const void* a, const void* b) {
    return three_way(static_cast<const reg_obj*>(a)->obj_id, static_cast<const reg_obj*>(b)->obj_id);
}
