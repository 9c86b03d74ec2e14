// The agent framework the four agents share. An agent program defines the three hooks below
// and is made with vxa_agent() (cmake/VxaAgent.cmake), which links the shared main() (main.cpp),
// this framework and the hardware seam; tests/tools/testagent (vxatestd) is the example to
// start from.
//
// The units, from the bottom up:
//   state.h      the process state the options set (poll period, set and trap switches, ...)
//   signals.h    the poll alarm, the exit request, waits that end at the next signal
//   mailbox.h    the agent's side of the mailbox: registered or not, sending and receiving
//                mail, dropping the registration
//   register.h   registration with back-off, mail dispatch and the SET apply
//   traps.h      traps to the peer manager, or mailed to root and kept pending
//   usage.h      the usage text, the common options, the registry clean-up
//   this file    start-up, the main loop and the one exit path
// devices/ holds the drivers' interfaces that several agents use (nciss.h, pcibios.h,
// healthpci.h).
#pragma once

#include "agent/signals.h"
#include "agent/state.h"
#include "common/nipc.h"
#include "common/obj.h"
#include "common/queue.h"

// ---- Hooks each agent program defines ----

// Parses the command line, creates the agent's registry directories and runs its first
// discovery. 0 goes on; anything else runs the exit path.
int parse_options(int argc, char** argv);
// One poll; called in the main loop after the poll alarm fired, with the alarm still armed
// (the hook stops it and arms it again). Nonzero ends the agent through the exit path.
int do_poll();
// Removes the agent's registry objects; called by the exit path before MAIL_DISCONNECT.
int agent_cleanup();

// ---- Start-up, loop and exit ----

int agent_init(int argc, char** argv);
// Runs passes until do_poll fails or the exit path is asked for, then runs the exit path.
[[noreturn]] void agent_main_loop();
// The exit path: stop the alarm, agent_cleanup, MAIL_DISCONNECT, status 0. Runs once, in the
// main flow; the signal number is for the record only.
[[noreturn]] void agent_exit(int sig);
