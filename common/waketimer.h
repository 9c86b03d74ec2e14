// A timer that cuts a blocking msgrcv short: it sends its signal (to the whole process, or to
// the one thread that made it) when it fires and then again every WAKE_REPEAT_NS until it is
// stopped, so a signal that lands between a flag test and the start of the receive is repeated
// once the receive blocks, never lost. Starting and stopping are async-signal-safe.
#pragma once

#include <csignal>
#include <ctime>

constexpr long WAKE_REPEAT_NS = 20L * 1000 * 1000;

struct wake_timer {
    timer_t id{};
    // Read by signal handlers that start the timer.
    volatile sig_atomic_t made = 0;
};

// Makes the timer; for_this_thread sends its signal to the calling thread alone. 0, or -1 with
// errno set.
int wake_timer_create(wake_timer* t, int signo, bool for_this_thread);
void wake_timer_delete(wake_timer* t);
// Fires first after first_ns.
int wake_timer_start_in(const wake_timer& t, long first_ns);
// Fires first at the absolute CLOCK_MONOTONIC moment when.
int wake_timer_start_at(const wake_timer& t, const timespec& when);
void wake_timer_stop(const wake_timer& t);

// now + seconds on CLOCK_MONOTONIC, and whether that moment has passed.
timespec deadline_after(int seconds);
bool deadline_passed(const timespec& deadline);
