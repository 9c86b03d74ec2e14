#include "peer/mailbox.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/log.h"
#include "common/nipc.h"
#include "peer/deadline.h"
#include "peer/progname.h"

namespace {

// Guards the deferred-mail list and the drawing of sequence numbers, which both the main
// thread and the receive thread use. Signal handlers never take it.
std::mutex mail_lock;

struct deferred_mail {
    uint8_t* copy;
    int length;
    deferred_mail* next;
};

// Plain pointers, not containers: the process may exit while the receive thread still runs,
// so nothing here has a destructor that could pull the list from under it.
deferred_mail* deferred_head = nullptr;
deferred_mail* deferred_tail = nullptr;
int deferred_total = 0;

int32_t draw_seq() {
    std::lock_guard g(mail_lock);
    return nipc_next_seq();
}

void defer_mail(const uint8_t* message, int length) {
    auto* node = static_cast<deferred_mail*>(std::malloc(sizeof(deferred_mail)));
    auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!node || !copy) {
        std::free(node);
        std::free(copy);
        log_printf(stderr, "%s: out of memory, mail %d dropped\n", PEER_PROGNAME,
                   reinterpret_cast<const mail_hdr*>(message)->cmd);
        return;
    }
    std::memcpy(copy, message, static_cast<size_t>(length));
    *node = {copy, length, nullptr};
    std::lock_guard g(mail_lock);
    if (deferred_tail) deferred_tail->next = node;
    else deferred_head = node;
    deferred_tail = node;
    ++deferred_total;
    // The main loop takes deferred mail before anything new; tell it there is some.
    wake_main_receive();
}

// Moves the oldest deferred message into buffer; its length, or 0 when there is none.
int take_deferred(uint8_t* buffer) {
    deferred_mail* node;
    {
        std::lock_guard g(mail_lock);
        node = deferred_head;
        if (!node) return 0;
        deferred_head = node->next;
        if (!deferred_head) deferred_tail = nullptr;
        --deferred_total;
    }
    int length = node->length;
    std::memcpy(buffer, node->copy, static_cast<size_t>(length));
    std::free(node->copy);
    std::free(node);
    return length;
}

bool is_awaited_reply(const mail_hdr* h, int32_t key, int32_t from_mbox) {
    if (h->cmd != MAIL_OK && h->cmd != MAIL_ERROR) return false;
    if (key == 0 || h->seq != key) return false;
    return from_mbox < 0 || h->from_mbox == from_mbox;
}

// Takes back whatever is still queued for an agent after a failed SET: the request it has not
// read must not be applied later.
void drain_mailbox(int32_t mbox) {
    alignas(8) uint8_t scratch[MAIL_MAX];
    for (;;) {
        int n = nipc_recv(mbox, scratch, MAIL_MAX, 1);
        if (n > 0 || (n < 0 && errno == E2BIG)) continue;
        break;
    }
}

}  // namespace

const char* mail_text_payload(const void* message, int length) {
    if (!message || length <= MAIL_HDR_SIZE) return nullptr;
    const char* text = static_cast<const char*>(message) + MAIL_HDR_SIZE;
    if (!std::memchr(text, '\0', static_cast<size_t>(length - MAIL_HDR_SIZE))) return nullptr;
    return text;
}

int deferred_mail_count() {
    std::lock_guard g(mail_lock);
    return deferred_total;
}

int receive_peer_mail(uint8_t expect, int32_t mailbox, int32_t key, int32_t from_mbox, uint8_t* buffer) {
    const bool reply_wait = expect == MAIL_OK;
    const bool main_box = mailbox == -1;
    const int32_t type = main_box ? PEER_MAIN_MBOX : mailbox;

    int length = reply_wait ? 0 : take_deferred(buffer);
    if (length == 0) {
        const timespec deadline = deadline_after(MAIL_WAIT_SECONDS);
        // Without this thread's own timer the wait polls instead of blocking, so it still ends.
        const bool timed = thread_deadline_arm(deadline) == 0;
        if (main_box) main_receive_window(true);
        int result = 0;
        for (;;) {
            if (main_box && peer_stop_requested()) break;
            // Mail deferred while this receive waited comes before anything new.
            if (!reply_wait && (length = take_deferred(buffer)) > 0) break;
            if (deadline_passed(deadline)) break;
            int n = nipc_recv(type, buffer, MAIL_MAX, timed ? 0 : 1);
            if (n == 0) {
                if (!timed) {
                    const timespec step{0, 20 * 1000 * 1000};
                    nanosleep(&step, nullptr);
                }
                continue;
            }
            if (n < 0) {
                if (errno == E2BIG) continue;  // the layer has taken it off the queue and said so
                log_printf(stderr, "%s: Receive failed: %s  (PEER3004)\n", PEER_PROGNAME, nipc_strerror(errno));
                result = -1;
                break;
            }
            if (n < MAIL_HDR_SIZE) {
                log_printf(stderr, "%s: short mail of %d bytes dropped\n", PEER_PROGNAME, n);
                continue;
            }
            if (reply_wait && !is_awaited_reply(reinterpret_cast<const mail_hdr*>(buffer), key, from_mbox)) {
                defer_mail(buffer, n);
                continue;
            }
            length = n;
            break;
        }
        if (main_box) main_receive_window(false);
        thread_deadline_disarm();
        if (length == 0) return result;
    }
    return length;
}

namespace {

mail_hdr* fill_header(int32_t dest_mbox, int32_t command, void* message, int length, int32_t reply_mbox) {
    if (!message || length < MAIL_HDR_SIZE || length > MAIL_MAX) return nullptr;
    auto* h = static_cast<mail_hdr*>(message);
    h->mtype = dest_mbox;
    h->cmd = command;
    h->qid = peer_mbox;
    h->from_mbox = reply_mbox;
    h->seq = draw_seq();
    return h;
}

}  // namespace

const char* send_failure_text(int err) { return err == EAGAIN ? "the queue stayed full" : nipc_strerror(err); }

int send_mail_until(int32_t dest_mbox, int32_t command, void* message, int length, int32_t reply_mbox,
                    const timespec& give_up) {
    if (!fill_header(dest_mbox, command, message, length, reply_mbox)) return -1;
    return nipc_send_until(peer_mbox, message, length, give_up) < 0 ? -1 : 0;
}

int write_mail(int32_t dest_mbox, int32_t command, void* message, int length, uint8_t wait, int32_t reply_mbox) {
    return write_mail_reply(dest_mbox, command, message, length, wait, reply_mbox) == 0 ? 0 : -1;
}

int write_mail_reply(int32_t dest_mbox, int32_t command, void* message, int length, uint8_t wait,
                     int32_t reply_mbox) {
    mail_hdr* h = fill_header(dest_mbox, command, message, length, reply_mbox);
    if (!h) return -1;
    // A queue that stays full must not hold this thread: the mail that would empty it may be
    // waiting for this very thread to read it.
    if (nipc_send_until(peer_mbox, message, length, deadline_after(MAIL_WAIT_SECONDS)) < 0) {
        log_printf(stderr, "%s: mail %d to mailbox %d not sent: %s\n", PEER_PROGNAME, command, dest_mbox,
                   send_failure_text(errno));
        return -1;
    }
    if (!wait) return 0;

    sigset_t alarm_only, old_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    if (pthread_sigmask(SIG_UNBLOCK, &alarm_only, &old_mask) != 0) {
        log_printf(stderr, "shutdown_t_main: pthread_sigmask (SIG_UNBLOCK) call failed.\n");
        return -1;
    }
    alignas(8) uint8_t reply[MAIL_MAX];
    const bool answered = receive_peer_mail(MAIL_OK, reply_mbox, h->seq, dest_mbox, reply) > 0;
    const int32_t answer = answered ? reinterpret_cast<const mail_hdr*>(reply)->cmd : 0;
    const bool ok = answer == MAIL_OK;
    // Never drain a mailbox the peer itself reads.
    if (!ok && dest_mbox > PEER_MAIN_MBOX && dest_mbox != reply_mbox) drain_mailbox(dest_mbox);
    if (pthread_sigmask(SIG_SETMASK, &old_mask, nullptr) != 0) {
        log_printf(stderr, "shutdown_t_main: pthread_sigmask (SIG_SETMASK) call failed.\n");
        return -1;
    }
    return ok ? 0 : (answer == MAIL_ERROR ? MAIL_ERROR : -1);
}
