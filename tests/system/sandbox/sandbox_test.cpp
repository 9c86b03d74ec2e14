// scripts/sandbox started from a copy of the tree under /tmp, as a clone there would be: the
// tree stays visible inside at its own path (the same files, not a copy), while the rest of
// /tmp is the sandbox's own. Runs inside a sandbox itself, so what it leaves in /tmp goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "tests/support/tempdir.h"

using namespace vxa::test;

TEST(Sandbox, TreeUnderTmpStaysVisibleInside) {
    require_sandbox();
    TempDir outer("vxa-clone-parent");
    ASSERT_FALSE(outer.path.empty());
    const std::string clone = outer / "clone";
    std::filesystem::create_directories(clone + "/scripts");
    std::filesystem::copy_file(source_dir() + "/scripts/sandbox", clone + "/scripts/sandbox");
    write_file(clone + "/marker", "from the tree\n");
    write_file(outer / "beside", "not in the tree\n");

    const std::string script = "cat " + clone + "/marker; test -e " + outer / "beside" +
                               " && echo beside; echo inside > " + clone + "/written; ls -A /tmp";
    std::string out;
    ASSERT_EQ(run({clone + "/scripts/sandbox", "/bin/sh", "-c", script}, &out), 0) << out;
    // The tree's own file is read, nothing else of the outer /tmp is seen, and /tmp holds
    // only the way to the tree.
    EXPECT_EQ(out, "from the tree\n" + std::filesystem::path(outer.path).filename().string() + "\n");
    EXPECT_EQ(read_file(clone + "/written"), "inside\n");
}
