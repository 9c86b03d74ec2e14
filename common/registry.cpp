#include "common/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/objname.h"
#include "common/registry_index.h"

namespace {

constexpr size_t MAX_DIR_PATH = 255;

struct DirCloser {
    DIR* d;
    ~DirCloser() {
        if (d) closedir(d);
    }
};

bool is_dot_entry(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Collapses "//", "." and ".." without touching the file system.
std::string normalize(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." with nothing left to drop is ignored, so the result never climbs above the
            // root: "/a/../../c" becomes "/c".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

// Strictly below root: the root itself does not count, and the slash test keeps "/reg2" from
// passing as part of "/reg".
bool within(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// An empty string means the path could not be resolved; callers test for that before comparing.
std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Removes name below the directory dfd: a file or link is unlinked, a directory emptied first.
// Links are never followed.
int remove_at(int dfd, const char* name) {
    struct stat st {};
    // An entry that has already vanished counts as removed, so a tree that shrinks meanwhile is no
    // error.
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dfd, name, 0) == 0 || errno == ENOENT ? 0 : -1;

    // O_NOFOLLOW makes the open fail if the directory was replaced by a link after the fstatat
    // above.
    int fd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    DirCloser dir{fdopendir(fd)};
    if (!dir.d) {
        // On failure fdopendir leaves the descriptor with us. On success the stream owns it and
        // closedir closes it, so fd stays usable for the recursion below and must not be closed
        // separately.
        close(fd);
        return -1;
    }
    int result = 0;
    while (dirent* e = readdir(dir.d)) {
        if (is_dot_entry(e->d_name)) continue;
        // One failure is remembered but does not stop the loop, so the remaining entries are still
        // removed.
        if (remove_at(fd, e->d_name) != 0) result = -1;
    }
    if (unlinkat(dfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) result = -1;
    return result;
}

std::string absolute_class_path(const char* class_path) {
    if (class_path[0] == '/') return class_path;
    return std::string(REGISTRY_ROOT) + "/" + class_path;
}

}  // namespace

int remove_tree_at(int dfd, const char* name) { return remove_at(dfd, name); }

int make_dirs(const char* path, int whole) {
    if (!path || !*path) return 0;
    char buf[MAX_DIR_PATH + 1];
    // Looking one character past the limit tells a path of exactly 255 characters from a longer
    // one without reading further.
    size_t n = strnlen(path, MAX_DIR_PATH + 1);
    if (n > MAX_DIR_PATH) {
        // A cut path would name some other directory: make none.
        log_printf(stderr, "make_dirs: path longer than %zu characters, ignored: %.*s...\n", MAX_DIR_PATH,
                   static_cast<int>(MAX_DIR_PATH), path);
        return 0;
    }
    memcpy(buf, path, n);
    buf[n] = '\0';
    // Cuts the path at each slash after the first character, so parents are made before children.
    // "/a/b/c" gives "/a" and "/a/b"; the last part is made only when whole is set. Results of
    // mkdir are ignored, since existing directories are normal here.
    for (char* p = strchr(buf + 1, '/'); p; p = strchr(p + 1, '/')) {
        *p = '\0';
        mkdir(buf, 0700);
        *p = '/';
    }
    if (whole) mkdir(buf, 0700);
    return 0;
}

int remove_obj_file(const char* path) {
    if (path) unlink(path);
    return 0;
}

int remove_registry_tree(const char* path) {
    if (!path || !*path || std::string_view(path) == "/") {
        log_printf(stderr, "remove_registry_tree: refused to remove \"%s\"\n", path ? path : "");
        return -1;
    }
    std::string abs = path;
    // A relative path is taken from the working directory here, unlike class paths, which
    // absolute_class_path puts below REGISTRY_ROOT.
    if (abs[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return -1;
        abs = std::string(cwd) + "/" + abs;
    }
    // The ".." parts must be gone before the prefix tests, or "<root>/../x" would pass as lying
    // inside the root.
    abs = normalize(abs);

    const std::string root = REGISTRY_ROOT;
    const std::string real_root = real_path(root);
    if (abs == root || (!real_root.empty() && abs == real_root)) return 0;
    // The path may be spelled with REGISTRY_ROOT as configured or with its resolved form, in case
    // the root is reached through a link.
    if (!within(abs, root) && !(real_root.size() > 1 && within(abs, real_root))) {
        log_printf(stderr, "remove_registry_tree: refused to remove %s outside %s\n", path, REGISTRY_ROOT);
        return -1;
    }

    size_t slash = abs.rfind('/');
    std::string parent = abs.substr(0, slash), last = abs.substr(slash + 1);
    // Only the parent is resolved. The last part stays as named, so if it is a link, remove_at
    // unlinks the link and not its target.
    std::string real_parent = real_path(parent);
    if (real_parent.empty()) return 0;  // its directory is gone, so is the tree
    // A link along the way must not lead the removal out of the registry.
    if (real_root.empty() || (real_parent != real_root && !within(real_parent, real_root))) {
        log_printf(stderr, "remove_registry_tree: refused to remove %s outside %s\n", path, REGISTRY_ROOT);
        return -1;
    }
    int dfd = open(real_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    int result = remove_at(dfd, last.c_str());
    close(dfd);
    if (result != 0) log_printf(stderr, "remove_registry_tree: could not remove all of %s\n", path);
    return result;
}

// Start with *cursor null and call until the result is -1: the end of the directory closes the
// stream and resets the cursor. A caller that stops earlier has to close the stream itself. Names
// longer than the buffer are cut to fit.
int next_dir_entry(const char* dir, char* name, size_t name_size, DIR** cursor) {
    if (!cursor) return -1;
    if (!*cursor) {
        *cursor = opendir(dir);  // glibc opens it close-on-exec
        if (!*cursor) return -1;
    }
    while (dirent* e = readdir(*cursor)) {
        if (is_dot_entry(e->d_name)) continue;
        if (name && name_size > 0) {
            size_t n = strnlen(e->d_name, name_size - 1);
            memcpy(name, e->d_name, n);
            name[n] = '\0';
        }
        return 0;
    }
    closedir(*cursor);
    *cursor = nullptr;
    return -1;
}

int dir_is_empty(const char* dir) {
    DirCloser d{opendir(dir)};
    // A directory that cannot be opened, such as a missing one, is reported as empty.
    if (!d.d) return 1;
    while (dirent* e = readdir(d.d))
        if (!is_dot_entry(e->d_name)) return 0;
    return 1;
}

namespace {

// The directory scan: the smallest instance of base in dir above lower (each name compared over
// its own count of indexes), into result; nullptr when there is none.
int32_t* scan_dir(const std::string& dir, const std::string& base, const int32_t* lower, int32_t* result,
                  int* count) {
    // The fill acts as the upper bound until a first candidate is accepted, and a fill left in the
    // first slot means that nothing was found.
    for (int i = 0; i < WALK_MAX_INDEX; ++i) result[i] = INSTANCE_FILL;
    DIR* cursor = nullptr;
    char entry[256];
    // The loop has to run to the end, because that is what closes the directory stream.
    while (next_dir_entry(dir.c_str(), entry, sizeof entry, &cursor) == 0) {
        if (base != obj_base_name(entry)) continue;
        int32_t values[OBJ_MAX_INDEX];
        int n = 0;
        if (parse_obj_indexes(values, entry, &n) != 0 || n == 0) continue;  // no instance numbers
        if (n > WALK_MAX_INDEX) n = WALK_MAX_INDEX;
        if (compare_index_arrays(values, result, n) < 0 && compare_index_arrays(values, lower, n) > 0) {
            for (int i = 0; i < WALK_MAX_INDEX; ++i) result[i] = i < n ? values[i] : INSTANCE_FILL;
            *count = n;
        }
    }
    return result[0] == INSTANCE_FILL ? nullptr : result;
}

// What the walk starts from: the class's directory and base name, and the lower bound.
struct walk_start {
    std::string dir;
    std::string base;
    int32_t lower[WALK_MAX_INDEX];
};

walk_start start_of(const std::string& abs, const int32_t* current, int have) {
    walk_start w;
    size_t slash = abs.rfind('/');
    // For a class directly under "/", the slash itself is kept as the directory instead of an
    // empty string.
    w.dir = abs.substr(0, slash == 0 ? 1 : slash);
    w.base = abs.substr(slash + 1);
    // Padding with -1 places longer names after their own prefix: with current {3} the bound is 3,
    // -1, ..., so "x.3.2" lies above it while "x.3" compares equal and is skipped. With no current
    // indexes, any name starting from 0 qualifies.
    for (int i = 0; i < WALK_MAX_INDEX; ++i) w.lower[i] = i < have ? current[i] : -1;
    return w;
}

int clamp_have(int count) { return count < 0 ? 0 : (count > WALK_MAX_INDEX ? WALK_MAX_INDEX : count); }

}  // namespace

namespace {

// A dense table costs one stat per step: the next value of the last index, when its file is
// there, is the answer.
int32_t* next_by_stat(const std::string& abs, const int32_t* current, int have, int32_t* result, int* count) {
    // Without a current index there is no last number to step, so the start of a walk goes to the
    // index or the scan.
    if (have == 0) return nullptr;
    std::string next = abs;
    for (int i = 0; i < have; ++i) {
        int32_t v = current[i];
        // With current {3, 2} this looks for "<class>.3.3". The addition is done unsigned because
        // stepping the largest int32_t as a signed value would be undefined.
        if (i == have - 1) v = static_cast<int32_t>(static_cast<uint32_t>(v) + 1);
        next += "." + std::to_string(v);
    }
    struct stat st {};
    if (stat(next.c_str(), &st) != 0) return nullptr;
    for (int i = 0; i < WALK_MAX_INDEX; ++i) result[i] = i < have ? current[i] : INSTANCE_FILL;
    result[have - 1] = static_cast<int32_t>(static_cast<uint32_t>(current[have - 1]) + 1);
    *count = have;  // never more values than the result holds
    return result;
}

int32_t* next_instance(const char* class_path, const int32_t* current, int* count, bool use_index) {
    thread_local int32_t result[WALK_MAX_INDEX];
    if (!class_path || !count) return nullptr;
    // A count of 0 or less starts the walk, and current is then not read. Larger counts are cut to
    // what the result array holds.
    int have = clamp_have(*count);
    const std::string abs = absolute_class_path(class_path);
    if (int32_t* hit = next_by_stat(abs, current, have, result, count)) return hit;

    // The bound is copied out of current before result is refilled, so a caller may pass the array
    // returned by the previous call as current.
    const walk_start w = start_of(abs, current, have);
    // Gaps, the start and the end of a column: the index answers as the scan would, without
    // reading the directory.
    if (use_index) {
        switch (registry_index_next(w.dir, w.base, w.lower, result, count)) {
        case index_answer::found:
            return result;
        case index_answer::none:
            return nullptr;
        case index_answer::unknown:
            break;
        }
    }
    return scan_dir(w.dir, w.base, w.lower, result, count);
}

}  // namespace

int32_t* find_next_instance(const char* class_path, const int32_t* current, int* count) {
    return next_instance(class_path, current, count, true);
}

int32_t* scan_next_instance(const char* class_path, const int32_t* current, int* count) {
    return next_instance(class_path, current, count, false);
}
