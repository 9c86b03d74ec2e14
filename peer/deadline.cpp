#include "peer/deadline.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/log.h"
#include "common/waketimer.h"
#include "peer/progname.h"

namespace {

// Set by stop signals and by a thread that asks the peer to stop; read by the main loop.
volatile sig_atomic_t stop_flag = 0;
// While the main thread is inside its receive, a stop request also fires its timer at once,
// which interrupts the receive even when the request came just before it blocked.
volatile sig_atomic_t main_in_receive = 0;
volatile sig_atomic_t main_timer_ready = 0;
wake_timer main_timer;
// Orders another thread's wake against the main thread closing its receive window.
std::mutex window_lock;

struct thread_timer {
    wake_timer timer;
    bool failed = false;
    ~thread_timer() { wake_timer_delete(&timer); }
};
thread_local thread_timer own_timer;

// A thread that waits with its own timer needs SIGALRM caught: left at its default it would
// end the process. The peer's set_signals installs it; a program that links the relay alone
// gets it here.
void ensure_alarm_handler() {
    struct sigaction current {};
    if (sigaction(SIGALRM, nullptr, &current) != 0) return;
    if (current.sa_flags & SA_SIGINFO) return;
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = alarm_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
}

const wake_timer* timer_of_this_thread() {
    if (!own_timer.timer.made && !own_timer.failed) {
        if (wake_timer_create(&own_timer.timer, SIGALRM, true) != 0) {
            own_timer.failed = true;
            log_printf(stderr, "%s: timer_create failed: %s\n", PEER_PROGNAME, std::strerror(errno));
        }
    }
    return own_timer.timer.made ? &own_timer.timer : nullptr;
}

// Fires the main thread's timer at once, and then every few milliseconds, while its receive runs.
void poke_main_receive() {
    if (main_in_receive && main_timer_ready) wake_timer_start_in(main_timer, 1000 * 1000);
}

}  // namespace

int thread_deadline_arm(const timespec& deadline) {
    ensure_alarm_handler();
    const wake_timer* t = timer_of_this_thread();
    if (!t) return -1;
    return wake_timer_start_at(*t, deadline) == 0 ? 0 : -1;
}

void thread_deadline_disarm() { wake_timer_stop(own_timer.timer); }

void alarm_handler(int) {}

void main_receive_window(bool open) {
    if (open) {
        if (const wake_timer* t = timer_of_this_thread()) {
            main_timer.id = t->id;
            main_timer.made = 1;
            main_timer_ready = 1;
        }
        main_in_receive = 1;
    } else {
        // Another thread's wake either lands before this (and the disarm that follows cancels
        // it) or sees the window closed: it never leaves the timer firing after the receive.
        std::lock_guard g(window_lock);
        main_in_receive = 0;
    }
}

void wake_main_receive() {
    std::lock_guard g(window_lock);
    poke_main_receive();
}

void request_peer_stop() {
    stop_flag = 1;
    wake_main_receive();
}

// Runs on the main thread (the others block the stop signals), so it cannot race the main
// thread's own window changes and must not take their lock.
void stop_signal_handler(int) {
    int saved = errno;
    stop_flag = 1;
    poke_main_receive();
    errno = saved;
}

bool peer_stop_requested() { return stop_flag != 0; }
