// An in-memory index of the object names in registry directories, so that the instance walk
// finds the next instance of a class by a binary search instead of reading the whole directory.
//
// Each directory asked about is read once and then followed through inotify: every name an
// agent creates, renames or removes is applied before the next lookup answers, so the index
// always says what a read of the directory would say at that moment. A directory it cannot
// follow (no inotify, no watch, a queue overflow being repaired, a class whose instances have
// different numbers of indexes) gets no answer, and the caller reads the directory as before.
#pragma once

#include <cstdint>
#include <string>

enum class index_answer { found, none, unknown };

// The smallest instance of class base in dir whose index values (compared over their own
// count, at most WALK_MAX_INDEX of them) lie above lower and below INSTANCE_FILL, as the
// directory scan defines it. found: out (WALK_MAX_INDEX slots) holds the values, filled up with
// INSTANCE_FILL, and *count their number; none: there is no such instance; unknown: read the
// directory instead. lower has WALK_MAX_INDEX values.
index_answer registry_index_next(const std::string& dir, const std::string& base, const int32_t* lower,
                                 int32_t* out, int* count);

// Forgets every directory (the next lookup reads each again); for tests.
void registry_index_reset();
// True when dir is followed by the index now; for tests.
bool registry_index_follows(const std::string& dir);
