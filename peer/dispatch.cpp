/*
 * Turns mail taken from the peer's mailboxes into calls on its handlers. read_mail gets one
 * message from receive_peer_mail and passes it to dispatch, whose result tells the caller to go
 * on, stop or treat the mail as a reply. take_queued_mail goes round that path: it reads the main
 * mailbox itself and hands only traps to its callback.
 */
#include "peer/dispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "common/mailitem.h"
#include "common/nipc.h"
#include "common/obj.h"
#include "peer/agentlist.h"
#include "peer/deadline.h"
#include "peer/mailbox.h"
#include "peer/progname.h"
#include "peer/traps.h"

namespace {

// MAIL_DEBUG flips this; only the main loop dispatches it.
bool debug_on = false;

// Reads cmd without a length test because receive_peer_mail drops mail shorter than the header,
// before deferring it too.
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
        // Agents are told first, since the 1 returned next is the same result as for a stop.
        notify_agents(MAIL_RECONNECT);
        return 1;
    case MAIL_TRAP:
        handle_trap_message(buffer, length);
        return 0;
    case MAIL_DUMP_OBJ:
        if (const char* name = mail_text_payload(buffer, length)) dump_object(name);
        else
            log_printf(stderr, "%s: MAIL_DUMP_OBJ without a terminated path (%d bytes), ignored\n", PEER_PROGNAME,
                       length);
        return 0;
    default:
        log_printf(stderr, "%s: Unknown mail command: %d  (PEER3006)\n", PEER_PROGNAME, h->cmd);
        return -1;
    }
}

}  // namespace

int read_mail(uint8_t expect, int32_t mailbox, int32_t key) { return read_mail(expect, mailbox, key, -1); }

int read_mail(uint8_t expect, int32_t mailbox, int32_t key, int32_t from_mbox) {
    alignas(8) uint8_t buffer[MAIL_MAX];
    int length = receive_peer_mail(expect, mailbox, key, from_mbox, buffer);
    // Zero means a timeout or a stop request, negative a failed receive; neither leaves a message
    // to dispatch.
    if (length <= 0) return length;
    return dispatch(buffer, length);
}

int take_queued_mail(int qid, const timespec& give_up, const std::function<void(const uint8_t*, int)>& trap) {
    alignas(8) uint8_t buffer[MAIL_MAX];
    int traps = 0;
    while (!deadline_passed(give_up)) {
        int n = nipc_recv_from(qid, PEER_MAIN_MBOX, buffer, MAIL_MAX, 1);
        // The oversized message is already off the queue, so the loop goes on to the next one.
        if (n < 0 && errno == E2BIG) continue;
        if (n <= 0) break;
        // The length test must come first: a shorter message would leave cmd partly unwritten.
        if (n < MAIL_HDR_SIZE || reinterpret_cast<const mail_hdr*>(buffer)->cmd != MAIL_TRAP) continue;
        trap(buffer, n);
        ++traps;
    }
    return traps;
}

void handle_trap_message(const uint8_t* message, int length) {
    handle_trap_mail(reinterpret_cast<const mail_item*>(message + MAIL_HDR_SIZE), length - MAIL_HDR_SIZE);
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
    // read_obj's result belongs to this function, so it is freed once printed.
    std::free(object);
    return 0;
}
