// The main program the four agents share: process state, signals, the poll alarm, the main
// loop and the one exit path. Registration and mail are in register.h, traps in traps.h, the
// usage text, the common options and the registry clean-up in usage.h.
//
// An agent program defines the three hooks below and links vxaagent_main (main) and vxaagent.
//
// Signal handlers only set flags; everything they stand for (a poll, the exit path) runs in
// the main flow. Blocking waits wake up for every signal that arrives, also one that lands
// between the last flag test and the start of the wait.
#pragma once

#include <csignal>
#include <cstdint>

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

// ---- Framework state (one per agent process) ----

constexpr uint32_t DEFAULT_POLL_TIME = 30;

// The base name of argv[0]: the first word of the framework's messages and the payload of
// MAIL_CONNECT and MAIL_DISCONNECT.
extern const char* progname;
// Where this agent receives mail: -1, then the process id.
extern int32_t own_mbox;
// The poll period in seconds; 0 is armed as 30.
extern uint32_t poll_time;
// Set by the poll alarm (or a request for an early poll), cleared by the main loop.
extern volatile sig_atomic_t poll_due;
// 0 enabled, -1 disabled.
extern int32_t sets_flag;
extern int32_t traps_flag;
// Set by -i; a stop message drops the registration all the same.
extern uint8_t ignore_peer_stop;
// Inverted by MAIL_DEBUG; nothing reads it.
extern int32_t debug_flag;
// 1 after a successful registration. peer_mbox (common/nipc.h) holds the queue id while
// registered or registering, else -1.
extern uint8_t registered;
// The agent's registry records in object-id order; SETs are looked up here.
extern queue obj_Q;

// ---- Option setters for the agents' parsers ----

// Stores the period; 0 becomes 1. Always 0.
int set_poll_time(uint32_t seconds);
// 0 when value is 0 or -1 and stored, else -1 and nothing changes.
int set_sets_flag(int32_t value);
int set_traps_flag(int32_t value);

// ---- Start-up, signals, loop and exit ----

int agent_init(int argc, char** argv);
// Installs the handlers (SIGCHLD ignored, SIGALRM, SIGINT, SIGTERM), none restarting
// interrupted calls. -1 after logging PEER3000 when one cannot be installed.
int agent_set_signals();
// Runs passes until do_poll fails or the exit path is asked for, then runs the exit path.
[[noreturn]] void agent_main_loop();
// The exit path: stop the alarm, agent_cleanup, MAIL_DISCONNECT, status 0. Runs once, in the
// main flow; the signal number is for the record only.
[[noreturn]] void agent_exit(int sig);

// Arms the poll alarm with poll_time (30 when it is 0).
void arm_poll_alarm();
// Handlers: SIGALRM (poll due, alarm re-armed), SIGINT/SIGTERM (exit asked for) and one an
// agent may install for an early poll (poll due, alarm left as it is).
void poll_alarm_handler(int sig);
void exit_request_handler(int sig);
void poll_now_handler(int sig);
// True once SIGINT or SIGTERM arrived; long waits inside hooks end early on it.
bool agent_exit_pending();

// A running count of the signals handled above; a wait started at a given count ends as soon
// as the count moves on.
uint32_t signal_count();
// Receives one message of type mtype into buffer, blocking until one arrives or until the
// signal count differs from since (also when it already did). The result is nipc_recv's:
// the length, 0 when a signal ended the wait, -1 on error.
int wait_mail(int32_t mtype, void* buffer, int size, uint32_t since);
// Waits, without mail, until the signal count differs from since.
void wait_signal(uint32_t since);
