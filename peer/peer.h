// The peer manager's main program: start-up, signals, the shutdown sequence and the agent list.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/nipc.h"

// Every "%s:" message of the peer manager starts with this name, whatever argv[0] was.
constexpr const char* PEER_PROGNAME = "vxastorpeerd";
constexpr const char* PEER_SNMP_APPNAME = "Rividir_Odad";
constexpr int AGENT_NAME_MAX = 255;

// One registered agent program.
struct agent_entry {
    int32_t mbox;                    // where stop and reconnect mail goes
    char name[AGENT_NAME_MAX + 1];   // NUL-terminated
};

int peer_init(int argc, char** argv);
int do_init();
void* snmp_t_main(void* unused);
int set_signals();
int is_terminating();
// The shutdown sequence; runs once, in the main flow, and ends the process with status 1.
[[noreturn]] void peer_shutdown();
void alarm_handler(int sig);

// MAIL_CONNECT and MAIL_DISCONNECT: message is the whole received mail of length bytes.
int do_connect(mail_hdr* message, int length);
int do_disconnect(const mail_hdr* message, int length);
// Sends a header-only mail with command to every registered agent and empties the list.
int notify_agents(int32_t command);
int agent_name_cmp(const void* name, const void* entry);
// The mailbox registered under name, or -1 when no agent of that name is on the list.
int32_t agent_mbox(const char* name);

// A stop request from another thread: sets a flag and wakes the main thread's receive; the main
// loop then runs peer_shutdown. (The stop signals do the same in their handler.)
void request_peer_stop();
bool peer_stop_requested();

// Each waiting thread's own timeout: SIGALRM sent to the calling thread alone when the absolute
// CLOCK_MONOTONIC deadline passes, and then every few milliseconds until disarmed, so a signal
// that lands between the deadline test and the blocking call is repeated, never lost.
int thread_deadline_arm(const timespec& deadline);
void thread_deadline_disarm();
// now + seconds on CLOCK_MONOTONIC, and whether that moment has passed.
timespec deadline_after(int seconds);
bool deadline_passed(const timespec& deadline);
// The main thread's receive marks itself so a stop request or deferred mail can cut it short.
void main_receive_window(bool open);
// From another thread: interrupts the main thread's receive, if it is in one (and keeps doing
// so until it has left it).
void wake_main_receive();
