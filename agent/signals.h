// The agent's signals: the poll alarm, the exit request, and blocking waits that end at the
// next signal. Handlers only set flags; everything they stand for (a poll, the exit path)
// runs in the main flow. A wait wakes up for every signal that arrives, also one that lands
// between the last flag test and the start of the wait.
#pragma once

#include <cstdint>

// Installs the handlers (SIGCHLD ignored, SIGALRM, SIGINT, SIGTERM), none restarting
// interrupted calls. -1 after logging PEER3000 when one cannot be installed.
int agent_set_signals();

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
// the length, 0 when a signal ended the wait, -1 on error. The receive underneath is remade
// every second, unseen by the caller, so a handler that a runtime runs late still ends it.
int wait_mail(int32_t mtype, void* buffer, int size, uint32_t since);
// Waits, without mail, until the signal count differs from since.
void wait_signal(uint32_t since);
