// Standard error redirected to a file for the life of the object, so a test can read the
// log lines that the code under test (and its threads) wrote meanwhile.
#pragma once

#include <string>

namespace vxa::test {

struct StderrCapture {
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything written so far.
    std::string text();

private:
    int saved = -1;
    std::string path = "/tmp/vxa-stderr-XXXXXX";
};

}  // namespace vxa::test
