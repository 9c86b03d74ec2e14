// A second process for the tests: fork, run fn in the child, end it with fn's result.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace vxa::test {

inline pid_t spawn(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    return pid;
}

// The child's exit code, or -1 when it did not exit normally.
inline int reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace vxa::test
