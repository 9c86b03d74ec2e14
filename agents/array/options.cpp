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
#include "agent/usage.h"
#include "agents/array/families.h"
#include "agents/array/schedule.h"
#include "common/registry.h"
#include "hw/hw.h"

extern char** environ;

// The start wait, seconds (a build constant: the program waits for the drivers to settle).
extern const unsigned arx_start_wait_seconds;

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
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    char arg0[] = "./create_arx";
    char* argv[] = {arg0, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, CREATE_SCRIPT, &fa, nullptr, argv, environ) == 0) {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&fa);
}

void read_os_release() {
    os_release[0] = '\0';
    auto out = hw_uname({"-X"});
    if (!out) return;
    size_t pos = 0;
    while (pos < out->size()) {
        size_t end = out->find('\n', pos);
        bool ended = end != std::string::npos;
        std::string line = out->substr(pos, ended ? end - pos + 1 : std::string::npos);
        pos = ended ? end + 1 : out->size();
        if (line.size() > 255) line.resize(255);
        constexpr std::string_view KEY = "Release = ";
        if (line.compare(0, KEY.size(), KEY) != 0) continue;
        // The rest of the line without its last character, the line end.
        std::string rest = line.substr(KEY.size());
        if (!rest.empty()) rest.pop_back();
        snprintf(os_release, sizeof os_release, "%s", rest.c_str());
    }
}

int make_agent_dirs() {
    snprintf(arx_dir, sizeof arx_dir, "%s/%s", REGISTRY_ROOT, "arx");
    snprintf(stsys_dir, sizeof stsys_dir, "%s/%s", REGISTRY_ROOT, "stsys");
    make_dirs(arx_dir, 1);
    make_dirs(stsys_dir, 1);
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

int agent_cleanup() { return cleanup_registry_dirs(arx_dir, stsys_dir); }
