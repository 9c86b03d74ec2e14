#include "agents/fca/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// A listing of the directory: by its path, opened without following a link in its last
// component, or through a descriptor already open (with a reading position of its own).
struct dir_handle {
    DIR* d = nullptr;
    explicit dir_handle(const char* path) { adopt(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); }
    explicit dir_handle(int dirfd) {
        if (dirfd >= 0) adopt(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    void adopt(int fd) {
        if (fd < 0) return;
        d = fdopendir(fd);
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

int remove_files(dir_handle& h) {
    if (!h.d) return -1;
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

void sweep_traps(dir_handle& h, trap_file_list& list) {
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
    std::sort(found.begin(), found.end());
    if (found.size() > TRAP_LIST_MAX) found.resize(TRAP_LIST_MAX);
    list.names = std::move(found);
}

}  // namespace

int remove_dir_files(int dirfd) {
    dir_handle h(dirfd);
    return remove_files(h);
}

int remove_dir_files(const char* dir) {
    dir_handle h(dir);
    return remove_files(h);
}

void trap_file_sweep(int dirfd, trap_file_list& list) {
    dir_handle h(dirfd);
    sweep_traps(h, list);
}

void trap_file_sweep(const char* dir, trap_file_list& list) {
    dir_handle h(dir);
    sweep_traps(h, list);
}
