// Emulated machines for in-process tests: a hardware root laid out from a machine document,
// and a child process to run code that may end the process.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "hw/hw.h"
#include "sim/sim.h"
#include "tests/support/tempdir.h"

struct hw_root_dir {
    vxa::test::TempDir tmp{"hwroot"};
    std::string dir = tmp.path;
    explicit hw_root_dir(const sim_json& machine)
    {
        std::string err;
        EXPECT_EQ(sim_layout(dir, machine, &err), 0) << err;
    }
    // Makes this root the seam's hardware root for the calling process.
    void use() const
    {
        setenv("VXA_HW_ROOT", dir.c_str(), 1);
        hw_reset_root();
    }
};

struct child_outcome {
    int status = -1;
    std::string out, err;
};

inline std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(n));
    close(fd);
    return s;
}

// Runs fn in a child with the given root; its exit status (0 when fn returns) and output.
inline child_outcome in_child(const hw_root_dir& root, const std::function<void()>& fn)
{
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        root.use();
        fn();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    child_outcome r;
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}
