// Publishing an agent's objects: its registry directories, opened once without following a
// link, and every object file written, renamed and removed relative to them; write-on-change
// against what was last written successfully; and a check once a full pass that puts back what
// was lost: an object whose write failed, whose file was removed or replaced, or whose directory
// went away, is written again, so the registry holds what the agent knows.
#pragma once

#include <cstdint>

#include "common/obj.h"

// ---- directories -------------------------------------------------------------------------------

// Makes the registry root (with its prefixes) and the directory word inside it, and opens it with
// O_DIRECTORY | O_NOFOLLOW. A name that is a symbolic link or no directory is refused with a log
// line: nothing is written there until a later check finds a directory of its own. With
// working_dir the directory also becomes the working directory (again whenever it is made anew).
// The directory's number, or -1 when too many are open.
int publish_open_dir(const char* word, bool working_dir = false);
// Its descriptor (-1 while refused).
int publish_dir_fd(int dir);
// The directory an object belongs to: the one whose path is the object's path up to its last
// '/', or for a path without '/' the working directory opened here; -1 for none.
int publish_dir_of(const reg_obj* o);

// ---- writing -----------------------------------------------------------------------------------

// Writes the object when it differs from what its file was last written with (its data area
// before the last unwatched_tail bytes, and every attribute's current size), or when its file is
// not known to hold it. 0 when nothing needed writing or the write succeeded; -1 when it failed:
// the object stays unsaved and the next publish_pass writes it again. The first failing write of
// an object logs log_data's line; its retries stay quiet until one succeeds.
int write_if_changed(reg_obj* o, int unwatched_tail = 0);
// True when write_if_changed would write the object now.
bool obj_write_due(const reg_obj* o, int unwatched_tail = 0);
// Writes the object whether it changed or not. 0 or -1, as write_if_changed.
int write_always(reg_obj* o);
// Writes a record that is not kept (a trap object) into its directory. 0 or -1.
int write_once(reg_obj* o);

// The check of a full pass: every directory is still the one opened (made and opened again when
// it was removed or replaced, and all its objects then count as unsaved); every listed object
// that was ever written still has its file (the inode its last write left); every unsaved object
// is written again. A log line says how many objects are still unsaved, at the pass where that
// number first differs from the last pass's (one more line when all are saved again). The
// number still unsaved.
int publish_pass();
// Every object of dir counts as unsaved (its files were removed on purpose and are to be written
// again).
void publish_dir_emptied(int dir);

// ---- removing ----------------------------------------------------------------------------------

// Removes the object's file and forgets the object, so no pass writes it again. The record
// itself stays the caller's.
void publish_remove(reg_obj* o);
// Forgets the object without touching its file (a record about to be released).
void publish_forget(const reg_obj* o);
// Removes the directory with everything in it, relative to the registry root, when it is still
// the directory opened. Its objects are forgotten.
void publish_remove_dir(int dir);
// Removes the directory when it is empty and still the one opened.
void publish_remove_dir_if_empty(int dir);

// ---- for benchmarks and tests ------------------------------------------------------------------

struct write_stats {
    uint64_t files = 0;
    uint64_t bytes = 0;
};
// Object files written by this process, and their bytes.
write_stats publish_write_stats();
// Closes every directory and forgets every object (a test's fresh start).
void publish_reset();
