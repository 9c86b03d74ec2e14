// The payload of MAIL_SET and MAIL_TRAP: a 248-byte head laid out like a reg_obj header,
// then (SET) the value bytes and a zero, or (TRAP) the attribute indexes and the text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nipc.h"

#pragma pack(push, 1)
struct mail_item {
    int32_t owner;          // SET: the object's owner mailbox; TRAP: 0
    char path[100];         // zero
    char name[60];          // the object's name, NUL-terminated ("NOOBJNEEDED" for a bare trap)
    int32_t op;             // SET: SET_CHECK or SET_COMMIT; TRAP: the trap id
    int32_t index[15];      // TRAP: the object's index values when attributes are sent
    int32_t index_count;    // TRAP: their count
    int32_t msg_len;        // the length of the whole message, header included
    int32_t attr;           // SET: the attribute index; TRAP: the number of attribute indexes
    int32_t value_len;      // SET: the value length; TRAP: zero
    int32_t reserved;
    // SET: value bytes, a 0; TRAP: int32 indexes[attr], the text, its NUL, 4 zero bytes
};
#pragma pack(pop)
static_assert(sizeof(mail_item) == 248);
static_assert(offsetof(mail_item, name) == 104);
static_assert(offsetof(mail_item, op) == 164);
static_assert(offsetof(mail_item, index) == 168);
static_assert(offsetof(mail_item, index_count) == 228);
static_assert(offsetof(mail_item, msg_len) == 232);
static_assert(offsetof(mail_item, attr) == 236);
static_assert(offsetof(mail_item, value_len) == 240);

constexpr int MAIL_ITEM_HEAD = 248;
// A SET message is value length + 272 bytes; a trap message 273 + 4 n + text length.
constexpr int SET_MSG_EXTRA = MAIL_HDR_SIZE + MAIL_ITEM_HEAD + 4;
constexpr int TRAP_MSG_EXTRA = MAIL_HDR_SIZE + MAIL_ITEM_HEAD + 5;
constexpr const char* TRAP_NO_OBJECT = "NOOBJNEEDED";

// Checked views of a received message (header included) of len bytes; a message that breaks its
// own lengths gets a log line and none.
//
// MAIL_SET: the whole item head, a value inside the message, a terminated name, a known operation.
const mail_item* mail_set_item(const void* message, int len);

struct mail_trap {
    const mail_item* item;
    const uint8_t* attrs;  // attr_count little-endian int32 indexes; read with mail_trap_attr
    int attr_count;
    const char* text;      // NUL-terminated inside the message
};
// MAIL_TRAP: the whole item head, a terminated name, an index count of at most 15, the attribute
// indexes and a terminated text inside the message.
bool mail_trap_parse(const void* message, int len, mail_trap* out);
int32_t mail_trap_attr(const mail_trap& trap, int i);
