// Object names and their instance indexes: "log.3.2" is the base name "log" with the indexes
// 3 and 2. Both the object records and the registry walk read names this way.
#pragma once

#include <cstdint>

// An object name carries at most this many indexes.
constexpr int OBJ_MAX_INDEX = 15;

// The first index of name (after the first dot that a digit or '-' follows), or nullptr.
const char* obj_index_part(const char* name);
// name without its indexes; a per-thread buffer.
const char* obj_base_name(const char* name);
// The indexes of name into values (room for OBJ_MAX_INDEX; further pieces are ignored); -1
// when name has none.
int parse_obj_indexes(int32_t* values, const char* name, int* count);
// Compares the first n indexes (at least one); the sign of the first difference.
int compare_index_arrays(const int32_t* a, const int32_t* b, int n);
