/*
 * Receives and dispatches the process's mail, sends messages with an optional wait for the reply,
 * and runs a SET in two phases on top of that. write_mail numbers each message and read_mail
 * matches the reply by that number; other mail that arrives during the wait goes to a deferred
 * list, which ordinary receives empty before they ask the queue. set_request has the agent check a
 * value and keeps the message, and commit_set_requests must follow to commit or drop what was
 * kept. A mutex guards the deferred list and the numbering.
 */
#include "peer/router.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/log.h"
#include "common/mailitem.h"
#include "common/nipc.h"
#include "common/queue.h"
#include "peer/mibget.h"
#include "peer/peer.h"
#include "peer/traps.h"

namespace {

// Guards the deferred-mail list and the drawing of sequence numbers, which both the main
// thread and the receive thread use. Signal handlers never take it.
std::mutex mail_lock;

// The node and its copy are separate allocations; take_deferred frees both.
struct deferred_mail {
    uint8_t* copy;
    int length;
    deferred_mail* next;
};

// Plain pointers, not containers: the process may exit while the receive thread still runs,
// so nothing here has a destructor that could pull the list from under it.
deferred_mail* deferred_head = nullptr;
// Null exactly when deferred_head is null. Both ends and the total change together under
// mail_lock.
deferred_mail* deferred_tail = nullptr;
int deferred_total = 0;

// SETs that passed their check and wait for their commit; only the receive thread uses it.
queue pending_sets = nullptr;

// Never null: set_mib_obj_lookup puts get_mib_obj back when it is given a null pointer.
mib_obj_lookup obj_lookup = get_mib_obj;

// MAIL_DEBUG flips this; only the main loop dispatches it.
bool debug_on = false;

int32_t draw_seq() {
    std::lock_guard g(mail_lock);
    return nipc_next_seq();
}

// Copies the message because the caller reuses its buffer for the next receive. Both allocations
// are made and checked before the lock is taken, so a failure leaves the list untouched and loses
// only this message.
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
    // Held until the function returns, so wake_main_receive runs under it and must not take
    // mail_lock itself.
    std::lock_guard g(mail_lock);
    if (deferred_tail)
        deferred_tail->next = node;
    else
        deferred_head = node;
    deferred_tail = node;
    ++deferred_total;
    // The main loop takes deferred mail before anything new; tell it there is some.
    wake_main_receive();
}

// Moves the oldest deferred message into buffer; its length, or 0 when there is none.
int take_deferred(uint8_t* buffer) {
    deferred_mail* node;
    {
        // The lock covers only the unlinking; once off the list, the node belongs to this thread
        // and can be copied and freed without it.
        std::lock_guard g(mail_lock);
        node = deferred_head;
        if (!node) return 0;
        deferred_head = node->next;
        // Without this, the next defer_mail would append to a node that has been freed.
        if (!deferred_head) deferred_tail = nullptr;
        --deferred_total;
    }
    int length = node->length;
    // buffer needs room for MAIL_MAX bytes; no stored message is longer, since read_mail received
    // each one into a buffer of that size.
    std::memcpy(buffer, node->copy, static_cast<size_t>(length));
    std::free(node->copy);
    std::free(node);
    return length;
}

// For a request with number 41 sent to mailbox 7, only an OK or ERROR with number 41 from mailbox
// 7 counts; a late answer to number 40 does not. A key of 0 matches nothing.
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
        // An E2BIG failure has also taken a message off the queue, so draining goes on. An empty
        // queue or any other error ends it.
        if (n > 0 || (n < 0 && errno == E2BIG)) continue;
        break;
    }
}

// The result becomes read_mail's own: 1 for a stop or a reconnect, 0 for mail handled here, the
// command itself for a reply, and -1 for an unknown command.
int dispatch(uint8_t* buffer, int length) {
    auto* h = reinterpret_cast<mail_hdr*>(buffer);
    switch (h->cmd) {
    case MAIL_PEER_STOP:
        return 1;
    case MAIL_CONNECT:
        do_connect(h, length);
        return 0;
    case MAIL_DISCONNECT:
        do_disconnect(h, length);
        return 0;
    case MAIL_DEBUG:
        debug_on = !debug_on;
        log_printf(stderr, "read_mail: received DEBUG %s\n", debug_on ? "on" : "off");
        std::fflush(stderr);
        return 0;
    case MAIL_OK:
    case MAIL_ERROR:
        return h->cmd;
    case MAIL_RECONNECT:
        // Ends with the same result as MAIL_PEER_STOP, but the agents are told first.
        notify_agents(MAIL_RECONNECT);
        return 1;
    case MAIL_TRAP:
        // read_mail has checked only that the header is complete, so the length passed on can be
        // as small as 0.
        handle_trap_mail(reinterpret_cast<const mail_item*>(buffer + MAIL_HDR_SIZE), length - MAIL_HDR_SIZE);
        return 0;
    case MAIL_DUMP_OBJ:
        if (const char* name = mail_text_payload(buffer, length))
            dump_object(name);
        else
            log_printf(stderr, "%s: MAIL_DUMP_OBJ without a terminated path (%d bytes), ignored\n",
                       PEER_PROGNAME, length);
        return 0;
    default:
        log_printf(stderr, "%s: Unknown mail command: %d  (PEER3006)\n", PEER_PROGNAME, h->cmd);
        return -1;
    }
}

}  // namespace

const char* mail_text_payload(const void* message, int length) {
    if (!message || length <= MAIL_HDR_SIZE) return nullptr;
    const char* text = static_cast<const char*>(message) + MAIL_HDR_SIZE;
    // Searches only the received bytes, so that a reader of the text cannot run past the message.
    // With the 20-byte header, a 24-byte message passes if one of its last four bytes is NUL.
    if (!std::memchr(text, '\0', static_cast<size_t>(length - MAIL_HDR_SIZE))) return nullptr;
    return text;
}

int read_peer_conf() { return read_vxa_conf(VXA_CONF_PATH); }

int deferred_mail_count() {
    std::lock_guard g(mail_lock);
    return deferred_total;
}

void set_mib_obj_lookup(mib_obj_lookup lookup) { obj_lookup = lookup ? lookup : get_mib_obj; }

int read_mail(uint8_t expect, int32_t mailbox, int32_t key) { return read_mail(expect, mailbox, key, -1); }

int read_mail(uint8_t expect, int32_t mailbox, int32_t key, int32_t from_mbox) {
    const bool reply_wait = expect == MAIL_OK;
    const bool main_box = mailbox == -1;
    const int32_t type = main_box ? PEER_MAIN_MBOX : mailbox;
    alignas(8) uint8_t buffer[MAIL_MAX];

    // A reply wait does not look at the deferred list: it would keep taking back the mail it has
    // just put there.
    int length = reply_wait ? 0 : take_deferred(buffer);
    if (length == 0) {
        const timespec deadline = deadline_after(MAIL_WAIT_SECONDS);
        // Without this thread's own timer the wait polls instead of blocking, so it still ends.
        const bool timed = thread_deadline_arm(deadline) == 0;
        // The window opens before the first look at the stop request and the deferred list. The
        // loop is left only by break, so the window and the timer are undone on every path.
        if (main_box) main_receive_window(true);
        int result = 0;
        for (;;) {
            if (main_box && peer_stop_requested()) break;
            // Mail deferred while this receive waited comes before anything new.
            if (!reply_wait && (length = take_deferred(buffer)) > 0) break;
            if (deadline_passed(deadline)) break;
            int n = nipc_recv(type, buffer, MAIL_MAX, timed ? 0 : 1);
            // Nothing arrived, so the stop request, the list and the deadline are tested again.
            // When polling, the 20 ms pause makes about 500 rounds in 10 seconds instead of a busy
            // loop.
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
                // Kept for a later ordinary receive. The deadline was fixed before the loop, so a
                // stream of other mail does not prolong the wait.
                defer_mail(buffer, n);
                continue;
            }
            length = n;
            break;
        }
        if (main_box) main_receive_window(false);
        thread_deadline_disarm();
        // No message to dispatch: 0 after a quiet wait or a stop request, -1 after a failed
        // receive. A caller that must tell the first two apart has to ask peer_stop_requested.
        if (length == 0) return result;
    }
    return dispatch(buffer, length);
}

// Writes the header into the caller's buffer, so the same block can be sent again later. With
// wait, 0 means that MAIL_OK came back. A result of -1 does not prove that nothing was sent: it
// also stands for a MAIL_ERROR reply, a timeout or a failed change of the signal mask.
int write_mail(int32_t dest_mbox, int32_t command, void* message, int length, uint8_t wait,
               int32_t reply_mbox) {
    if (!message || length < MAIL_HDR_SIZE || length > MAIL_MAX) return -1;
    auto* h = static_cast<mail_hdr*>(message);
    h->mtype = dest_mbox;
    h->cmd = command;
    h->qid = peer_mbox;
    h->from_mbox = reply_mbox;
    // A new number for each send, so a late reply to an earlier send of the same block is not
    // taken for this one's.
    h->seq = draw_seq();
    if (nipc_send(peer_mbox, message, length) < 0) return -1;
    if (!wait) return 0;

    // SIGALRM is unblocked for the length of the wait and in this thread only; the old mask
    // returns whether or not a reply came.
    sigset_t alarm_only, old_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    if (pthread_sigmask(SIG_UNBLOCK, &alarm_only, &old_mask) != 0) {
        log_printf(stderr, "shutdown_t_main: pthread_sigmask (SIG_UNBLOCK) call failed.\n");
        return -1;
    }
    const bool ok = read_mail(MAIL_OK, reply_mbox, h->seq, dest_mbox) == MAIL_OK;
    // Never drain a mailbox the peer itself reads.
    if (!ok && dest_mbox > PEER_MAIN_MBOX && dest_mbox != reply_mbox) drain_mailbox(dest_mbox);
    if (pthread_sigmask(SIG_SETMASK, &old_mask, nullptr) != 0) {
        log_printf(stderr, "shutdown_t_main: pthread_sigmask (SIG_SETMASK) call failed.\n");
        return -1;
    }
    return ok ? 0 : -1;
}

int dump_object(const char* name) {
    if (!name) return -1;
    reg_obj* object = read_obj(name);
    if (!object) {
        std::fprintf(stdout, "Can't find object: %s\n", name);
        std::fflush(stdout);
        return -1;
    }
    dump_obj(stdout, object, 1);
    std::free(object);
    return 0;
}

uint8_t* build_set_message(const reg_obj* object, int attr_index, int32_t integer, uint8_t* data,
                           int data_len, int16_t* value_type, int* length) {
    if (!object || !value_type || !length) return nullptr;
    if (attr_index < 0 || attr_index >= object->attr_count) {
        log_printf(stderr, "set_request: attribute %d out of range for %.*s\n", attr_index, OBJ_NAME_LEN,
                   object->name);
        return nullptr;
    }
    const obj_attr* attr = &obj_attrs(object)[attr_index];
    // A disabled or read-only attribute is refused without a log line.
    if (!attr->enabled || attr->access == ACCESS_RD) return nullptr;

    int16_t type;
    switch (attr->type) {
    case UNSIGNED_TYPE: type = NVX_COUNTER_TYPE; break;
    case SIGNED_TYPE: type = NVX_INTEGER_TYPE; break;
    case STRING_TYPE:
    case RAW_TYPE: type = NVX_OCTET_PRIM_TYPE; break;
    case OID_TYPE: type = NVX_OBJECT_ID_TYPE; break;
    case IPADDR_TYPE: type = NVX_IP_ADDR_PRIM_TYPE; break;
    default:
        log_printf(stderr, "Unrecognized info->type: %d\n", attr->type);
        return nullptr;
    }

    // An integer attribute carries the request's 32-bit integer, whatever data length came
    // with it; every other type carries the request's data bytes.
    const bool integer_type = attr->type == UNSIGNED_TYPE || attr->type == SIGNED_TYPE;
    uint8_t integer_bytes[4];
    const uint8_t* source;
    int value_len;
    if (integer_type) {
        std::memcpy(integer_bytes, &integer, sizeof integer_bytes);
        source = integer_bytes;
        value_len = static_cast<int>(sizeof integer_bytes);
    } else {
        if (data_len < 0 || (data_len > 0 && !data)) {
            log_printf(stderr, "set_request: bad value length %d\n", data_len);
            return nullptr;
        }
        source = data;
        value_len = data_len;
    }
    // A 40-byte string for an attribute with a max_size of 32 is cut to 32 bytes, the last of
    // which becomes NUL, leaving 31 characters. The NUL is written into the caller's data.
    if (value_len > attr->max_size) {
        value_len = attr->max_size;
        // The string keeps its terminator inside the attribute's room.
        if (attr->type == STRING_TYPE && value_len > 0) data[value_len - 1] = 0;
    }
    const int total = value_len + SET_MSG_EXTRA;
    if (total > MAIL_MAX) {
        log_printf(stderr, "set_request: value of %d bytes does not fit a mail\n", value_len);
        return nullptr;
    }

    // The zeros matter: the name is copied without its NUL and the value without a terminator, and
    // both rely on the cleared bytes behind them. The header space stays empty until write_mail
    // fills it.
    auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), 1));
    if (!block) return nullptr;
    auto* item = reinterpret_cast<mail_item*>(block + MAIL_HDR_SIZE);
    item->owner = object->owner_mbox;
    std::memcpy(item->name, object->name, strnlen(object->name, OBJ_NAME_LEN - 1));
    item->op = SET_CHECK;
    // Stored in the message so that commit_set_requests can send the block again without keeping
    // its length elsewhere.
    item->msg_len = total;
    item->attr = attr_index;
    item->value_len = value_len;
    if (value_len > 0) std::memcpy(block + MAIL_HDR_SIZE + MAIL_ITEM_HEAD, source, static_cast<size_t>(value_len));
    *value_type = type;
    *length = total;
    return block;
}

int set_request(const oid* request, int32_t integer, uint8_t* data, int data_len, int16_t* value_type) {
    reg_obj* object = nullptr;
    int attr_index = -1;
    if (obj_lookup(request, &object, &attr_index) != 0 || !object) {
        // Covers a lookup that fails after it has set object; freeing a null pointer does nothing.
        std::free(object);
        return -1;
    }
    // Copied out because object is freed before the message is sent.
    const int32_t owner = object->owner_mbox;
    // A SET to the peer's own mailboxes would be taken as mail to the peer itself.
    if (owner <= PEER_MAIN_MBOX || owner == my_pid) {
        log_printf(stderr, "set_request: %.*s has no agent mailbox (%d), refused\n", OBJ_NAME_LEN, object->name,
                   owner);
        std::free(object);
        return -1;
    }
    int length = 0;
    uint8_t* block = build_set_message(object, attr_index, integer, data, data_len, value_type, &length);
    std::free(object);
    if (!block) return -1;
    // The agent has to accept the check before the block becomes pending, so a refused or
    // unanswered SET leaves nothing to commit.
    if (write_mail(owner, MAIL_SET, block, length, 1, my_pid) != 0) {
        std::free(block);
        return -1;
    }
    // From here on the queue owns the block, and commit_set_requests frees it.
    if (!queue_insert(&pending_sets, block, QUEUE_TAIL)) {
        std::free(block);
        return -1;
    }
    return 0;
}

// Takes the blocks in the order of their checks and reuses each for its commit, changing only the
// operation before write_mail renews the header. Each commit waits for its own reply, so three
// pending SETs to a silent agent can take about 30 seconds. A block is freed whether or not its
// commit was answered, and the result is 0 either way.
int commit_set_requests(uint8_t discard) {
    while (void* data = queue_remove(&pending_sets, QUEUE_HEAD)) {
        auto* block = static_cast<uint8_t*>(data);
        if (!discard) {
            auto* item = reinterpret_cast<mail_item*>(block + MAIL_HDR_SIZE);
            item->op = SET_COMMIT;
            write_mail(item->owner, MAIL_SET, block, item->msg_len, 1, my_pid);
        }
        std::free(block);
    }
    return 0;
}
