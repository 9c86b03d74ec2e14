#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vxa::test {

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data())) path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

const std::string& process_temp_dir(const std::string& prefix) {
    // Never destroyed: exit handlers and static destructors may still use the name. The
    // directory goes in an exit handler of its own.
    static const std::string* path = [&] {
        auto* p = new std::string("/tmp/" + prefix + "-XXXXXX");
        if (!mkdtemp(p->data())) {
            *p = "/nonexistent";
        } else {
            atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(*path, ec);
            });
        }
        return p;
    }();
    return *path;
}

}  // namespace vxa::test
