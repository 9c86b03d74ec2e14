/*
 * Points file descriptor 2 at a temporary file and puts the saved one back on destruction,
 * flushing stderr before each switch so that buffered text lands on the right side.
 */
#include "tests/support/stderr_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include "tests/harness/harness.h"

namespace vxa::test {

StderrCapture::StderrCapture() {
    fflush(stderr);
    int fd = mkstemp(path.data());
    saved = dup(2);
    if (fd >= 0) {
        dup2(fd, 2);
        close(fd);
    }
}

std::string StderrCapture::text() {
    fflush(stderr);
    return read_file(path);
}

StderrCapture::~StderrCapture() {
    fflush(stderr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    unlink(path.c_str());
}

}  // namespace vxa::test
