#include "agent/signals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "agent/state.h"
#include "common/log.h"
#include "common/nipc.h"
#include "common/waketimer.h"

namespace {

volatile sig_atomic_t exit_asked = 0;
volatile sig_atomic_t sig_count = 0;
// Set while a blocking receive is about to start or runs. A signal that lands then starts the
// kick timer, whose signal interrupts the receive even when it arrived just before the
// receive began; the waiter stops the timer when the receive returns.
volatile sig_atomic_t in_wait = 0;
wake_timer kick_timer;

// The longest one receive blocks before the wait looks at the signal count again. A runtime
// that takes the signal itself and runs our handler only at its next library call (the thread
// sanitizer does so for msgrcv) leaves a signal that lands just before the receive unseen, and
// the kick timer unstarted, until something interrupts the receive; this bound is that
// something. Anywhere else the handler runs at once, so the bound only costs an idle agent
// one wake-up per period.
constexpr long MAIL_RECHECK_NS = 1000L * 1000 * 1000;

// Everything a handler does besides its own flag: count the signal and wake a waiter.
void note_signal() {
    sig_count = static_cast<sig_atomic_t>(static_cast<uint32_t>(sig_count) + 1);
    if (in_wait) wake_timer_start_in(kick_timer, WAKE_REPEAT_NS);
}

void kick_handler(int) {}

unsigned alarm_seconds() { return poll_time ? poll_time : DEFAULT_POLL_TIME; }

int install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;  // never SA_RESTART: a signal must cut a blocking wait short
    if (sigaction(sig, &sa, nullptr) != 0) {
        log_printf(stderr, "%s: Error on sigaction call, error %d  (PEER3000)\n", progname, errno);
        return -1;
    }
    return 0;
}

// The signals whose handlers end a wait; blocked while the flags are tested before a pause.
sigset_t wake_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

void arm_poll_alarm() { alarm(alarm_seconds()); }

void poll_alarm_handler(int) {
    int saved = errno;
    poll_due = 1;
    alarm(alarm_seconds());
    note_signal();
    errno = saved;
}

void exit_request_handler(int) {
    int saved = errno;
    exit_asked = 1;
    note_signal();
    errno = saved;
}

void poll_now_handler(int) {
    int saved = errno;
    poll_due = 1;
    note_signal();
    errno = saved;
}

bool agent_exit_pending() { return exit_asked != 0; }

uint32_t signal_count() { return static_cast<uint32_t>(sig_count); }

int wait_mail(int32_t mtype, void* buffer, int size, uint32_t since) {
    // A receive that the bound (or any signal that counts nothing) cut short is made again:
    // the wait still ends only with mail or a counted signal.
    int n = 0;
    while (n == 0 && signal_count() == since) {
        // Armed before the count is tested: a signal after the test finds in_wait set and kicks
        // sooner, one before it is seen by the test.
        wake_timer_start_in(kick_timer, MAIL_RECHECK_NS);
        in_wait = 1;
        if (signal_count() == since) n = nipc_recv(mtype, buffer, size, 0);
        int saved = errno;
        in_wait = 0;
        wake_timer_stop(kick_timer);
        errno = saved;
    }
    return n;
}

void wait_signal(uint32_t since) {
    sigset_t block = wake_signals(), old;
    sigprocmask(SIG_BLOCK, &block, &old);
    if (signal_count() == since) sigsuspend(&old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

int agent_set_signals() {
    if (install(SIGCHLD, SIG_IGN, SA_NOCLDSTOP) != 0) return -1;
    if (install(SIGALRM, poll_alarm_handler, 0) != 0) return -1;
    if (install(SIGINT, exit_request_handler, 0) != 0) return -1;
    if (install(SIGTERM, exit_request_handler, 0) != 0) return -1;
    if (!kick_timer.made) {
        if (install(SIGRTMIN, kick_handler, 0) != 0) return -1;
        if (wake_timer_create(&kick_timer, SIGRTMIN, false) != 0) {
            log_printf(stderr, "%s: Error on timer_create call, error %d  (PEER3000)\n", progname, errno);
            return -1;
        }
    }
    return 0;
}
