// A drive-array controller on the first-generation driver (nodes /dev/arx/cNd0). The
// controller is the shared drive-array model (array_controller.h, whose file documents the
// controller's fields); this file is the driver's framing.
//
// Device entry: the controller's fields, and "pci", "board_id", "driver_version",
// "fail_requests" as for the second-generation driver.
// Requests:
//   ARXGETPCIINFO (0x32323333): the 8-byte PCI information record;
//   ARXDRIVERVERSION (0x31313232): one version word (major 16-31, minor 8-15, patch 0-7);
//   ARXPASSTHRU (0x28282929): a block of size + 1296 bytes: byte 0 the command code, byte 2
//     the unit with bit 7 set, bytes 4-7 the block, the data from byte 272 (both ways). The
//     driver has no command status of its own: a command the controller refuses fails the
//     request (-1, EIO). Command 91h is the SCSI pass-through: a 42-byte request at 272 (byte 0
//     SCSI id, byte 1 bus - 1, byte 13 CDB length, CDB from byte 30), the data in the buffer
//     whose address is at bytes 12-15 and length at bytes 16-19.
// Request-log note: "cmd 11 unit 0 block 0x00000000 dir 2 size 512 status 0".
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "sim/models/array_controller.h"

namespace {

constexpr uint64_t ARXPASSTHRU = 0x28282929;
constexpr uint64_t ARXGETPCIINFO = 0x32323333;
constexpr uint64_t ARXDRIVERVERSION = 0x31313232;

constexpr size_t BLOCK_OVERHEAD = 1296;
constexpr size_t PAYLOAD = 272;
constexpr size_t SCSI_DATA_ADDR = 12;
constexpr size_t SCSI_DATA_LEN = 16;
constexpr uint8_t SCSI_PASSTHRU = 0x91;

void scsi_passthru(sim_call& c, std::span<uint8_t> blk)
{
    auto& bufs = c.req.bufs;
    uint32_t len = sim_get32(blk, SCSI_DATA_LEN);
    std::span<uint8_t> data;
    if (bufs.size() == 2 && c.req.descs[1].parent == 0 &&
        c.req.descs[1].addr_offset == SCSI_DATA_ADDR && len <= bufs[1].size()) {
        data = bufs[1].first(len);
    } else if (bufs.size() != 1 || len != 0) {
        c.result = -1, c.err = EFAULT, c.note = "SCSI data buffer does not match its length";
        return;
    }
    std::span<uint8_t> req = blk.subspan(PAYLOAD, 42);
    unsigned cdb_len = std::min<unsigned>(req[13], 12);
    arc_scsi_cmd s;
    s.cdb = req.subspan(30, cdb_len);
    s.target = req[0];
    s.bus = req[1] + 1u;
    s.data = data;
    arc_outcome o = arc_run_scsi(c, c.dev, c.dev, s);
    c.result = o.result ? o.result : (o.status ? -1 : 0);
    c.err = o.result ? o.err : (o.status ? EIO : 0);
}

void passthru(sim_call& c)
{
    auto& bufs = c.req.bufs;
    if (bufs.empty() || bufs[0].size() < BLOCK_OVERHEAD) {
        c.result = -1, c.err = EINVAL, c.note = "short pass-through block";
        return;
    }
    std::span<uint8_t> blk = bufs[0];
    if (blk[0] == SCSI_PASSTHRU)
        return scsi_passthru(c, blk);
    if (bufs.size() != 1) {
        c.result = -1, c.err = EINVAL, c.note = "BMIC data travels in the block";
        return;
    }
    arc_command cmd;
    cmd.code = blk[0];
    cmd.unit = blk[2] & 0x7F;
    arc_set_block(cmd, sim_get32(blk, 4));
    // The driver copies the data both ways; only the blink command carries data to the
    // controller.
    cmd.to_controller = cmd.code == 0x16;
    cmd.data = blk.subspan(PAYLOAD, blk.size() - BLOCK_OVERHEAD);
    arc_outcome o = arc_run(c, c.dev, c.dev, cmd);
    c.result = o.result ? o.result : (o.status ? -1 : 0);
    c.err = o.result ? o.err : (o.status ? EIO : 0);
}

void arx(sim_call& c) { arc_serve_driver(c, ARXGETPCIINFO, ARXDRIVERVERSION, ARXPASSTHRU, passthru); }

}  // namespace

SIM_MODEL("arx", arx);
