// An external array controller behind a fibre-channel host adapter, as the fibre-channel SCSI
// driver presents it: a SCSI disk node /dev/sdX that answers the kernel's address request and
// the driver's own four requests. BMIC commands go to the drive-array controller model
// (array_controller.h, fibre-channel framing); SCSI commands to a device on one of the
// controller's buses go to its SCSI extensions. Written from the driver's documented layouts
// (little-endian).
//
// Device entry: the controller's fields (array_controller.cpp), and
//   "pci": {"bus", "dev", "fn"}   the host adapter's PCI function
//   "board_id"                    PCI information word at 4: vendor in bits 16-31, model 0-15
//   "driver_version": "major.minor.patch"
//   "scsi": {"host", "channel", "id", "lun"}  the kernel's address of the node
//   "fail_requests": {"0x<request code>": result}
// Requests:
//   0x5382        8 bytes: id | lun << 8 | channel << 16 | host << 24, then a host word
//   0x800C5A0D    12 bytes: host, target, LUN (32 bits each)
//   0x80085A01    8 bytes: bus, device << 3 | function, 0, 0, board id
//   0x80045A09    one word: major << 16 | minor << 8 | patch
//   0xC0145A0B    a 20-byte argument {controller, node, 0, 0, address of the request}, the
//                 76-byte request {CDB 16, bus 16 bits at 16, target at 18, length 32 bits at
//                 20, address of the data at 68, direction 26h at 72} and the data. CDB 26h is
//                 a BMIC read: unit CDB[1], parameters 0-3 CDB[2..5], command CDB[6], length
//                 CDB[7..8]. Any other CDB (its length in CDB[15]) goes to SCSI id `target` on
//                 bus `bus`. A command that fails makes the request fail (-1, EIO) and leaves
//                 the length field 0.
// Request-log note: "fc ctlr C node N target T bus B length L cdb <hex>" and the model's note.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/models/array_controller.h"

namespace {

constexpr uint64_t GET_IDLUN = 0x5382;
constexpr uint64_t GET_ADDRESS = 0x800C5A0D;
constexpr uint64_t GET_PCI_INFO = 0x80085A01;
constexpr uint64_t GET_VERSION = 0x80045A09;
constexpr uint64_t REQUEST = 0xC0145A0B;

constexpr size_t ARG_SIZE = 20;
constexpr size_t ARG_REQUEST_ADDR = 16;
constexpr size_t REQ_SIZE = 76;
constexpr size_t REQ_BUS = 16;
constexpr size_t REQ_TARGET = 18;
constexpr size_t REQ_LENGTH = 20;
constexpr size_t REQ_DATA_ADDR = 68;
constexpr size_t REQ_DIRECTION = 72;

bool failed_request(sim_call& c)
{
    char key[32];
    std::snprintf(key, sizeof key, "0x%08llX", static_cast<unsigned long long>(c.req.code));
    const sim_json& t = arc_member(c.dev, "fail_requests");
    if (t.is_object())
        for (auto& [k, v] : t.items())
            if (strcasecmp(k.c_str(), key) == 0 ||
                (c.req.code == GET_IDLUN && strcasecmp(k.c_str(), "0x5382") == 0)) {
                c.result = static_cast<int>(sim_num_value(v, static_cast<uint64_t>(-1)));
                c.err = EIO;
                c.note = "failed by the machine file";
                return true;
            }
    return false;
}

bool block_of(sim_call& c, size_t size, std::span<uint8_t>& blk)
{
    if (c.req.bufs.size() != 1 || c.req.bufs[0].size() != size) {
        c.result = -1, c.err = EINVAL, c.note = "wrong block size";
        return false;
    }
    blk = c.req.bufs[0];
    return true;
}

void request(sim_call& c)
{
    auto& bufs = c.req.bufs;
    const auto& descs = c.req.descs;
    if (bufs.size() < 2 || bufs.size() > 3 || bufs[0].size() != ARG_SIZE ||
        bufs[1].size() != REQ_SIZE || descs[1].parent != 0 ||
        descs[1].addr_offset != ARG_REQUEST_ADDR ||
        (bufs.size() == 3 && (descs[2].parent != 1 || descs[2].addr_offset != REQ_DATA_ADDR))) {
        c.result = -1, c.err = EINVAL, c.note = "malformed request";
        return;
    }
    std::span<uint8_t> arg = bufs[0], req = bufs[1];
    std::span<uint8_t> data = bufs.size() == 3 ? bufs[2] : std::span<uint8_t>();
    uint32_t length = sim_get32(req, REQ_LENGTH);
    unsigned bus = sim_get16(req, REQ_BUS), target = sim_get16(req, REQ_TARGET);
    const uint8_t* cdb = req.data();
    char head[96];
    std::snprintf(head, sizeof head, "fc ctlr %u node %u target %u bus %u length %u cdb ",
                  sim_get32(arg, 0), sim_get32(arg, 4), target, bus, length);
    c.note = head;
    if (length > data.size() || req[REQ_DIRECTION] != 0x26) {
        c.note += arc_hex(req.first(16));
        c.note += length > data.size() ? " (length beyond the buffer)" : " (no data direction)";
        c.result = -1, c.err = EFAULT;
        return;
    }
    std::span<uint8_t> d = data.first(length);
    arc_outcome o;
    if (cdb[0] == 0x26) {
        c.note += arc_hex(req.first(10));
        arc_command cmd;
        cmd.code = cdb[6];
        cmd.unit = cdb[1];
        cmd.to_controller = false;
        cmd.framing = ARC_FIBRE;
        arc_set_block(cmd, uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 |
                               uint32_t(cdb[4]) << 8 | cdb[5]);
        cmd.data = d;
        if ((size_t(cdb[7]) << 8 | cdb[8]) != length) {
            c.note += " (CDB length differs from the request's)";
            c.result = -1, c.err = EIO;
            sim_put32(req, REQ_LENGTH, 0);
            return;
        }
        o = arc_run(c, c.dev, c.dev, cmd);
    } else {
        unsigned n = std::min<unsigned>(cdb[15], 15);
        c.note += arc_hex(req.first(n));
        arc_scsi_cmd s;
        s.cdb = std::span<const uint8_t>(cdb, n);
        s.bus = bus;
        s.target = target;
        s.data = d;
        o = arc_run_scsi(c, c.dev, c.dev, s);
    }
    if (o.result != 0 || o.status != 0) {
        c.result = o.result ? o.result : -1;
        c.err = o.result ? o.err : EIO;
        sim_put32(req, REQ_LENGTH, 0);
        return;
    }
    c.result = 0;
}

void nvxfc(sim_call& c)
{
    if (failed_request(c))
        return;
    if (c.req.kind != HW_WIRE_REQUEST) {
        c.result = -1, c.err = ENOTTY;
        return;
    }
    std::span<uint8_t> blk;
    const sim_json& scsi = arc_member(c.dev, "scsi");
    switch (c.req.code) {
    case GET_IDLUN:
        if (!block_of(c, 8, blk))
            return;
        sim_put32(blk, 0, (sim_num(scsi, "id") & 0xFF) | (sim_num(scsi, "lun") & 0xFF) << 8 |
                              (sim_num(scsi, "channel") & 0xFF) << 16 |
                              (sim_num(scsi, "host") & 0xFF) << 24);
        sim_put32(blk, 4, sim_num(scsi, "host") + 1);
        c.result = 0;
        return;
    case GET_ADDRESS:
        if (!block_of(c, 12, blk))
            return;
        sim_put32(blk, 0, sim_num(scsi, "host"));
        sim_put32(blk, 4, sim_num(scsi, "id"));
        sim_put32(blk, 8, sim_num(scsi, "lun"));
        c.result = 0;
        return;
    case GET_PCI_INFO: {
        if (!block_of(c, 8, blk))
            return;
        const sim_json& pci = arc_member(c.dev, "pci");
        std::fill(blk.begin(), blk.end(), 0);
        sim_put8(blk, 0, sim_num(pci, "bus"));
        sim_put8(blk, 1, (sim_num(pci, "dev") & 31) << 3 | (sim_num(pci, "fn") & 7));
        sim_put32(blk, 4, sim_num(c.dev, "board_id"));
        c.result = 0;
        return;
    }
    case GET_VERSION: {
        if (!block_of(c, 4, blk))
            return;
        unsigned v[3] = {1, 0, 0};
        std::string s = arc_text(c.dev, "driver_version");
        if (!s.empty())
            std::sscanf(s.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
        sim_put32(blk, 0, (v[0] & 0xFFFF) << 16 | (v[1] & 0xFF) << 8 | (v[2] & 0xFF));
        c.result = 0;
        return;
    }
    case REQUEST:
        request(c);
        return;
    default:
        c.result = -1, c.err = ENOTTY, c.note = "unknown request";
        return;
    }
}

}  // namespace

SIM_MODEL("nvxfc", nvxfc);
