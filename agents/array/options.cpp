// The agent's start-up and clean-up hooks: the options, the start-up steps and the first
// pass; the registry clean-up.
#include <getopt.h>

#include <cstdio>

#include "agent/agent.h"
#include "agent/dirhooks.h"
#include "agent/usage.h"
#include "agents/array/schedule.h"
#include "agents/array/startup.h"

// The start wait, seconds (a build constant: the program waits for the drivers to settle).
extern const unsigned arx_start_wait_seconds;

int parse_options(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "%s: insufficient arguments\n", progname);
        return -1;
    }
    // Before the options, unlike the agents that share the directory hooks.
    startup_wait(arx_start_wait_seconds);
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

int agent_cleanup() { return cleanup_registry_dirs(arx_dir_number(), stsys_dir_number()); }
