/*
 * Starts real programs through spawn_piped and checks what arrives on the pipe, or the error
 * number when the program cannot run. A successful start leaves the caller with a descriptor to
 * close and a child to wait for, both of which output_of handles.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/spawn.h"

namespace {

// Runs path with argv and returns what it wrote on the pipe; *rc gets spawn_piped's result.
std::string output_of(const char* path, std::initializer_list<const char*> args, bool with_stderr, bool null_stdin,
                      int* rc) {
    std::vector<const char*> argv(args);
    // exec-style argument lists end with a null pointer, which the callers leave out.
    argv.push_back(nullptr);
    piped_child child;
    *rc = spawn_piped(path, argv.data(), with_stderr, null_stdin, &child);
    if (*rc != 0) return "";
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(child.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // Reading to the end comes before the wait: a child blocked on a full pipe would never exit.
    close(child.out);
    int status = wait_child(child.pid);
    EXPECT_TRUE(WIFEXITED(status)) << path;
    return out;
}

}  // namespace

TEST(CommonSpawn, OutputErrorAndInputAsAsked) {
    struct Case {
        const char* what;
        const char* script;
        bool with_stderr, null_stdin;
        std::string want;
    } cases[] = {
        {"standard output", "echo out", false, false, "out\n"},
        {"standard error left out", "echo out; echo err >&2", false, false, "out\n"},
        {"standard error too", "echo err >&2", true, false, "err\n"},
        {"input from /dev/null", "cat; echo end", false, true, "end\n"},
    };
    for (const Case& c : cases) {
        int rc = -9;
        // Error output that is not piped goes to the test's own stderr; capturing it keeps the log
        // quiet.
        testing::internal::CaptureStderr();
        std::string out = output_of("/bin/sh", {"sh", "-c", c.script}, c.with_stderr, c.null_stdin, &rc);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(out, c.want) << c.what;
    }
}

TEST(CommonSpawn, ProgramThatCannotRunGivesItsErrno) {
    int rc = 0;
    output_of("/nonexistent/program", {"program"}, true, true, &rc);
    EXPECT_EQ(rc, ENOENT);
    // /dev/null exists but is not an executable file, so the error differs from that of a missing
    // path.
    output_of("/dev/null", {"null"}, true, true, &rc);
    EXPECT_EQ(rc, EACCES);
}
