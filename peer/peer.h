// The peer manager's main program: start-up, signals and the shutdown sequence. The agent list
// is in agentlist.h, the receive timers and the stop request in deadline.h, the mail exchange
// in mailbox.h and dispatch.h, the SET relay in setrelay.h.
#pragma once

#include "peer/progname.h"

int peer_init(int argc, char** argv);
int do_init();
void* snmp_t_main(void* unused);
int set_signals();
int is_terminating();
// Hands the traps that an earlier run left in its queue, found at the start-up, to the fan-out.
void handle_stale_traps();
// The shutdown sequence; runs once, in the main flow, and ends the process with status 1.
[[noreturn]] void peer_shutdown();
