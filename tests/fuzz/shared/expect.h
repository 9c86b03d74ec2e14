// A check of a fuzz target: a failed one stops the run where the fuzzer sees it, with the
// input that broke it.
#pragma once

namespace fuzzshared {

inline void expect(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace fuzzshared
