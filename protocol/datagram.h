// The 404-byte datagram exchanged with the master agent on 127.0.0.1, and the register
// datagram that shares its size. Integers are 32-bit little-endian (this host's order).
// Both the peer manager and the stand-in master agent build and read these.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SUBAGENT_MSG_SIZE = 404;
constexpr int SUBAGENT_MAX_OID = 30;
constexpr int SUBAGENT_MAX_DATA = 256;
constexpr int SUBAGENT_NAME_LEN = 84;
// Master agent's port when vxa.conf names none; the peer manager listens at base + 3.
constexpr int SUBAGENT_DEFAULT_BASE = 25375;

// Kinds (byte 0).
constexpr uint8_t SUBAGENT_KIND_REGISTER = 1;
constexpr uint8_t SUBAGENT_KIND_UNREGISTER = 2;
constexpr uint8_t SUBAGENT_KIND_RESPONSE = 8;
constexpr uint8_t SUBAGENT_KIND_REQUEST = 0x87;
constexpr uint8_t SUBAGENT_KIND_RESTART = 0x8a;

// Request types (offset 8 of a request).
constexpr int32_t SUBAGENT_REQ_GET = 1;
constexpr int32_t SUBAGENT_REQ_GETNEXT = 2;
constexpr int32_t SUBAGENT_REQ_SET = 13;
constexpr int32_t SUBAGENT_REQ_DISCARD = 14;

// Answer types (offset 400 of a response).
constexpr int32_t SUBAGENT_ANS_ERROR = 0;
constexpr int32_t SUBAGENT_ANS_INTEGER = 1;
constexpr int32_t SUBAGENT_ANS_OCTETS = 2;
constexpr int32_t SUBAGENT_ANS_OID = 3;
constexpr int32_t SUBAGENT_ANS_COUNTER = 6;
constexpr int32_t SUBAGENT_ANS_IPADDR = 7;

#pragma pack(push, 1)
// Request (0x87), response (8), unregister (2) and restart (0x8a). For an unregister the
// request-type word holds the group number.
struct subagent_msg {
    uint8_t kind;
    uint8_t reserved[7];
    int32_t req_type;
    int32_t oid[SUBAGENT_MAX_OID];
    int32_t oid_count;
    int32_t integer;
    uint8_t data[SUBAGENT_MAX_DATA];
    int32_t data_len;
    int32_t value_type;
};

// Register (1).
struct subagent_reg_msg {
    uint8_t kind;
    uint8_t reserved[7];
    char name[SUBAGENT_NAME_LEN];  // NUL-terminated
    int32_t port;                  // the peer manager's own port, host order
    int32_t group;                 // group number under the enterprise root
    int32_t pid;
    uint8_t unused[SUBAGENT_MSG_SIZE - 104];
};
#pragma pack(pop)

static_assert(sizeof(subagent_msg) == SUBAGENT_MSG_SIZE);
static_assert(offsetof(subagent_msg, kind) == 0);
static_assert(offsetof(subagent_msg, req_type) == 8);
static_assert(offsetof(subagent_msg, oid) == 12);
static_assert(offsetof(subagent_msg, oid_count) == 132);
static_assert(offsetof(subagent_msg, integer) == 136);
static_assert(offsetof(subagent_msg, data) == 140);
static_assert(offsetof(subagent_msg, data_len) == 396);
static_assert(offsetof(subagent_msg, value_type) == 400);

static_assert(sizeof(subagent_reg_msg) == SUBAGENT_MSG_SIZE);
static_assert(offsetof(subagent_reg_msg, name) == 8);
static_assert(offsetof(subagent_reg_msg, port) == 92);
static_assert(offsetof(subagent_reg_msg, group) == 96);
static_assert(offsetof(subagent_reg_msg, pid) == 100);

// The datagrams the peer manager sends, built whole (every byte not named is 0).
void build_register_msg(subagent_reg_msg* m, const char* name, int port, int group, int pid);
void build_unregister_msg(subagent_msg* m, int group);
// A response; ids may be null (the error answer). Counts and lengths are stored as given, the
// copies bounded by the datagram's room.
void build_response_msg(subagent_msg* m, const int32_t* ids, int count, int32_t value_type, int32_t integer,
                        const uint8_t* data, int data_len);
