/*
 * Deletes files from a directory in two ways: everything but subdirectories at once, or trap files
 * one sweep after they were listed. Both work through a dir_handle, and the unlinks name entries
 * relative to its descriptor. The caller keeps the trap_file_list between sweeps, since it carries
 * the names from one call to the next.
 */
#include "agents/fca/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// The directory's descriptor, opened without following a link in its last component.
struct dir_handle {
    DIR* d = nullptr;
    explicit dir_handle(const char* path) {
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        d = fdopendir(fd);
        // A successful fdopendir hands fd to the stream, and closedir closes it; after a failure
        // the descriptor is still ours.
        if (!d) close(fd);
    }
    ~dir_handle() {
        if (d) closedir(d);
    }
    dir_handle(const dir_handle&) = delete;
    dir_handle& operator=(const dir_handle&) = delete;
    int fd() const { return dirfd(d); }
};

bool is_trap_name(const char* name) { return strncmp(name, "trap", 4) == 0; }

}  // namespace

int remove_dir_files(const char* dir) {
    dir_handle h(dir);
    if (!h.d) return -1;
    // Names are gathered before the first unlink, so the directory does not change under readdir.
    std::vector<std::string> names;
    while (dirent* e = readdir(h.d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (fstatat(h.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) continue;
        names.emplace_back(e->d_name);
    }
    for (const auto& n : names) unlinkat(h.fd(), n.c_str(), 0);
    return 0;
}

void trap_file_sweep(const char* dir, trap_file_list& list) {
    dir_handle h(dir);
    if (!h.d) {
        list.names.clear();
        return;
    }
    for (const auto& n : list.names) {
        // Only whole names this directory listed, and only trap files.
        if (!is_trap_name(n.c_str()) || n.find('/') != std::string::npos) continue;
        struct stat st {};
        if (fstatat(h.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        unlinkat(h.fd(), n.c_str(), 0);
    }
    list.names.clear();
    int fd = openat(h.fd(), "trap.0", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0) close(fd);
    rewinddir(h.d);
    std::vector<std::string> found;
    while (dirent* e = readdir(h.d))
        if (is_trap_name(e->d_name)) found.emplace_back(e->d_name);
    // Sorting before the cut keeps the first 100 in byte order: trap.0 comes before trap16001.0,
    // and with 130 found the last 30 wait for a later sweep.
    std::sort(found.begin(), found.end());
    if (found.size() > TRAP_LIST_MAX) found.resize(TRAP_LIST_MAX);
    list.names = std::move(found);
}
