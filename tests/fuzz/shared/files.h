// Files of a fuzz target: the input written where the code under test reads it, and a working
// directory for the length of one call.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/shared/expect.h"

namespace fuzzshared {

// Runs fn with dir as the working directory, then goes back; false (fn not run) when dir
// cannot be entered.
template <typename Fn>
bool in_directory(const char* dir, Fn fn)
{
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0)
        return false;
    bool entered = chdir(dir) == 0;
    if (entered)
        fn();
    expect(fchdir(back) == 0);
    close(back);
    return entered;
}

// The bytes as the whole content of path; false when any of them could not be written.
inline bool write_bytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace fuzzshared
