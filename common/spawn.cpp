/*
 * Starts a program through fork and execv with its output on one pipe and the outcome of the exec
 * on a second. A child that cannot run the program writes its errno to the status pipe; a
 * successful exec closes that pipe, so the parent's read ends with 0 bytes. spawn_piped thus knows
 * the outcome before it returns. On success the caller owns the pid and the read end, and has to
 * reap the one and close the other.
 */
#include "common/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

ssize_t read_retry(int fd, void* buf, size_t len) {
    ssize_t n;
    do n = read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

namespace {

// In the child: only async-signal-safe calls. Reports why it could not run the program on
// status (close-on-exec, so the parent reads nothing when exec succeeds) and ends.
[[noreturn]] void run_child(const char* path, const char* const argv[], int out, int status, bool with_stderr,
                            bool null_stdin) {
    if (null_stdin) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0) {
            int e = errno;
            (void)!write(status, &e, sizeof e);
            _exit(127);
        }
        // With descriptor 0 closed in the parent, open returns 0 itself, and closing it would take
        // the input away again.
        if (in != STDIN_FILENO) close(in);
    }
    dup2(out, STDOUT_FILENO);
    if (with_stderr) dup2(out, STDERR_FILENO);
    // When the pipe itself got descriptor 1 or 2, dup2 left its close-on-exec flag set.
    fcntl(STDOUT_FILENO, F_SETFD, 0);
    if (with_stderr) fcntl(STDERR_FILENO, F_SETFD, 0);
    execv(path, const_cast<char* const*>(argv));
    int e = errno;
    (void)!write(status, &e, sizeof e);
    _exit(127);
}

}  // namespace

int spawn_piped(const char* path, const char* const argv[], bool with_stderr, bool null_stdin, piped_child* child) {
    int p[2], s[2];
    if (pipe2(p, O_CLOEXEC) != 0) return SPAWN_NO_PIPE;
    if (pipe2(s, O_CLOEXEC) != 0) {
        // close may change errno, which must still tell why pipe2 failed.
        int e = errno;
        close(p[0]);
        close(p[1]);
        errno = e;
        return SPAWN_NO_PIPE;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {p[0], p[1], s[0], s[1]}) close(fd);
        errno = e;
        return SPAWN_NO_PROCESS;
    }
    if (pid == 0) {
        close(p[0]);
        close(s[0]);
        run_child(path, argv, p[1], s[1], with_stderr, null_stdin);
    }
    // The parent's write ends must go before it reads: a pipe reports its end only once every
    // write end is closed.
    close(p[1]);
    close(s[1]);
    int exec_errno = 0;
    ssize_t n = read_retry(s[0], &exec_errno, sizeof exec_errno);
    close(s[0]);
    if (n == static_cast<ssize_t>(sizeof exec_errno) && exec_errno > 0) {
        close(p[0]);
        wait_child(pid);
        return exec_errno;
    }
    child->pid = pid;
    child->out = p[0];
    return 0;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}
