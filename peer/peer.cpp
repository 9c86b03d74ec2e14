#include "peer/peer.h"

#include <pthread.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/log.h"
#include "common/queue.h"
#include "common/registry.h"
#include "peer/agentlist.h"
#include "peer/deadline.h"
#include "peer/dispatch.h"
#include "peer/groups.h"
#include "peer/mibdefs.h"
#include "peer/snmpclient.h"
#include "peer/subagent.h"
#include "peer/traps.h"

namespace {

std::atomic<int> shutdown_count{0};

// Sleeps the whole time: the pauses of the shutdown must not be cut short by signals.
void pause_seconds(int seconds) {
    timespec until = deadline_after(seconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// How long the shutdown gives each step that could wait on others: the stop mail to agents
// (a full queue or dead agents), and the traps still queued for the peer. With the fixed pauses
// and the unregistration these bound the whole shutdown.
constexpr int STOP_MAIL_SECONDS = 3;
constexpr int QUEUED_TRAP_SECONDS = 30;
// Reading a stale queue takes no longer than this; its traps are handled after the start-up.
constexpr int STALE_QUEUE_SECONDS = 5;

// Traps an earlier run left in its queue (a kill -9 or a crash), whole messages, handled once
// the new peer is up.
std::vector<std::vector<uint8_t>>* stale_traps = nullptr;

void take_stale_traps() {
    int stale = nipc_open_mbox(NIPC_MBOX_NAME);
    if (stale < 0) return;
    // Agents that send now wait, and mail their trap to root when the queue goes.
    nipc_close_mbox(stale);
    stale_traps = new std::vector<std::vector<uint8_t>>;
    take_queued_mail(stale, deadline_after(STALE_QUEUE_SECONDS), [](const uint8_t* message, int length) {
        stale_traps->emplace_back(message, message + length);
    });
}

// Closes the queue to new mail and hands every trap still in it to the fan-out, until the
// deadline; what is left then is reported.
void handle_remaining_traps() {
    if (peer_mbox < 0) return;
    nipc_close_mbox(peer_mbox);
    int handled = take_queued_mail(peer_mbox, deadline_after(QUEUED_TRAP_SECONDS), handle_trap_message);
    if (handled > 0) log_printf(stderr, "%s: %d queued trap(s) handled before the stop\n", PEER_PROGNAME, handled);
    struct msqid_ds ds {};
    if (msgctl(peer_mbox, IPC_STAT, &ds) == 0 && ds.msg_qnum > 0)
        log_printf(stderr, "%s: %lu message(s) left in the queue at the stop, dropped\n", PEER_PROGNAME,
                   static_cast<unsigned long>(ds.msg_qnum));
}

// The commands the peer starts (trap mail, shell commands) must not inherit its umask 0.
void child_umask() { umask(022); }

}  // namespace

// ---- start-up ---------------------------------------------------------------------------

int set_signals() {
    struct entry {
        int sig;
        void (*handler)(int);
        int flags;
    };
    const entry table[] = {
        {SIGCHLD, SIG_IGN, SA_NOCLDSTOP},  {SIGALRM, alarm_handler, 0},      {SIGINT, stop_signal_handler, 0},
        {SIGTERM, stop_signal_handler, 0}, {SIGHUP, stop_signal_handler, 0},
    };
    for (const entry& e : table) {
        struct sigaction sa {};
        sa.sa_handler = e.handler;
        sa.sa_flags = e.flags;  // no SA_RESTART: a caught signal ends a blocking call
        sigemptyset(&sa.sa_mask);
        if (sigaction(e.sig, &sa, nullptr) != 0) {
            log_printf(stderr, "%s: Can't init signal: %d  (PEER3009)\n", PEER_PROGNAME, errno);
            return -1;
        }
    }
    return 0;
}

int do_init() {
    umask(0);
    if (nice(-20) == -1) {
        // Its result does not matter.
    }
    pthread_atfork(nullptr, nullptr, child_umask);
    read_peer_conf();
    if (nipc_init() != 0) {
        log_printf(stderr, "%s: Can't init Norvex IPC  (PEER3007)\n", PEER_PROGNAME);
        return -1;
    }
    take_stale_traps();
    peer_mbox = nipc_create_mbox(NIPC_MBOX_NAME, 0);
    if (peer_mbox < 0) {
        log_printf(stderr, "%s: Can't init Norvex IPC  (PEER3007)\n", PEER_PROGNAME);
        return -1;
    }
    log_printf(stderr, "%s: peer_mbox %ld created successfully.\n", PEER_PROGNAME, static_cast<long>(peer_mbox));
    if (set_signals() != 0) return -1;
    log_printf(stderr, "%s: set_signals successful.\n", PEER_PROGNAME);
    // Relative object names of trap mail and dumps resolve against the registry root.
    if (chdir(REGISTRY_ROOT) != 0) {
        // Ignored: the names then resolve against the old directory.
    }
    log_printf(stderr, "Started Norvex Storage Agents Peer Manager\n");
    return 0;
}

int peer_init(int argc, char** argv) {
    init_snmp_appname(PEER_SNMP_APPNAME);
    const char* path = argc > 0 && argv && argv[0] ? argv[0] : PEER_PROGNAME;
    if (agentlog_init(path) != 0) {
        log_printf(stderr, "%s: agentlog_init call failed!\n", path);
        return -1;
    }
    if (get_mib_defs() != 0) log_printf(stderr, "get_mib_defs call failed.\n");
    if (do_init() != 0) {
        log_printf(stderr, "%s: do_init call failed!\n", path);
        return -1;
    }
    return 0;
}

void* snmp_t_main(void*) {
    sigset_t all;
    if (sigfillset(&all) != 0) {
        log_printf(stderr, "snmp_t_main: sigfillset call failed.\n");
        return nullptr;
    }
    if (pthread_sigmask(SIG_BLOCK, &all, nullptr) != 0) {
        log_printf(stderr, "shutdown_t_main: pthread_sigmask call failed.\n");
        return nullptr;
    }
    register_storage_groups();
    // The registration's wait ended: the main thread runs the shutdown.
    request_peer_stop();
    return nullptr;
}

void handle_stale_traps() {
    if (!stale_traps) return;
    if (!stale_traps->empty()) {
        log_printf(stderr, "%s: %zu trap(s) left in the queue by an earlier run, handled now\n", PEER_PROGNAME,
                   stale_traps->size());
        for (const auto& m : *stale_traps) handle_trap_message(m.data(), static_cast<int>(m.size()));
    }
    delete stale_traps;
    stale_traps = nullptr;
}

int is_terminating() { return shutdown_count.load(); }

[[noreturn]] void peer_shutdown() {
    if (shutdown_count.fetch_add(1) > 0) {
        // Runs once; a second caller waits for the first to end the process.
        for (;;) pause();
    }
    thread_deadline_disarm();
    pause_seconds(1);
    log_printf(stdout, "Terminating Norvex Storage Agents Peer Manager...\n");
    unregister_storage_groups();
    notify_agents_until(MAIL_PEER_STOP, deadline_after(STOP_MAIL_SECONDS));
    pause_seconds(1);
    // Traps agents sent before they learnt of the stop are still the peer's to deliver.
    handle_remaining_traps();
    if (peer_mbox >= 0) nipc_delete_mbox(peer_mbox);
    // A SET still waiting on its owner fails as soon as the queue is gone; let the receive
    // thread send that answer before the process ends, so the master agent is not left waiting.
    subagent_wait_idle(2000);
    log_printf(stdout, "[vxastorpeer] Done.\n\n");
    std::exit(1);
}
