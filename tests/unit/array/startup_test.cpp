// The start-up script "./create_arx": run only when it and its directory are root's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "agent/agent.h"
#include "agents/array/schedule.h"

namespace {

namespace fs = std::filesystem;

// Runs run_create_script in a temporary directory and tells from a marker file whether
// ./create_arx was executed. SetUp builds an acceptable script and makes the directory current,
// run reports the marker and the agent's stderr, and TearDown goes back and deletes everything.
// The test first expects a silent run, then spoils one condition at a time and expects a refusal
// with its reason.
class ArrayCreateScript : public ::testing::Test {
protected:
    std::string dir, old_cwd;
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the script must be owned by root";
        char t[] = "/tmp/arxcreate.XXXXXX";
        dir = mkdtemp(t);
        chmod(dir.c_str(), 0755);
        old_cwd = fs::current_path();
        fs::current_path(dir);
        progname = "vxaarrayd";
        FILE* f = fopen("create_arx", "w");
        fputs("#!/bin/sh\necho ran > ran\necho noise\n", f);
        fclose(f);
        chmod("create_arx", 0755);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when both strings are still empty.
        if (!old_cwd.empty()) fs::current_path(old_cwd);
        if (!dir.empty()) fs::remove_all(dir);
    }
    // Runs the step; whether the script ran, and what the agent printed.
    std::pair<bool, std::string> run() {
        // A marker left by an earlier run would look like a new execution.
        unlink("ran");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        run_create_script();
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "") << "the script's output is not shown";
        return {access("ran", F_OK) == 0, err};
    }
};

TEST_F(ArrayCreateScript, RunsOnlyWhenRootsAlone) {
    auto [ran, err] = run();
    EXPECT_TRUE(ran);
    EXPECT_EQ(err, "");

    struct {
        const char* what;
        void (*make)();
        const char* why;
    } refusals[] = {
        {"group-writable script", [] { chmod("create_arx", 0775); }, "writable by group or others"},
        {"world-writable directory", [] { chmod(".", 0777); }, "its directory is writable by group or others"},
        {"script owned by another user", [] { (void)!chown("create_arx", 1, 1); }, "not owned by root"},
        {"symbolic link", [] {
             // The link's target remains an acceptable script, so the refusal can only come from
             // the link itself.
             rename("create_arx", "real");
             (void)!symlink("real", "create_arx");
         }, "not a regular file"},
        {"no script", [] { unlink("create_arx"); }, "no such file"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        // Each case starts from a sound script in a sound directory.
        chmod(".", 0755);
        // Removing the file first drops a changed owner or a link, which reopening for writing
        // would keep or follow.
        unlink("create_arx");
        unlink("real");
        FILE* f = fopen("create_arx", "w");
        fputs("#!/bin/sh\necho ran > ran\n", f);
        fclose(f);
        chmod("create_arx", 0755);
        r.make();
        auto [ran2, err2] = run();
        EXPECT_FALSE(ran2);
        // The exact match also rules out any additional message.
        EXPECT_EQ(err2, std::string("vxaarrayd: ./create_arx not run: ") + r.why + "\n");
    }
}

}  // namespace
