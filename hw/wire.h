// The byte form of device requests between the seam's emulated backend and vxa-hwsim. Both
// sides build and parse messages only through these layouts; see hw.h for the exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr uint32_t HW_WIRE_REQUEST = 1;
constexpr uint32_t HW_WIRE_VALUE = 2;
constexpr uint32_t HW_WIRE_MAP = 3;
// Sent once by hw_open(), value = the open flags; the reply's result and errno are the open's.
constexpr uint32_t HW_WIRE_OPEN = 4;
// No request block or buffer of any driver comes near this; longer messages are refused.
constexpr uint32_t HW_WIRE_MAX = 1u << 20;

#pragma pack(push, 1)
struct hw_wire_req_hdr {
    uint32_t kind;
    uint64_t code;   // request code, or the map offset
    uint64_t value;  // the value of a value request, or the map length
    uint32_t nbufs;  // buffer 0 is the request block
};
struct hw_wire_buf_desc {
    uint32_t length;
    int32_t parent;        // buffer holding this one's address field (-1 for the block)
    uint32_t addr_offset;  // offset of that 32-bit field in the parent
};
struct hw_wire_reply_hdr {
    int32_t result;
    int32_t err;     // errno when result is -1
    uint32_t nbufs;  // followed by nbufs u32 lengths, then the bytes
};
#pragma pack(pop)
static_assert(sizeof(hw_wire_req_hdr) == 24);
static_assert(offsetof(hw_wire_req_hdr, code) == 4);
static_assert(offsetof(hw_wire_req_hdr, value) == 12);
static_assert(offsetof(hw_wire_req_hdr, nbufs) == 20);
static_assert(sizeof(hw_wire_buf_desc) == 12);
static_assert(offsetof(hw_wire_buf_desc, parent) == 4);
static_assert(offsetof(hw_wire_buf_desc, addr_offset) == 8);
static_assert(sizeof(hw_wire_reply_hdr) == 12);
static_assert(offsetof(hw_wire_reply_hdr, err) == 4);
static_assert(offsetof(hw_wire_reply_hdr, nbufs) == 8);

// A parsed request: views into the message it came from.
struct hw_wire_request {
    uint32_t kind = 0;
    uint64_t code = 0;
    uint64_t value = 0;
    std::vector<hw_wire_buf_desc> descs;
    std::vector<std::span<uint8_t>> bufs;  // bufs[0] is the block
};

// Sends one framed message (u32 length, then the body), with fd passed by SCM_RIGHTS when it
// is not -1. 0 or -1.
int hw_wire_send(int sock, std::span<const uint8_t> body, int pass_fd = -1);
// Receives one framed message into body; *got_fd (when given) takes a passed descriptor or -1.
// 0, 1 at a clean end of stream before any byte, -1 on error or a malformed frame.
int hw_wire_recv(int sock, std::vector<uint8_t>& body, int* got_fd = nullptr);

// Request body from its parts. bufs[0] is the block; descs[0] is ignored.
std::vector<uint8_t> hw_wire_build_request(uint32_t kind, uint64_t code, uint64_t value,
                                           std::span<const std::span<const uint8_t>> bufs,
                                           std::span<const hw_wire_buf_desc> descs);
// Parses and checks a request body (counts, lengths, parents, address offsets in range).
bool hw_wire_parse_request(std::span<uint8_t> body, hw_wire_request& out);
// Reply body from its parts.
std::vector<uint8_t> hw_wire_build_reply(int32_t result, int32_t err,
                                         std::span<const std::span<const uint8_t>> bufs);
// Parses a reply body; the buffer views point into body.
bool hw_wire_parse_reply(std::span<uint8_t> body, hw_wire_reply_hdr& hdr,
                         std::vector<std::span<uint8_t>>& bufs);
