#include "agents/array/startup.h"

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
#include "agents/array/arxstate.h"
#include "common/osrelease.h"
#include "common/registry.h"
#include "common/spawn.h"
#include "hw/hw.h"

namespace {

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
    char* release = arx().os_release;
    release[0] = '\0';
    auto out = hw_uname({"-X"});
    if (!out) return;
    snprintf(release, sizeof arx().os_release, "%s", os_release_from_uname(*out).c_str());
}

int make_agent_dirs() {
    // The paths the publishing layer gives the directories it opens: every object's path
    // begins with one, so each object is written relative to its opened directory.
    arx_state& a = arx();
    snprintf(a.arx_dir, sizeof a.arx_dir, "%s/%s", REGISTRY_ROOT, "arx");
    snprintf(a.stsys_dir, sizeof a.stsys_dir, "%s/%s", REGISTRY_ROOT, "stsys");
    a.arx_dir_n = publish_open_dir("arx");
    a.stsys_dir_n = publish_open_dir("stsys");
    return 0;
}

int arx_dir_number() { return arx().arx_dir_n; }
int stsys_dir_number() { return arx().stsys_dir_n; }

