/*
 * Supplies the shared start-up, poll and clean-up steps for agents that work inside one registry
 * directory. Start-up records the directory's path in agent_dir, and clean-up later uses that path
 * to decide whether there is anything to remove. The agent's own work comes in as function
 * pointers, whose results are ignored.
 */
#include "agent/dirhooks.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agent/agent.h"
#include "agent/usage.h"
#include "common/obj.h"
#include "common/registry.h"

namespace {

// Empty until start-up has made the directory; clean-up then does nothing.
std::string agent_dir;

}  // namespace

int dir_agent_parse_options(int argc, char** argv, const char* dir_word, int (*init)())
{
    if (argc <= 1) {
        fprintf(stderr, "%s: insufficient arguments\n", progname);
        return -1;
    }
    ignore_peer_stop = 0;
    // Silences getopt's own messages; the leading ':' in the option string makes a missing
    // argument come back as ':' instead of '?'.
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, ":dhp:s:t:i")) != -1) {
        if (c == 'd')
            continue;  // accepted for compatibility; nothing reads it
        int r = agent_option(c, optarg, optopt);
        if (r < 0)
            return -1;
        if (r > 0) {
            agent_option('?', nullptr, c);
            return -1;
        }
    }
    std::string dir = std::string(REGISTRY_ROOT) + "/" + dir_word;
    make_dirs(dir.c_str(), 1);
    // Set before chdir, so clean-up still covers the directory when the change fails.
    agent_dir = dir;
    if (chdir(dir.c_str()) != 0)
        fprintf(stderr, "%s: cannot change to %s: %s\n", progname, dir.c_str(), strerror(errno));
    if (init)
        init();
    arm_poll_alarm();
    return 0;
}

int dir_agent_poll(int (*body)())
{
    // Stopped so that the poll alarm cannot fire during the body; the next period starts only
    // after the body ends.
    alarm(0);
    body();
    arm_poll_alarm();
    return 0;
}

int dir_agent_cleanup()
{
    if (agent_dir.empty())
        return 0;
    delete_obj(&obj_Q, nullptr, 0);
    // Leaves the agent directory before it may be removed.
    if (chdir("/") != 0) {
    }
    if (dir_is_empty(agent_dir.c_str()))
        remove_registry_tree(agent_dir.c_str());
    return 0;
}

const std::string& dir_agent_path() { return agent_dir; }

void startup_wait(unsigned seconds)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    // The deadline is absolute, so a wait resumed after a signal ends at the same moment and is
    // not lengthened.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
