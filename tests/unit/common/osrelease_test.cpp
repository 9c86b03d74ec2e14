#include "common/osrelease.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OsRelease, TheLastReleaseLineLessItsLastCharacter)
{
    const std::string long_rest(300, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"uname -X", "System = SCO_SV\nNode = vxa\nRelease = 3.2v4.2\nKernelID = 2001\n", "3.2v4.2"},
        {"the last line wins", "Release = 3.2v4.0\nRelease = 5.0.5\n", "5.0.5"},
        {"no line end: its last character goes", "Release = 3.2v4.1", "3.2v4."},
        {"only at the start of a line, in this case", " Release = 1\nrelease = 2\nRelease=3\n", ""},
        {"an empty release", "Release = \n", ""},
        {"no such line (a uname without -X)", "/bin/uname: invalid option -- 'X'\n", ""},
        {"a line is cut to 255 characters first", "Release = " + long_rest + "\n", std::string(244, 'x')},
        {"nothing", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os_release_from_uname(c.text), c.want) << c.name;
}

}  // namespace
