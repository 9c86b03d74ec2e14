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

// One directory for the whole process (a fuzz target's working files, say), made at the first
// call and removed at exit; "/nonexistent" when none could be made.
const std::string& process_temp_dir(const std::string& prefix);

}  // namespace vxa::test
