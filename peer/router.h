// The peer manager's mail exchange: the main mailbox's dispatch, sending with a reply wait and
// the deferred-mail list, object dumps, and the two phases of the SET relay.
#pragma once

#include <cstdint>

#include "common/mibvalue.h"
#include "common/obj.h"

// The main loop calls read_mail(0, -1, 0); a reply wait calls read_mail(MAIL_OK, mailbox, seq).
// Returns -1, 0, 1, MAIL_OK or MAIL_ERROR.
int read_mail(uint8_t expect, int32_t mailbox, int32_t key);
// A reply wait that also names the mailbox the request went to: only a reply sent from there
// counts (from_mbox -1 accepts any sender).
int read_mail(uint8_t expect, int32_t mailbox, int32_t key, int32_t from_mbox);
// Fills the 20-byte header of message itself, sends length bytes and, with wait, waits up to
// 10 seconds for the reply with the message's sequence number on reply_mbox.
int write_mail(int32_t dest_mbox, int32_t command, void* message, int length, uint8_t wait,
               int32_t reply_mbox);
int dump_object(const char* name);
// The check phase of a SET (receive thread). data may be cut in place to the attribute's room.
// On success *value_type holds the mib_value type of the attribute's object-file type.
int set_request(const oid* request, int32_t integer, uint8_t* data, int data_len, int16_t* value_type);
// The commit phase: 0 commits every pending SET, any other value drops them.
int commit_set_requests(uint8_t discard);

// How long a reply wait and a quiet main-mailbox receive last.
constexpr int MAIL_WAIT_SECONDS = 10;

// Builds the MAIL_SET message (header space, item, value, terminator) for attribute attr_index
// of object with operation SET_CHECK; nullptr when the attribute cannot be set that way. data
// may be cut in place as set_request says. *value_type and *length describe the result; the
// caller frees the block.
uint8_t* build_set_message(const reg_obj* object, int attr_index, int32_t integer, uint8_t* data,
                           int data_len, int16_t* value_type, int* length);

// The lookup that resolves a SET's OID; get_mib_obj unless replaced (a test's own seam).
using mib_obj_lookup = int (*)(const oid* request, reg_obj** object, int* attr_index);
void set_mib_obj_lookup(mib_obj_lookup lookup);

// Messages waiting on the deferred-mail list.
int deferred_mail_count();

// The NUL-terminated text that follows the header of a received message of length bytes, or
// nullptr when the message has no payload or its text is not terminated inside it.
const char* mail_text_payload(const void* message, int length);

// Reads the trapemail lines of vxa.conf for the trap fan-out.
int read_peer_conf();
