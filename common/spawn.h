// Child processes started without a shell: a program by its absolute path with an argument
// vector, its output read back through a pipe.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct piped_child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output (and error, when asked)
};

constexpr int SPAWN_NO_PIPE = -1;
constexpr int SPAWN_NO_PROCESS = -2;

// Starts path with argv and this process's environment. Its standard output goes to the pipe
// whose read end is child->out, its standard error too with with_stderr (else it is this
// process's); its standard input is /dev/null with null_stdin, else this process's. Returns 0
// when the program runs; the errno of a program that could not be run (the child has ended,
// nothing is left open); SPAWN_NO_PIPE or SPAWN_NO_PROCESS (errno set) when no pipe or no
// process could be made. Between fork and exec the child does only async-signal-safe work, so
// a threaded program may call it.
int spawn_piped(const char* path, const char* const argv[], bool with_stderr, bool null_stdin, piped_child* child);
// read(2) of the child's output (or any descriptor), through interruptions.
ssize_t read_retry(int fd, void* buf, size_t len);
// Waits for the child to end, through interruptions; its wait status. With SIGCHLD ignored
// the system reaps the child itself and leaves no status: the result is then 0.
int wait_child(pid_t pid);
