// The array agent keeps the release line of "uname -X" output, which is whatever the system's
// uname prints: each input is that output. The release is the rest of the last "Release = "
// line less its line end, never longer than the agent's 255 characters, and a release line put
// after the text always wins.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/osrelease.h"
#include "tests/fuzz/shared/expect.h"

using fuzzshared::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view out(reinterpret_cast<const char*>(data), size);
    std::string release = os_release_from_uname(out);
    expect(release.size() <= 255 - 10 - 1 && release.find('\n') == std::string::npos);
    if (!release.empty())
        expect(out.find("Release = " + release) != std::string_view::npos);
    expect(os_release_from_uname(std::string(out) + "\nRelease = 3.2v4.1\n") == "3.2v4.1");
    return 0;
}
