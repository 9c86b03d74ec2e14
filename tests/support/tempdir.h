// A private directory under /tmp for one test, removed with everything in it at the end.
#pragma once

#include <string>

namespace vxa::test {

struct TempDir {
    std::string path;  // empty when none could be made
    explicit TempDir(const std::string& prefix = "vxa-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

}  // namespace vxa::test
