// The agent list: the agent programs registered with the peer manager, keyed by program name,
// in the order of first registration. Only the main thread changes it; a reader on another
// thread is safe.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/nipc.h"

constexpr int AGENT_NAME_MAX = 255;

// One registered agent program.
struct agent_entry {
    int32_t mbox;                   // where stop and reconnect mail goes
    char name[AGENT_NAME_MAX + 1];  // NUL-terminated
};

// MAIL_CONNECT and MAIL_DISCONNECT: message is the whole received mail of length bytes.
int do_connect(mail_hdr* message, int length);
int do_disconnect(const mail_hdr* message, int length);
// Sends a header-only mail with command to every registered agent and empties the list. No send
// blocks: a full queue is waited for up to MAIL_SEND_SECONDS in all, after that each remaining
// agent gets one attempt; a mail not sent is logged. Dead agents that fill the queue must not
// hold the peer up.
int notify_agents(int32_t command);
// The same with its own give_up (CLOCK_MONOTONIC): the shutdown's form.
int notify_agents_until(int32_t command, const timespec& give_up);
int agent_name_cmp(const void* name, const void* entry);
// The mailbox registered under name, or -1 when no agent of that name is on the list.
int32_t agent_mbox(const char* name);
