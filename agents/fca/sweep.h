// In-process removal of the agent's files: the whole-directory removal of a rebuild poll and
// the periodic sweep of old trap object files. No shell and no links followed: every name is
// taken from the directory itself and removed relative to its descriptor.
#pragma once

#include <string>
#include <vector>

// Trap object files listed at a sweep, removed at the next one.
constexpr size_t TRAP_LIST_MAX = 100;
struct trap_file_list {
    std::vector<std::string> names;  // whole names inside the directory
};

// Unlinks every regular file (and link) directly inside the directory; subdirectories stay. 0,
// or -1 when it cannot be read as a directory. The agent passes the publishing layer's
// descriptor of its directory; a path is opened without following a link.
int remove_dir_files(int dirfd);
int remove_dir_files(const char* dir);
// Removes the files the list holds, creates trap.0 in the directory, then lists up to 100 of
// its names that start with "trap" (in name order) for the next sweep.
void trap_file_sweep(int dirfd, trap_file_list& list);
void trap_file_sweep(const char* dir, trap_file_list& list);
