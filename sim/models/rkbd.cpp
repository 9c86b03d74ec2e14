// The health driver's remote-board device: one request (0x5A00) whose block holds the 32-bit
// addresses of a request (at 0, length at 4) and of a reply buffer (at 8, length at 12).
//
// Machine file entry:
//   {"node": "/dev/nvxhealth/rkbd", "model": "rkbd",
//    "board_type": 1,        // byte 68 of the board-information reply
//    "busy": 0,              // this many requests answer EBUSY before the next one runs
//    "query": "ok",          // "fail": the board-information request fails (EIO);
//                            // "refuse": it answers 1 (not run), the reply filled all the same
//    "trap_reply": "ok"}     // "error": 0xFFFF at 4; "status": a non-zero word at 8;
//                            // "fail": the trap request fails (EIO); "refuse": it answers 1
// Every trap packet is kept in "packets" (hex) and named in the request log.
#include <cerrno>
#include <cstdio>
#include <string>

#include "sim/models/board_record.h"
#include "sim/sim.h"

namespace {

constexpr uint64_t kRequest = 0x5A00;
constexpr uint16_t kQuery = 2, kTrap = 14;

void fail(sim_call& c, int err, const char* why) {
    c.result = -1;
    c.err = err;
    c.note = why;
}

void rkbd(sim_call& c) {
    auto& r = c.req;
    if (r.kind != HW_WIRE_REQUEST || r.code != kRequest) return fail(c, ENOTTY, "unknown request");
    // The block, then the request and the reply, told apart by their address fields.
    std::span<uint8_t> request, reply;
    for (size_t i = 1; i < r.bufs.size(); ++i) {
        if (r.descs[i].parent != 0) continue;
        if (r.descs[i].addr_offset == 0) request = r.bufs[i];
        if (r.descs[i].addr_offset == 8) reply = r.bufs[i];
    }
    std::span<const uint8_t> blk = r.bufs[0];
    if (blk.size() != 16 || request.size() < 8 || request.size() != sim_get16(blk, 4) ||
        reply.size() != sim_get16(blk, 12))
        return fail(c, EINVAL, "malformed request block");
    uint64_t busy = sim_num(c.dev, "busy");
    if (busy > 0) {
        c.dev["busy"] = busy - 1;
        return fail(c, EBUSY, "busy");
    }
    uint16_t command = sim_get16(request, 4);
    if (command == kQuery) {
        if (c.dev.value("query", std::string("ok")) == "fail") return fail(c, EIO, "board query fails");
        for (auto& b : reply) b = 0;
        sim_put8(reply, 68, sim_num(c.dev, "board_type", 1));
        c.note = "board query type=" + std::to_string(sim_num(c.dev, "board_type", 1));
        if (c.dev.value("query", std::string("ok")) == "refuse") c.result = 1;
        return;
    }
    if (command != kTrap) return fail(c, EINVAL, "unknown board command");
    std::string how = c.dev.value("trap_reply", std::string("ok"));
    if (how == "fail") fail(c, EIO, "trap request fails,");
    sim_record_packet(c, request);
    if (how == "fail") return;
    for (auto& b : reply) b = 0;
    if (how == "error") sim_put16(reply, 4, 0xFFFF);
    if (how == "status") sim_put32(reply, 8, 5);
    if (how == "refuse") c.result = 1;
}

}  // namespace

SIM_MODEL("rkbd", rkbd);
