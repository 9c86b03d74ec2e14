// The remote management board: a copy of every agent trap goes to the Remote Kestra Board,
// through the health driver's rkbd device or through a channel of the channel-interface driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "peer/ci.h"

struct snmp_pdu;

constexpr const char* RKB_DEVICE_PATH = "/dev/nvxhealth/rkbd";
constexpr unsigned long RKB_IOCTL_REQUEST = 0x5A00;
constexpr size_t RKB_PACKET_CAPACITY = 4104;
constexpr size_t RKB_PACKET_HEADER = 52;
constexpr size_t RKB_QUERY_REPLY_LEN = 100;
constexpr size_t RKB_BOARD_TYPE_OFFSET = 68;
constexpr size_t RKB_TRAP_REPLY_LEN = 12;
constexpr int RKB_QUERY_TRIES = 5;
// A silent board must not hold the main thread: receive tries of one wait each, and a limit
// on the whole, since the wait value's unit is the driver's.
constexpr int RKB_RECEIVE_TRIES = 100;
constexpr int RKB_RECEIVE_SECONDS = 10;
constexpr uint32_t RKB_WAIT_VALUE = 50000;

// Board classes, process-wide.
enum : int {
    RKB_CLASS_NONE = 0,
    RKB_CLASS_TYPE1 = 3,
    RKB_CLASS_TYPE3 = 4,
    RKB_CLASS_CHANNEL = 5,
};

#pragma pack(push, 1)
struct rkb_packet_hdr {
    uint16_t total_len;
    uint16_t zero1;
    uint16_t command;  // 14: trap
    uint16_t zero2;
    uint32_t generic;
    uint32_t specific;
    uint32_t binding_count;
    uint32_t enterprise_len;
    uint32_t enterprise[7];
};
struct rkb_binding_hdr {
    uint32_t type;
    uint32_t oid_len;
    uint32_t value_len;
};
// The block given with ioctl 0x5A00; the address words are 32-bit, so a real device gets
// buffers below 4 GiB (the hardware seam does that, the block is built there).
struct rkb_request_block {
    uint32_t request_addr;
    uint16_t request_len;
    uint16_t pad1;
    uint32_t reply_addr;
    uint16_t reply_len;
    uint16_t pad2;
};
struct rkb_query {
    uint16_t len;  // 8
    uint16_t zero1;
    uint16_t command;  // 2: board information
    uint16_t zero2;
};
#pragma pack(pop)
static_assert(sizeof(rkb_packet_hdr) == RKB_PACKET_HEADER);
static_assert(offsetof(rkb_packet_hdr, command) == 4 && offsetof(rkb_packet_hdr, generic) == 8);
static_assert(offsetof(rkb_packet_hdr, specific) == 12 && offsetof(rkb_packet_hdr, binding_count) == 16);
static_assert(offsetof(rkb_packet_hdr, enterprise_len) == 20 && offsetof(rkb_packet_hdr, enterprise) == 24);
static_assert(sizeof(rkb_binding_hdr) == 12 && offsetof(rkb_binding_hdr, value_len) == 8);
static_assert(sizeof(rkb_request_block) == 16);
static_assert(offsetof(rkb_request_block, request_len) == 4 && offsetof(rkb_request_block, reply_addr) == 8);
static_assert(offsetof(rkb_request_block, reply_len) == 12);
static_assert(sizeof(rkb_query) == 8 && offsetof(rkb_query, command) == 4);

// Builds the board trap packet from the trap PDU into buf (capacity *len); *len becomes the
// packet's total length. 0, or -1 when the bindings do not fit the buffer.
int rkb_trap_build(int trap_id, const snmp_pdu* pdu, uint8_t* buf, size_t* len);

// Sends the board-information query (retried at once while the device is busy, at most five
// tries). 0 with the 100-byte reply in reply, or the failing request's result.
int rkb_query_board(int dev, std::span<uint8_t, RKB_QUERY_REPLY_LEN> reply);

// Finds the way to the board. *dev is the open rkbd device (a hardware-seam descriptor) or -1;
// *channel is the open channel when the class is RKB_CLASS_CHANNEL. The caller closes both
// (rkb_release).
int DetermineRKBClass(ci_channel** channel, int* dev);
void rkb_release(ci_channel* channel, int dev);

// The last class found (process-wide).
int rkb_board_class();

// The hand-over of one trap to the board: do_snmp_trap calls it once per trap, with the first
// destination's PDU after that destination's session opened and before the PDU is sent.
// Only logs; never changes what happens to the SNMP trap.
void rkb_hand_over(int trap_id, const snmp_pdu* pdu);
