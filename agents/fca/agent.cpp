// Placeholder hooks so the program links until the poll cycle lands; the poll cycle's own file
// replaces this one.
#include "agent/agent.h"

int parse_options(int, char**)
{
    return -1;
}

int do_poll()
{
    return -1;
}

int agent_cleanup()
{
    return 0;
}
