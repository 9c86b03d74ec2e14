// A check of a fuzz target: a failed one stops the run where the fuzzer sees it, with the
// input that broke it.
#pragma once

#include <cstddef>
#include <cstring>

namespace fuzzshared {

inline void expect(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// A fixed text field of a record ends inside its width, whatever was copied into it.
template <size_t N>
void expect_terminated(const char (&field)[N])
{
    expect(std::memchr(field, 0, N) != nullptr);
}

}  // namespace fuzzshared
