// The framework's process state: one agent per process, so these are plain globals that the
// options set and the main loop, the mail dispatcher and the trap sender read.
#pragma once

#include <csignal>
#include <cstdint>

#include "common/queue.h"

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
// The agent's registry records in object-id order; SETs are looked up here.
extern queue obj_Q;

// ---- Option setters for the agents' parsers ----

// Stores the period; 0 becomes 1. Always 0.
int set_poll_time(uint32_t seconds);
// 0 when value is 0 or -1 and stored, else -1 and nothing changes.
int set_sets_flag(int32_t value);
int set_traps_flag(int32_t value);
