// The timers that end the peer's blocking receives. Each waiting thread has its own timeout
// (the main thread's quiet receive and each reply wait of the receive thread never share one
// alarm); the main thread's receive can also be cut short from elsewhere, by a stop request or
// by mail deferred for it.
#pragma once

#include <ctime>

#include "common/waketimer.h"  // deadline_after, deadline_passed

// Each waiting thread's own timeout: SIGALRM sent to the calling thread alone when the absolute
// CLOCK_MONOTONIC deadline passes, and then every few milliseconds until disarmed, so a signal
// that lands between the deadline test and the blocking call is repeated, never lost.
int thread_deadline_arm(const timespec& deadline);
void thread_deadline_disarm();
// SIGALRM's handler: the signal only interrupts the blocking call of the thread it was sent to.
void alarm_handler(int sig);

// The main thread's receive marks itself so a stop request or deferred mail can cut it short.
void main_receive_window(bool open);
// From another thread: interrupts the main thread's receive, if it is in one (and keeps doing
// so until it has left it).
void wake_main_receive();

// A stop request: sets a flag and wakes the main thread's receive; the main loop then runs the
// shutdown. request_peer_stop is for other threads; the stop signals' handler, which runs on
// the main thread, calls stop_signal_handler.
void request_peer_stop();
void stop_signal_handler(int sig);
bool peer_stop_requested();
