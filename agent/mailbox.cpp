/*
 * Keeps the peer queue id and the registered flag in step and moves mail through them. A failed
 * open goes through drop_registration, so it also ends a registration that was still marked. Sends
 * are bounded by a deadline, while receives end at a signal.
 */
#include "agent/mailbox.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/signals.h"
#include "agent/state.h"
#include "common/log.h"
#include "common/waketimer.h"

uint8_t registered = 0;

bool peer_reachable() { return registered && peer_mbox >= 0; }

int open_peer_queue() {
    peer_mbox = nipc_open_mbox(NIPC_MBOX_NAME);
    if (peer_mbox >= 0) return 0;
    drop_registration();
    return -1;
}

void mark_registered() { registered = 1; }

void drop_registration() {
    peer_mbox = -1;
    registered = 0;
}

int send_mail_msg(int32_t qid, int32_t cmd, void* message, int length, int32_t seq, int32_t dest) {
    mail_hdr h{dest, qid, own_mbox, seq, cmd};
    // The header overwrites the start of message, so callers put their payload behind it.
    memcpy(message, &h, sizeof h);
    if (nipc_send_until(qid, message, length, deadline_after(AGENT_SEND_SECONDS)) >= 0) return 0;
    if (errno == EAGAIN)
        log_printf(stderr, "%s: mail %d to mailbox %d not sent: the queue stayed full for %d seconds\n", progname, cmd,
                   dest, AGENT_SEND_SECONDS);
    return -1;
}

int receive_mail(void* buffer, int size, uint32_t since) {
    int n = wait_mail(own_mbox, buffer, size, since);
    if (n >= 0) return n;
    // Saved first, since logging may change errno.
    int err = errno;
    if (err == E2BIG) return MAIL_DISCARDED;
    log_printf(stderr, "%s: Receive failed: %s  (PEER3004)\n", progname, nipc_strerror(err));
    return -1;
}
