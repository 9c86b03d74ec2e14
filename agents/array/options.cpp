// Start-up: the options, the registry directories, the create script, the OS release text
// and the first pass; and the clean-up hook.
#include <fcntl.h>
#include <getopt.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agent/usage.h"
#include "agents/array/families.h"
#include "agents/array/schedule.h"
#include "common/osrelease.h"
#include "common/registry.h"
#include "common/spawn.h"
#include "hw/hw.h"

extern char** environ;

// The start wait, seconds (a build constant: the program waits for the drivers to settle).
extern const unsigned arx_start_wait_seconds;

namespace {

int arx_dir_n = -1;
int stsys_dir_n = -1;

constexpr const char* CREATE_SCRIPT = "./create_arx";

// Why the create script must not run, or nullptr when it may: it is started as root, so it
// and its directory must be root's alone.
const char* create_script_refusal() {
    struct stat st {};
    if (lstat(CREATE_SCRIPT, &st) != 0) return errno == ENOENT ? "no such file" : strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != 0) return "not owned by root";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
    struct stat dir {};
    if (stat(".", &dir) != 0) return strerror(errno);
    if (dir.st_mode & (S_IWGRP | S_IWOTH)) return "its directory is writable by group or others";
    return nullptr;
}

}  // namespace

void run_create_script() {
    if (const char* why = create_script_refusal()) {
        fprintf(stderr, "%s: %s not run: %s\n", progname, CREATE_SCRIPT, why);
        return;
    }
    // Its output and status are not looked at; the output is read and dropped.
    const char* argv[] = {"./create_arx", nullptr};
    piped_child child;
    if (spawn_piped(CREATE_SCRIPT, argv, true, true, &child) == 0) {
        char buf[256];
        while (read_retry(child.out, buf, sizeof buf) > 0) {
        }
        close(child.out);
        wait_child(child.pid);
    }
}

void read_os_release() {
    os_release[0] = '\0';
    auto out = hw_uname({"-X"});
    if (!out) return;
    snprintf(os_release, sizeof os_release, "%s", os_release_from_uname(*out).c_str());
}

int make_agent_dirs() {
    snprintf(arx_dir, sizeof arx_dir, "%s/%s", REGISTRY_ROOT, "arx");
    snprintf(stsys_dir, sizeof stsys_dir, "%s/%s", REGISTRY_ROOT, "stsys");
    arx_dir_n = publish_open_dir("arx");
    stsys_dir_n = publish_open_dir("stsys");
    return 0;
}

int parse_options(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "%s: insufficient arguments\n", progname);
        return -1;
    }
    for (unsigned left = arx_start_wait_seconds; left > 0;) left = sleep(left);
    ignore_peer_stop = 0;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, ":hp:s:t:i")) != -1) {
        int r = agent_option(c, optarg, optopt);
        if (r < 0) return -1;
        if (r > 0) {
            agent_option('?', nullptr, c);
            return -1;
        }
    }
    make_agent_dirs();
    run_create_script();
    read_os_release();
    return first_poll() != 0 ? -1 : 0;
}

int agent_cleanup() { return cleanup_registry_dirs(arx_dir_n, stsys_dir_n); }
