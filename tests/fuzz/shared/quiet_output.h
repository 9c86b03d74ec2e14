// The code under fuzzing logs every bad input it meets, which would drown the fuzzer's own
// report: for the life of the object the streams stdout and stderr write to /dev/null. Only
// the streams are swapped, not descriptors 1 and 2, so a sanitizer's or the fuzzer's report of
// a crash meanwhile still reaches the terminal.
#pragma once

#include <cstdio>

namespace fuzzshared {

struct quiet_output {
    FILE* saved_out = stdout;
    FILE* saved_err = stderr;
    quiet_output()
    {
        static FILE* null = std::fopen("/dev/null", "w");
        if (null)
            stdout = stderr = null;
    }
    ~quiet_output()
    {
        stdout = saved_out;
        stderr = saved_err;
    }
    quiet_output(const quiet_output&) = delete;
    quiet_output& operator=(const quiet_output&) = delete;
};

}  // namespace fuzzshared
