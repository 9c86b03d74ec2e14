// The main program of every agent: set up, then the loop, which leaves only through the exit
// path (or an agent's own immediate exit).
#include <unistd.h>

#include "agent/agent.h"
#include "common/log.h"

int main(int argc, char** argv) {
    line_buffer_output();
    my_pid = static_cast<int32_t>(getpid());
    agentlog_init(argc > 0 ? argv[0] : "");
    if (agent_init(argc, argv) != 0) agent_exit(0);
    agent_main_loop();
}
