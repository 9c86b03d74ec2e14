// Registration with the peer manager with back-off, the mail the agent answers and the SET it
// applies to one attribute of one of its objects.
#pragma once

#include <cstdint>

#include "agent/mailbox.h"
#include "common/mailitem.h"

// Back-off between registration attempts: after each failed attempt one more main-loop pass
// is skipped, up to 900 / poll period passes.
struct backoff_state {
    uint32_t skip_count = 0;
    uint32_t skip_limit = 0;
};
constexpr uint32_t BACKOFF_SECONDS = 900;
// True when this pass makes an attempt (and the state moves on as for an attempt).
bool backoff_due(backoff_state& b, uint32_t poll_seconds);

// 0 when registered now, -1 otherwise (including a pass the back-off skips). The pending
// traps are the caller's to send next.
int connect_to_peer();
// MAIL_CONNECT and the wait for its answer; 0 only for MAIL_OK.
int register_with_peer();
// MAIL_DISCONNECT, not waiting: the send's result.
int unregister_from_peer();
// One blocking receive on the own mailbox and its dispatch; the wait also ends when the
// signal count moves past since. Nonzero makes the main loop drop the registration.
int agent_read_mail(uint32_t since);

// What one received message asks for: the reply command (0 for none) and the result the
// main loop sees. Every length and name is checked against the message before use; a bad
// message is logged and changes nothing.
struct mail_action {
    int32_t reply = 0;
    int result = 0;
};
mail_action dispatch_mail(const uint8_t* message, int length);
// Applies one SET item whose value (value_len bytes) follows it in the same message; the
// caller has checked that the value lies inside the message. 0 or -1.
int apply_set_request(const mail_item* item);
