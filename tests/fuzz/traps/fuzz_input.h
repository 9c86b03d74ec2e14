// Shared pieces of the trap fuzz targets: a private file or directory under /tmp that goes away
// at exit, and a check that stops the run where the fuzzer sees it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/tempdir.h"

namespace trapfuzz {

inline void expect(bool ok) {
    if (!ok) __builtin_trap();
}

// A directory of this process's own, removed at exit.
inline const char* private_dir() { return vxa::test::process_temp_dir("vxa-fuzz-traps").c_str(); }

// Runs fn with dir as the working directory, then goes back.
template <typename Fn>
void in_directory(const char* dir, Fn fn) {
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0) return;
    if (chdir(dir) == 0) fn();
    expect(fchdir(back) == 0);
    close(back);
}

inline bool write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace trapfuzz
