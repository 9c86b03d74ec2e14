/*
 * Wraps a POSIX timer on CLOCK_MONOTONIC that sends a signal at a chosen moment and then at a
 * fixed interval until stopped, with two deadline helpers on the same clock. Creation comes first:
 * until made is set, starting returns -1 and stopping does nothing.
 */
#include "common/waketimer.h"

#include <signal.h>
#include <unistd.h>

int wake_timer_create(wake_timer* t, int signo, bool for_this_thread) {
    sigevent sev{};
    sev.sigev_signo = signo;
    if (for_this_thread) {
        sev.sigev_notify = SIGEV_THREAD_ID;
        sev._sigev_un._tid = gettid();
    } else {
        sev.sigev_notify = SIGEV_SIGNAL;
    }
    if (timer_create(CLOCK_MONOTONIC, &sev, &t->id) != 0) return -1;
    t->made = 1;
    return 0;
}

void wake_timer_delete(wake_timer* t) {
    if (t->made) timer_delete(t->id);
    t->made = 0;
}

int wake_timer_start_in(const wake_timer& t, long first_ns) {
    if (!t.made) return -1;
    itimerspec its{};
    // Splits into whole seconds and the rest, as tv_nsec must stay below 1000000000: 1500000000
    // becomes 1 s and 500000000 ns. A first_ns of 0 disarms the timer.
    its.it_value = {first_ns / 1000000000L, first_ns % 1000000000L};
    its.it_interval = {0, WAKE_REPEAT_NS};
    return timer_settime(t.id, 0, &its, nullptr);
}

int wake_timer_start_at(const wake_timer& t, const timespec& when) {
    if (!t.made) return -1;
    itimerspec its{};
    its.it_value = when;
    its.it_interval = {0, WAKE_REPEAT_NS};
    return timer_settime(t.id, TIMER_ABSTIME, &its, nullptr);
}

void wake_timer_stop(const wake_timer& t) {
    if (!t.made) return;
    // An it_value of zero disarms the timer.
    itimerspec off{};
    timer_settime(t.id, 0, &off, nullptr);
}

timespec deadline_after(int seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += seconds;
    return now;
}

bool deadline_passed(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}
