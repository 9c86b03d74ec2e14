#include "agent/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/state.h"
#include "common/log.h"
#include "common/owners.h"
#include "common/registry.h"

namespace {

constexpr int MAX_DIRS = 8;

struct pub_dir {
    std::string word;
    std::string path;
    unique_fd fd;
    dev_t dev = 0;
    ino_t ino = 0;
    bool working_dir = false;
    bool refused_logged = false;
};

// What the layer knows of one object's file.
struct pub_state {
    int dir = -1;  // -1: written by its path (no directory of this layer)
    bool saved = false;         // the file holds `data` and `sizes`
    bool failure_logged = false;  // a failing write was logged; retries stay quiet
    uint64_t ino = 0;           // the inode the last write left
    std::vector<uint8_t> data;  // the data area as last written
    std::vector<uint16_t> sizes;  // the current sizes as last written
};

std::vector<pub_dir> dirs;
// Keyed by object id: ids are never reused within a run.
std::unordered_map<uint32_t, pub_state> states;
write_stats stats;
int unsaved_at_last_pass = 0;

const char* file_name(const reg_obj* o) {
    const char* slash = strrchr(o->path, '/');
    return slash ? slash + 1 : o->path;
}

bool is_directory_of(const pub_dir& d, const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_dev == d.dev && st.st_ino == d.ino;
}

// Makes the directory when it is missing and opens it without following a link. True when it is
// open.
bool open_dir(pub_dir& d) {
    d.fd.reset();
    make_dirs(REGISTRY_ROOT, 1);
    mkdir(d.path.c_str(), 0700);
    int fd = open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        if (!d.refused_logged)
            log_printf(stderr, "%s: %s is not a directory (a symbolic link?): its objects are not written\n",
                       progname, d.path.c_str());
        d.refused_logged = true;
        return false;
    }
    d.fd.reset(fd);
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    if (d.refused_logged)
        log_printf(stderr, "%s: %s is a directory again: its objects are written\n", progname, d.path.c_str());
    d.refused_logged = false;
    if (d.working_dir && fchdir(fd) != 0)
        log_printf(stderr, "%s: cannot change to %s: %s\n", progname, d.path.c_str(), strerror(errno));
    return true;
}

void mark_dir_unsaved(int dir) {
    for (auto& [id, st] : states)
        if (st.dir == dir) st.saved = false;
}

// True when the directory is still the one open; otherwise it is opened (made) again and its
// objects count as unsaved.
bool check_dir(int i) {
    pub_dir& d = dirs[static_cast<size_t>(i)];
    struct stat st {};
    if (d.fd && lstat(d.path.c_str(), &st) == 0 && is_directory_of(d, st)) return true;
    bool was_open = static_cast<bool>(d.fd);
    mark_dir_unsaved(i);
    if (open_dir(d) && was_open)
        log_printf(stderr, "%s: %s was removed or replaced: made again, its objects are written again\n",
                   progname, d.path.c_str());
    return false;
}

pub_state& state_of(const reg_obj* o) {
    auto [it, added] = states.try_emplace(o->obj_id);
    if (added) it->second.dir = publish_dir_of(o);
    return it->second;
}

size_t watched_bytes(const reg_obj* o, int unwatched_tail) {
    int n = o->data_size - (unwatched_tail > 0 ? unwatched_tail : 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool same_as_written(const reg_obj* o, const pub_state& st, int unwatched_tail) {
    if (!st.saved) return false;
    size_t n = watched_bytes(o, unwatched_tail);
    if (st.data.size() < n || memcmp(st.data.data(), obj_data(o), n) != 0)
        return false;
    if (st.sizes.size() != static_cast<size_t>(o->attr_count)) return false;
    const obj_attr* a = obj_attrs(o);
    for (int i = 0; i < o->attr_count; ++i)
        if (a[i].cur_size != st.sizes[static_cast<size_t>(i)]) return false;
    return true;
}

void count_written(const reg_obj* o) {
    ++stats.files;
    stats.bytes += static_cast<uint64_t>(o->total_size);
}

int write_state(reg_obj* o, pub_state& st) {
    int r;
    uint64_t ino = 0;
    if (st.dir < 0) {
        r = log_data(o);
    } else {
        pub_dir& d = dirs[static_cast<size_t>(st.dir)];
        // A refused directory is tried again only by the pass's check; its refusal is logged there.
        r = d.fd ? log_data_at(d.fd.get(), file_name(o), o, st.failure_logged, &ino) : -1;
    }
    if (r != 0) {
        st.saved = false;
        st.failure_logged = true;
        return -1;
    }
    count_written(o);
    const uint8_t* data = obj_data(o);
    st.data.assign(data, data + o->data_size);
    const obj_attr* a = obj_attrs(o);
    st.sizes.resize(static_cast<size_t>(o->attr_count));
    for (int i = 0; i < o->attr_count; ++i) st.sizes[static_cast<size_t>(i)] = a[i].cur_size;
    st.ino = ino;
    st.saved = true;
    st.failure_logged = false;
    return 0;
}

// True when the object's file is still the one its last write left.
bool file_in_place(const reg_obj* o, const pub_state& st) {
    if (st.dir < 0) return access(o->path, F_OK) == 0;
    const pub_dir& d = dirs[static_cast<size_t>(st.dir)];
    struct stat sb {};
    return d.fd && fstatat(d.fd.get(), file_name(o), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode) &&
           static_cast<uint64_t>(sb.st_ino) == st.ino;
}

}  // namespace

int publish_open_dir(const char* word, bool working_dir) {
    if (!word || dirs.size() >= MAX_DIRS) return -1;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i].word != word) continue;
        check_dir(static_cast<int>(i));
        return static_cast<int>(i);
    }
    pub_dir d;
    d.word = word;
    d.path = std::string(REGISTRY_ROOT) + "/" + word;
    d.working_dir = working_dir;
    open_dir(d);
    dirs.push_back(std::move(d));
    return static_cast<int>(dirs.size() - 1);
}

int publish_dir_fd(int dir) {
    return dir >= 0 && static_cast<size_t>(dir) < dirs.size() ? dirs[static_cast<size_t>(dir)].fd.get() : -1;
}

int publish_dir_of(const reg_obj* o) {
    if (!o) return -1;
    std::string_view path(o->path, strnlen(o->path, OBJ_PATH_LEN));
    size_t slash = path.rfind('/');
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (slash == std::string_view::npos ? dirs[i].working_dir : path.substr(0, slash) == dirs[i].path)
            return static_cast<int>(i);
    }
    return -1;
}

int write_if_changed(reg_obj* o, int unwatched_tail) {
    if (!o) return -1;
    pub_state& st = state_of(o);
    if (same_as_written(o, st, unwatched_tail)) return 0;
    return write_state(o, st);
}

bool obj_write_due(const reg_obj* o, int unwatched_tail) {
    if (!o) return false;
    auto it = states.find(o->obj_id);
    return it == states.end() || !same_as_written(o, it->second, unwatched_tail);
}

int write_always(reg_obj* o) {
    if (!o) return -1;
    return write_state(o, state_of(o));
}

int write_once(reg_obj* o) {
    if (!o) return -1;
    int dir = publish_dir_of(o);
    if (dir < 0) return log_data(o);
    int fd = dirs[static_cast<size_t>(dir)].fd.get();
    if (fd < 0) return -1;
    if (log_data_at(fd, file_name(o), o) != 0) return -1;
    count_written(o);
    return 0;
}

int publish_pass() {
    for (size_t i = 0; i < dirs.size(); ++i) check_dir(static_cast<int>(i));
    std::unordered_set<uint32_t> listed;
    int unsaved = 0;
    queue_node* cursor = obj_Q;
    while (void* d = queue_get(&obj_Q, &cursor, QUEUE_FORWARD)) {
        auto* o = static_cast<reg_obj*>(d);
        auto it = states.find(o->obj_id);
        if (it == states.end()) continue;
        listed.insert(o->obj_id);
        pub_state& st = it->second;
        if (st.saved && !file_in_place(o, st)) st.saved = false;
        if (!st.saved && write_state(o, st) != 0) ++unsaved;
    }
    // Records released without a word to this layer are off the list: forget them.
    for (auto it = states.begin(); it != states.end();)
        it = listed.count(it->first) ? std::next(it) : states.erase(it);
    // A lasting condition is told when it begins and when its extent changes, not at every pass.
    if (unsaved > 0 && unsaved != unsaved_at_last_pass)
        log_printf(stderr, "%s: %d objects not saved; they are written again at the next pass\n", progname,
                   unsaved);
    else if (unsaved_at_last_pass > 0)
        log_printf(stderr, "%s: every object saved again\n", progname);
    unsaved_at_last_pass = unsaved;
    return unsaved;
}

void publish_dir_emptied(int dir) { mark_dir_unsaved(dir); }

void publish_remove(reg_obj* o) {
    if (!o) return;
    int dir = publish_dir_of(o);
    if (dir < 0) {
        remove_obj_file(o->path);
    } else if (int fd = dirs[static_cast<size_t>(dir)].fd.get(); fd >= 0) {
        unlinkat(fd, file_name(o), 0);
    }
    publish_forget(o);
}

void publish_forget(const reg_obj* o) {
    if (o) states.erase(o->obj_id);
}

namespace {

// The registry root and the directory's entry in it, when that entry is still the directory
// opened; -1 otherwise.
int root_holding(const pub_dir& d) {
    if (!d.fd) return -1;
    int root = open(REGISTRY_ROOT, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (root >= 0 && fstatat(root, d.word.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && is_directory_of(d, st))
        return root;
    if (root >= 0) close(root);
    return -1;
}

// A directory about to be removed must not stay the working directory; "/" is always there.
void leave_working_dir(const pub_dir& d) {
    if (d.working_dir && chdir("/") != 0) {
    }
}

}  // namespace

void publish_remove_dir(int dir) {
    if (dir < 0 || static_cast<size_t>(dir) >= dirs.size()) return;
    pub_dir& d = dirs[static_cast<size_t>(dir)];
    for (auto it = states.begin(); it != states.end();)
        it = it->second.dir == dir ? states.erase(it) : std::next(it);
    unique_fd root(root_holding(d));
    if (!root) return;
    leave_working_dir(d);
    if (remove_tree_at(root.get(), d.word.c_str()) != 0)
        log_printf(stderr, "%s: could not remove all of %s\n", progname, d.path.c_str());
    d.fd.reset();
}

void publish_remove_dir_if_empty(int dir) {
    if (dir < 0 || static_cast<size_t>(dir) >= dirs.size()) return;
    pub_dir& d = dirs[static_cast<size_t>(dir)];
    unique_fd root(root_holding(d));
    if (!root) return;
    leave_working_dir(d);
    if (unlinkat(root.get(), d.word.c_str(), AT_REMOVEDIR) == 0) d.fd.reset();
}

write_stats publish_write_stats() { return stats; }

void publish_reset() {
    dirs.clear();
    states.clear();
    unsaved_at_last_pass = 0;
}
