// The peer manager's side of the mailbox: sending mail with a reply wait, receiving on the main
// mailbox or a reply mailbox, and the deferred-mail list that holds what a reply wait took but
// did not await, for the main loop. Both the main thread and the receive thread use it.
#pragma once

#include <cstdint>
#include <ctime>

// How long a reply wait and a quiet main-mailbox receive last.
constexpr int MAIL_WAIT_SECONDS = 10;
// How long an answer or a notice to an agent waits for room in a full queue before it is given
// up: the receive thread must get back to its mail, which may be what empties the queue.
constexpr int MAIL_SEND_SECONDS = 2;

// Takes one message into buffer (MAIL_MAX bytes). With expect MAIL_OK it is a reply wait on
// mailbox for the MAIL_OK or MAIL_ERROR with sequence number key from from_mbox (-1: any
// sender); any other message meanwhile is deferred. Else (mailbox -1) it is the main mailbox's
// next message, deferred mail first, cut short by a stop request. At most MAIL_WAIT_SECONDS.
// The message's length, 0 when none came, -1 after a failed receive.
int receive_peer_mail(uint8_t expect, int32_t mailbox, int32_t key, int32_t from_mbox, uint8_t* buffer);
// Fills the 20-byte header of message itself, sends length bytes (waiting up to 10 seconds for
// room in a full queue) and, with wait, waits up to 10 seconds for the reply with the message's
// sequence number on reply_mbox.
int write_mail(int32_t dest_mbox, int32_t command, void* message, int length, uint8_t wait, int32_t reply_mbox);
// A send's failure (its errno) for a log line: a full queue given up, or the error's text.
const char* send_failure_text(int err);
// As write_mail without the reply wait, but never blocking past give_up (CLOCK_MONOTONIC), as
// nipc_send_until sends: -1 with errno EAGAIN once it has passed.
int send_mail_until(int32_t dest_mbox, int32_t command, void* message, int length, int32_t reply_mbox,
                    const timespec& give_up);
// The same, telling the failures apart: 0 for MAIL_OK (or sent, without wait), MAIL_ERROR when
// the destination refused, -1 when the send failed or no reply came.
int write_mail_reply(int32_t dest_mbox, int32_t command, void* message, int length, uint8_t wait,
                     int32_t reply_mbox);

// Messages waiting on the deferred-mail list.
int deferred_mail_count();

// The NUL-terminated text that follows the header of a received message of length bytes, or
// nullptr when the message has no payload or its text is not terminated inside it.
const char* mail_text_payload(const void* message, int length);
