#include "peer/peer.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/log.h"
#include "common/queue.h"
#include "common/registry.h"
#include "peer/mibdefs.h"
#include "peer/router.h"
#include "peer/snmpclient.h"
#include "peer/subagent.h"

namespace {

// The registered agents, in the order of first registration. Only the main thread changes it;
// the lock keeps a reader on another thread safe. Signal handlers never touch it.
queue agent_list = nullptr;
std::mutex agent_lock;

std::atomic<int> shutdown_count{0};

// Set by stop signals and by a thread that asks the peer to stop; read by the main loop.
volatile sig_atomic_t stop_flag = 0;
// While the main thread is inside its receive, a stop request also fires its timer at once,
// which interrupts the receive even when the request came just before it blocked.
volatile sig_atomic_t main_in_receive = 0;
volatile sig_atomic_t main_timer_ready = 0;
timer_t main_timer{};
// Orders another thread's wake against the main thread closing its receive window.
std::mutex window_lock;

constexpr long RETRY_NS = 20L * 1000 * 1000;

void poke_main_receive();

struct thread_timer {
    timer_t id{};
    bool made = false;
    bool failed = false;
    ~thread_timer() {
        if (made) timer_delete(id);
    }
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

thread_timer* timer_of_this_thread() {
    if (!own_timer.made && !own_timer.failed) {
        sigevent sev {};
        sev.sigev_notify = SIGEV_THREAD_ID;
        sev.sigev_signo = SIGALRM;
        sev._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &sev, &own_timer.id) == 0) {
            own_timer.made = true;
        } else {
            own_timer.failed = true;
            log_printf(stderr, "%s: timer_create failed: %s\n", PEER_PROGNAME, std::strerror(errno));
        }
    }
    return own_timer.made ? &own_timer : nullptr;
}

// Runs on the main thread (the others block the stop signals), so it cannot race the main
// thread's own window changes and must not take their lock.
void stop_signal_handler(int) {
    int saved = errno;
    stop_flag = 1;
    poke_main_receive();
    errno = saved;
}

// Sleeps the whole time: the pauses of the shutdown must not be cut short by signals.
void pause_seconds(int seconds) {
    timespec until = deadline_after(seconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The commands the peer starts (trap mail, shell commands) must not inherit its umask 0.
void child_umask() { umask(022); }

// The list keys on names as they are stored: cut to AGENT_NAME_MAX characters.
void name_key(const char* name, char (&key)[AGENT_NAME_MAX + 1]) {
    size_t n = strnlen(name, AGENT_NAME_MAX);
    std::memcpy(key, name, n);
    key[n] = '\0';
}

}  // namespace

// ---- per-thread waits -------------------------------------------------------------------

timespec deadline_after(int seconds) {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += seconds;
    return now;
}

bool deadline_passed(const timespec& deadline) {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

int thread_deadline_arm(const timespec& deadline) {
    ensure_alarm_handler();
    thread_timer* t = timer_of_this_thread();
    if (!t) return -1;
    itimerspec its {};
    its.it_value = deadline;
    its.it_interval = {0, RETRY_NS};
    return timer_settime(t->id, TIMER_ABSTIME, &its, nullptr) == 0 ? 0 : -1;
}

void thread_deadline_disarm() {
    if (!own_timer.made) return;
    itimerspec off {};
    timer_settime(own_timer.id, 0, &off, nullptr);
}

namespace {

// Fires the main thread's timer at once, and then every few milliseconds, while its receive runs.
void poke_main_receive() {
    if (main_in_receive && main_timer_ready) {
        itimerspec soon {};
        soon.it_value = {0, 1000 * 1000};
        soon.it_interval = {0, RETRY_NS};
        timer_settime(main_timer, 0, &soon, nullptr);
    }
}

}  // namespace

void main_receive_window(bool open) {
    if (open) {
        if (thread_timer* t = timer_of_this_thread()) {
            main_timer = t->id;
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

void request_peer_stop() {
    stop_flag = 1;
    wake_main_receive();
}

void wake_main_receive() {
    std::lock_guard g(window_lock);
    poke_main_receive();
}

bool peer_stop_requested() { return stop_flag != 0; }

// The signal only interrupts the blocking call of the thread it was sent to.
void alarm_handler(int) {}

// ---- start-up ---------------------------------------------------------------------------

int set_signals() {
    struct entry {
        int sig;
        void (*handler)(int);
        int flags;
    };
    const entry table[] = {
        {SIGCHLD, SIG_IGN, SA_NOCLDSTOP},
        {SIGALRM, alarm_handler, 0},
        {SIGINT, stop_signal_handler, 0},
        {SIGTERM, stop_signal_handler, 0},
        {SIGHUP, stop_signal_handler, 0},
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
    notify_agents(MAIL_PEER_STOP);
    pause_seconds(1);
    if (peer_mbox >= 0) nipc_delete_mbox(peer_mbox);
    // A SET still waiting on its owner fails as soon as the queue is gone; let the receive
    // thread send that answer before the process ends, so the master agent is not left waiting.
    subagent_wait_idle(2000);
    log_printf(stdout, "[vxastorpeer] Done.\n\n");
    std::exit(1);
}

// ---- the agent list ---------------------------------------------------------------------

int agent_name_cmp(const void* name, const void* entry) {
    return std::strcmp(static_cast<const char*>(name), static_cast<const agent_entry*>(entry)->name) == 0 ? 0 : 1;
}

int32_t agent_mbox(const char* name) {
    if (!name) return -1;
    char key[AGENT_NAME_MAX + 1];
    name_key(name, key);
    std::lock_guard g(agent_lock);
    auto* entry = static_cast<const agent_entry*>(queue_find(&agent_list, key, agent_name_cmp));
    return entry ? entry->mbox : -1;
}

int do_connect(mail_hdr* message, int length) {
    if (!message || length < MAIL_HDR_SIZE) return -1;
    if (message->from_mbox < 0) {
        char mbox[16];
        std::snprintf(mbox, sizeof mbox, "%d", message->from_mbox);
        log_printf(stderr, "%s: do_connect: no available mbox: %s  (PEER4021)\n", PEER_PROGNAME, mbox);
        return -1;
    }
    const char* payload = mail_text_payload(message, length);
    if (!payload) {
        log_printf(stderr, "%s: do_connect: mail from mailbox %d carries no terminated agent name, ignored\n",
                   PEER_PROGNAME, message->from_mbox);
        return -1;
    }
    char name[AGENT_NAME_MAX + 1];
    name_key(payload, name);
    int32_t mbox;
    {
        std::lock_guard g(agent_lock);
        auto* entry = static_cast<agent_entry*>(queue_find(&agent_list, name, agent_name_cmp));
        if (!entry) {
            entry = static_cast<agent_entry*>(std::calloc(1, sizeof(agent_entry)));
            if (!entry) return -1;
            std::memcpy(entry->name, name, sizeof name);
            if (!queue_insert(&agent_list, entry, QUEUE_TAIL)) {
                std::free(entry);
                return -1;
            }
        }
        // A second agent of the same name takes over the entry.
        entry->mbox = message->from_mbox;
        mbox = entry->mbox;
    }
    message->mtype = mbox;
    message->from_mbox = PEER_MAIN_MBOX;
    message->cmd = MAIL_OK;
    if (nipc_send(peer_mbox, message, MAIL_HDR_SIZE) < 0) return -1;
    log_printf(stderr, "[vxastorpeer] Connect agent:     %15s\n", name);
    return 0;
}

int do_disconnect(const mail_hdr* message, int length) {
    const char* payload = mail_text_payload(message, length);
    if (!payload) {
        log_printf(stderr, "%s: do_disconnect: mail carries no terminated agent name, ignored\n", PEER_PROGNAME);
        return 0;
    }
    char name[AGENT_NAME_MAX + 1];
    name_key(payload, name);
    agent_entry* entry;
    int32_t other_holder = -1;  // entries never hold a negative mailbox
    {
        std::lock_guard g(agent_lock);
        entry = static_cast<agent_entry*>(queue_find(&agent_list, name, agent_name_cmp));
        // Only the agent that holds the entry may take it off: an earlier process of the same
        // name, or one that never registered, leaving must not unregister its successor.
        if (entry && entry->mbox != message->from_mbox) {
            other_holder = entry->mbox;
            entry = nullptr;
        } else if (entry) {
            queue_remove_match(&agent_list, name, agent_name_cmp);
        }
    }
    if (other_holder >= 0) {
        log_printf(stderr, "%s: do_disconnect: %s from mailbox %d ignored, registered from mailbox %d\n",
                   PEER_PROGNAME, name, message->from_mbox, other_holder);
    }
    if (entry) {
        log_printf(stderr, "[vxastorpeer] Disconnect agent:  %15s\n", payload);
        std::free(entry);
    }
    return 0;
}

int notify_agents(int32_t command) {
    for (;;) {
        agent_entry* entry;
        {
            std::lock_guard g(agent_lock);
            entry = static_cast<agent_entry*>(queue_remove(&agent_list, QUEUE_HEAD));
        }
        if (!entry) break;
        if (entry->mbox > 0) {
            uint8_t message[MAIL_HDR_SIZE] = {};
            write_mail(entry->mbox, command, message, MAIL_HDR_SIZE, 0, PEER_MAIN_MBOX);
        }
        std::free(entry);
    }
    return 0;
}
