// Standard error redirected to a file for the life of the object, so a test can read the
// log lines that the code under test (and its threads) wrote meanwhile.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/harness/harness.h"

struct StderrCapture {
    int saved = -1;
    std::string path = "/tmp/mib-stderr-XXXXXX";
    StderrCapture() {
        fflush(stderr);
        int fd = mkstemp(path.data());
        saved = dup(2);
        dup2(fd, 2);
        close(fd);
    }
    std::string text() {
        fflush(stderr);
        return vxa::test::read_file(path);
    }
    ~StderrCapture() {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        unlink(path.c_str());
    }
};
