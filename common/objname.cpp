#include "common/objname.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_index_start(char c) { return (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

const char* obj_index_part(const char* name) {
    if (!name) return nullptr;
    for (const char* p = strchr(name, '.'); p; p = strchr(p + 1, '.'))
        if (is_index_start(p[1])) return p + 1;
    return nullptr;
}

const char* obj_base_name(const char* name) {
    // One buffer per thread: both peer threads walk the registry.
    thread_local char base[256];
    if (!name) {
        base[0] = '\0';
        return base;
    }
    const char* idx = obj_index_part(name);
    size_t n = idx ? static_cast<size_t>(idx - 1 - name) : strlen(name);
    if (n >= sizeof base) n = sizeof base - 1;
    memcpy(base, name, n);
    base[n] = '\0';
    return base;
}

int parse_obj_indexes(int32_t* values, const char* name, int* count) {
    const char* p = obj_index_part(name);
    if (!p) return -1;
    int n = 0;
    while (*p) {
        if (*p == '.') {
            ++p;
            continue;
        }
        const char* end = strchr(p, '.');
        if (!end) end = p + strlen(p);
        if (n < OBJ_MAX_INDEX) {
            // Read as atoi would, without its overflow: a piece not starting with a number is 0.
            std::string piece(p, end);
            values[n++] = static_cast<int32_t>(strtoll(piece.c_str(), nullptr, 10));
        }
        p = end;
    }
    *count = n;
    return 0;
}

int compare_index_arrays(const int32_t* a, const int32_t* b, int n) {
    if (n < 1) n = 1;
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            // The true difference can exceed an int; keep its sign.
            int64_t d = int64_t{a[i]} - int64_t{b[i]};
            if (d > INT_MAX) return INT_MAX;
            if (d < INT_MIN) return INT_MIN;
            return static_cast<int>(d);
        }
    }
    return 0;
}
