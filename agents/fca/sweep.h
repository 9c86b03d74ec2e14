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

// Unlinks every regular file (and link) directly inside dir; subdirectories stay. 0, or -1
// when dir cannot be opened as a directory.
int remove_dir_files(const char* dir);
// Removes the files the list holds, creates dir/trap.0, then lists up to 100 names of dir that
// start with "trap" (in name order) for the next sweep.
void trap_file_sweep(const char* dir, trap_file_list& list);
