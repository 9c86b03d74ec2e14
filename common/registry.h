// The registry on disk: directories, object-file removal, directory iteration and the instance
// walk that GET-NEXT uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>

#include "common/objname.h"

constexpr const char* REGISTRY_ROOT = "/var/spool/norvex/storage/registry";
constexpr int WALK_MAX_INDEX = 5;
constexpr int32_t INSTANCE_FILL = 0x0FFFFFFF;

int make_dirs(const char* path, int whole);
int remove_obj_file(const char* path);
// Removes a file or a whole tree inside the registry, in-process and without following links.
// Refuses "", "/", anything outside the registry root, and does nothing (0) for the root itself.
// A relative path counts from the working directory. 0 when done (or nothing was there), -1 when
// refused or when part of the tree could not be removed.
int remove_registry_tree(const char* path);
// Removes name below the open directory dfd: a file or link is unlinked, a directory emptied
// first and then removed; no link is followed. 0 when done (or nothing was there), else -1.
int remove_tree_at(int dfd, const char* name);
// 0 with the next entry's name (cut to fit name_size), -1 at the end (the cursor is closed and
// reset) or when the directory cannot be opened.
int next_dir_entry(const char* dir, char* name, size_t name_size, DIR** cursor);
int dir_is_empty(const char* dir);
// The next instance of a class in index order, or nullptr. The result is a process-wide array of
// WALK_MAX_INDEX slots (per thread here, since two peer threads walk).
// Gaps and column ends are answered from an index of the directory's names kept current by
// inotify (common/registry_index.h), so they cost no directory read.
int32_t* find_next_instance(const char* class_path, const int32_t* current, int* count);
// The same answer without the index, reading the whole directory where the next file is not
// there: what find_next_instance falls back to, and the reference it is tested against.
int32_t* scan_next_instance(const char* class_path, const int32_t* current, int* count);
