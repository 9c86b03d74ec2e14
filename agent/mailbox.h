// The agent's side of the mailbox: whether it is registered with the peer manager, the mail
// it sends there and receives on its own mailbox, and dropping the registration. The queue
// id itself is peer_mbox (common/nipc.h): held while registered or registering, else -1.
#pragma once

#include <cstdint>

#include "common/nipc.h"

// The agent's mail buffer: one message at a time, the request and then its reply.
constexpr int AGENT_MAIL_SIZE = 2048;

// 1 after a successful registration, 0 again once it is dropped.
extern uint8_t registered;

// True while registered and holding the queue.
bool peer_reachable();
// Takes the peer manager's queue for a registration: 0, or -1 (registration dropped) when
// there is none that root owns with mode 0600.
int open_peer_queue();
// The peer manager accepted the registration.
void mark_registered();
// Forgets the queue and the registration; the next main-loop pass tries again.
void drop_registration();

// How long a send waits for room in a full queue. A peer manager that was killed leaves its
// queue behind, and once that is full a send that waited for room would stop the agent's polls
// until another peer manager starts; a live one empties the queue much sooner than this.
constexpr int AGENT_SEND_SECONDS = 10;

// Fills the message's mail_hdr (destination, queue id, own mailbox, seq, cmd) and sends length
// bytes, waiting for room at most AGENT_SEND_SECONDS. 0, or -1 when the send fails (a full
// queue logged).
int send_mail_msg(int32_t qid, int32_t cmd, void* message, int length, int32_t seq, int32_t dest);

// A receive that took a message too big for the buffer off the queue (logged by the mailbox
// layer; the sender's fault, not a broken queue).
constexpr int MAIL_DISCARDED = -2;
// One receive on the own mailbox that ends at a signal after since: the length, 0 when a
// signal ended the wait, -1 after a failure (logged), MAIL_DISCARDED.
int receive_mail(void* buffer, int size, uint32_t since);
