#include "common/registry_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "common/objname.h"
#include "common/registry.h"

namespace {

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR;

using index_values = std::array<int32_t, WALK_MAX_INDEX>;

// One name of a class: its index values (as many as it has, at most WALK_MAX_INDEX) and a hash
// of the whole name, so that "log.1" and "log.01" stay two names with the same instance.
struct name_entry {
    uint8_t n;
    index_values v;
    uint32_t name_hash;
};

// Entries sorted by count, then values (signed, as the walk compares them), then hash: the
// entries of one count form one sorted run.
bool entry_less(const name_entry& a, const name_entry& b) {
    if (a.n != b.n) return a.n < b.n;
    for (int i = 0; i < a.n; ++i)
        if (a.v[i] != b.v[i]) return a.v[i] < b.v[i];
    return a.name_hash < b.name_hash;
}

struct class_names {
    std::vector<name_entry> sorted;
    std::array<uint32_t, WALK_MAX_INDEX + 1> per_count{};  // entries with each index count
};

struct dir_index {
    int wd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
    std::unordered_map<std::string, class_names> classes;
};

uint32_t hash_name(const char* s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
    return h;
}

// The class and index values of a directory entry, as the scan reads them; false when the
// name is no instance of any class.
bool parse_entry(const char* name, std::string& base, name_entry& e) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return false;
    int32_t values[OBJ_MAX_INDEX];
    int n = 0;
    if (parse_obj_indexes(values, name, &n) != 0 || n == 0) return false;
    if (n > WALK_MAX_INDEX) n = WALK_MAX_INDEX;
    base = obj_base_name(name);
    e.n = static_cast<uint8_t>(n);
    e.v.fill(0);
    std::copy(values, values + n, e.v.begin());
    e.name_hash = hash_name(name);
    return true;
}

void add_name(dir_index& d, const char* name) {
    std::string base;
    name_entry e{};
    if (!parse_entry(name, base, e)) return;
    class_names& c = d.classes[base];
    auto it = std::lower_bound(c.sorted.begin(), c.sorted.end(), e, entry_less);
    if (it != c.sorted.end() && !entry_less(e, *it)) return;  // a rename over a name already there
    c.sorted.insert(it, e);
    ++c.per_count[e.n];
}

void remove_name(dir_index& d, const char* name) {
    std::string base;
    name_entry e{};
    if (!parse_entry(name, base, e)) return;
    auto ci = d.classes.find(base);
    if (ci == d.classes.end()) return;
    class_names& c = ci->second;
    auto it = std::lower_bound(c.sorted.begin(), c.sorted.end(), e, entry_less);
    if (it == c.sorted.end() || entry_less(e, *it)) return;
    c.sorted.erase(it);
    --c.per_count[e.n];
    if (c.sorted.empty()) d.classes.erase(ci);
}

class registry_index {
public:
    index_answer next(const std::string& dir, const std::string& base, const int32_t* lower, int32_t* out,
                      int* count) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!start()) return index_answer::unknown;
        drain();
        dir_index* d = current(dir);
        if (!d) return index_answer::unknown;
        auto ci = d->classes.find(base);
        if (ci == d->classes.end()) return index_answer::none;
        const class_names& c = ci->second;
        int m = 0;
        for (int k = 1; k <= WALK_MAX_INDEX; ++k) {
            if (c.per_count[k] == 0) continue;
            if (m != 0) return index_answer::unknown;  // mixed counts: only the scan's order answers
            m = k;
        }
        if (m == 0) return index_answer::none;

        // The first entry of count m whose values lie above lower's first m values.
        name_entry key{};
        key.n = static_cast<uint8_t>(m);
        std::copy(lower, lower + m, key.v.begin());
        key.name_hash = UINT32_MAX;
        auto it = std::upper_bound(c.sorted.begin(), c.sorted.end(), key, entry_less);
        if (it == c.sorted.end() || it->n != m) return index_answer::none;
        // The scan only takes instances below its fill value, and gives none for one that starts
        // with it.
        for (int i = 0; i < m; ++i) {
            if (it->v[i] < INSTANCE_FILL) break;
            if (it->v[i] > INSTANCE_FILL || i == m - 1) return index_answer::none;
        }
        if (it->v[0] == INSTANCE_FILL) return index_answer::none;
        for (int i = 0; i < WALK_MAX_INDEX; ++i) out[i] = i < m ? it->v[i] : INSTANCE_FILL;
        *count = m;
        return index_answer::found;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& [path, d] : dirs_)
            if (fd_ >= 0 && d->wd >= 0) inotify_rm_watch(fd_, d->wd);
        dirs_.clear();
        by_wd_.clear();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        failed_ = false;
    }

    bool follows(const std::string& dir) {
        std::lock_guard<std::mutex> lock(mu_);
        if (fd_ < 0) return false;
        drain();
        auto it = dirs_.find(dir);
        return it != dirs_.end() && it->second->valid;
    }

private:
    bool start() {
        if (fd_ >= 0) return true;
        if (failed_) return false;
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            failed_ = true;
            log_printf(stderr, "registry index: inotify unavailable (errno %d), directories are read at each lookup\n",
                       errno);
            return false;
        }
        return true;
    }

    // Applies every event queued so far, in order.
    void drain() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            ssize_t got = read(fd_, buf, sizeof buf);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                return;  // EAGAIN: nothing more
            }
            for (char* p = buf; p < buf + got;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    for (auto& [path, d] : dirs_) d->valid = false;  // events were lost: read again
                    continue;
                }
                auto wi = by_wd_.find(ev->wd);
                if (wi == by_wd_.end()) continue;
                dir_index& d = *wi->second;
                if (ev->mask & IN_IGNORED) {
                    // The watch is gone (directory removed or watch replaced): forget the index.
                    d.wd = -1;
                    d.valid = false;
                    by_wd_.erase(wi);
                    continue;
                }
                if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    d.valid = false;
                    continue;
                }
                if (!d.valid || ev->len == 0) continue;
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) add_name(d, ev->name);
                if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) remove_name(d, ev->name);
            }
        }
    }

    // The index of dir, read anew when it is not valid or the path now names another directory;
    // nullptr when it cannot be followed.
    dir_index* current(const std::string& dir) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            drop(dir);
            return nullptr;
        }
        auto it = dirs_.find(dir);
        if (it != dirs_.end() && it->second->valid && it->second->dev == st.st_dev && it->second->ino == st.st_ino)
            return it->second.get();
        return build(dir, st);
    }

    void drop(const std::string& dir) {
        auto it = dirs_.find(dir);
        if (it == dirs_.end()) return;
        if (it->second->wd >= 0) {
            by_wd_.erase(it->second->wd);
            inotify_rm_watch(fd_, it->second->wd);
        }
        dirs_.erase(it);
    }

    dir_index* build(const std::string& dir, const struct stat& st) {
        drop(dir);
        // Watch first, then read: whatever changes during the read arrives as events and is
        // applied on top, which gives the same names either way.
        int wd = inotify_add_watch(fd_, dir.c_str(), WATCH_MASK);
        if (wd < 0) return nullptr;
        auto other = by_wd_.find(wd);
        if (other != by_wd_.end()) {
            // The same directory under another path: keep one index per watch.
            for (auto i = dirs_.begin(); i != dirs_.end(); ++i)
                if (i->second.get() == other->second) {
                    dirs_.erase(i);
                    break;
                }
            by_wd_.erase(other);
        }
        auto d = std::make_unique<dir_index>();
        d->wd = wd;
        d->dev = st.st_dev;
        d->ino = st.st_ino;
        DIR* dp = opendir(dir.c_str());
        if (!dp) {
            inotify_rm_watch(fd_, wd);
            return nullptr;
        }
        // Read whole, then sorted once: inserting each name in order would move the vector
        // for every name of a large directory.
        while (dirent* e = readdir(dp)) {
            std::string base;
            name_entry ne{};
            if (parse_entry(e->d_name, base, ne)) d->classes[base].sorted.push_back(ne);
        }
        closedir(dp);
        for (auto& [base, c] : d->classes) {
            std::sort(c.sorted.begin(), c.sorted.end(), entry_less);
            auto same = [](const name_entry& a, const name_entry& b) { return !entry_less(a, b) && !entry_less(b, a); };
            c.sorted.erase(std::unique(c.sorted.begin(), c.sorted.end(), same), c.sorted.end());
            for (const name_entry& ne : c.sorted) ++c.per_count[ne.n];
        }
        d->valid = true;
        dir_index* raw = d.get();
        by_wd_[wd] = raw;
        dirs_[dir] = std::move(d);
        drain();
        return raw->valid ? raw : nullptr;
    }

    std::mutex mu_;
    int fd_ = -1;
    bool failed_ = false;
    std::map<std::string, std::unique_ptr<dir_index>> dirs_;
    std::unordered_map<int, dir_index*> by_wd_;
};

registry_index& the_index() {
    static registry_index* index = new registry_index;  // lives until exit, used by any thread
    return *index;
}

}  // namespace

index_answer registry_index_next(const std::string& dir, const std::string& base, const int32_t* lower,
                                 int32_t* out, int* count) {
    return the_index().next(dir, base, lower, out, count);
}

void registry_index_reset() { the_index().reset(); }

bool registry_index_follows(const std::string& dir) { return the_index().follows(dir); }
