/*
 * Supplies the start-up, poll and clean-up frame into which an agent plugs its own init and body.
 * Start-up stores the directory number in agent_dir, which clean-up tests before removing
 * anything. Results of init and body are dropped, so failures there do not stop the agent.
 */
#include "agent/dirhooks.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agent/usage.h"
#include "common/obj.h"
#include "common/registry.h"

namespace {

int agent_dir = -1;

}  // namespace

int dir_agent_parse_options(int argc, char** argv, const char* dir_word, int (*init)())
{
    if (argc <= 1) {
        fprintf(stderr, "%s: insufficient arguments\n", progname);
        return -1;
    }
    ignore_peer_stop = 0;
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
    agent_dir = publish_open_dir(dir_word, true);
    if (init)
        init();
    arm_poll_alarm();
    return 0;
}

int dir_agent_poll(int (*body)())
{
    alarm(0);
    body();
    // Every poll is a full pass: whatever was lost since the last one is written again.
    publish_pass();
    arm_poll_alarm();
    return 0;
}

int dir_agent_cleanup()
{
    // Still -1 when start-up stopped at the options, as the exit path runs clean-up then too.
    if (agent_dir < 0)
        return 0;
    // The file goes before the record, because publish_remove reads the path and id from it.
    while (reg_obj* o = static_cast<reg_obj*>(queue_remove(&obj_Q, QUEUE_HEAD))) {
        publish_remove(o);
        release_obj(o);
    }
    if (chdir("/") != 0) {
    }
    publish_remove_dir_if_empty(agent_dir);
    return 0;
}

int dir_agent_dir() { return agent_dir; }

void startup_wait(unsigned seconds)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    // The deadline is absolute, so resuming after a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
