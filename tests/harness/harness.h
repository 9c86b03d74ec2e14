// What every process-level test needs: start real programs with their output captured, wait
// for a condition with a deadline, stop them, and read what they left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vxa::test {

using namespace std::chrono_literals;

// The build and source trees (set by ctest; fall back to the current directory).
std::string build_dir();
std::string source_dir();
// A program of the build by its path below the build tree, e.g. program("peer/vxastorpeerd").
std::string program(const std::string& rel);
// True inside scripts/sandbox. Tests that start daemons call require_sandbox() first.
bool in_sandbox();
void require_sandbox();

struct Proc {
    pid_t pid = -1;
    std::string name;
    std::string out_path;  // captured standard output
    std::string err_path;  // captured standard error
    bool reaped = false;
    int status = 0;        // waitpid status once reaped

    std::string out() const;
    std::string err() const;
    // Exit code when it exited normally, 128 + signal when killed, -1 while running.
    int exit_code() const;
    bool running();
};

// Starts argv[0] (an absolute path) with argv; extra_env entries are "NAME=value". Output goes
// to files in a per-test directory under /tmp. stdin is /dev/null unless stdin_path is given.
Proc start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
           const std::string& stdin_path = "");
// Polls cond every 20 ms until it holds (true) or the deadline passes (false).
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds deadline);
// Waits for the process to end by itself; false when it still runs at the deadline.
bool wait_exit(Proc& p, std::chrono::milliseconds deadline);
// Sends sig and waits; kills it after the deadline. Returns exit_code().
int stop(Proc& p, int sig = 15, std::chrono::milliseconds deadline = 30s);
// Runs a command to completion (no shell) and returns its exit code; output in *out if given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr,
        std::chrono::milliseconds deadline = 60s);

std::string read_file(const std::string& path);
// The names in a directory, sorted; none when it cannot be read.
std::vector<std::string> dir_names(const std::string& path);
void write_file(const std::string& path, const std::string& content, int mode = 0644);
bool contains(const std::string& haystack, const std::string& needle);
int count_of(const std::string& haystack, const std::string& needle);
// Appends zeros to path (made if need be) until the file system is full: the bytes it took, or
// -1 when it stopped for another reason than a full file system.
long fill_up(const std::string& path);
// The first address or undefined-behaviour sanitizer report in a program's output, with some
// of what came before it; empty when there is none.
std::string sanitizer_report(const std::string& text);

}  // namespace vxa::test
