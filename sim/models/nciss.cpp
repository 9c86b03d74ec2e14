// A drive-array controller on the second-generation driver: its node answers the PCI
// information, driver version and pass-through requests. The controller itself is the shared
// drive-array model (array_controller.h, whose file documents the controller's fields); this
// file is the driver's framing. Replies follow the driver's and the controller's documented
// layouts byte for byte; the agents' own decoders are not used here.
//
// Device entry: the controller's fields, and
//   "pci": {"bus", "dev", "fn"}, "board_id" (vendor in bits 0-15, model in 16-31),
//   "driver_version": "major.minor.patch",
//   "fail_requests": {"0x80084201": -1} to make a request fail with that result,
//   "arrays": [{"lun": "hex of the LUN entry's first 4 bytes", "inquiry": {"type" (0Ch),
//               "vendor" ("NORVEX"), "product" ("ARRAY CONTROLLER"), "revision"},
//               ...the fields of an external array controller}] listed by REPORT PHYSICAL
//               LUNS and answering BMIC commands (fibre-channel framing: unit in CDB[1],
//               parameters 0-3 in CDB[2..5], data always from the controller) sent to their
//               LUN; SCSI commands to a LUN address with bytes 6 and 7 set go to a device
//               (bus, id) behind that array,
//   "physical_luns": [{"lun": "hex of 8 bytes", "inquiry": {...}}] further LUN entries,
//   "events": [...] the D0h event queue of this controller (answered by an extension).
// Pass-through: LUN address 0 is the controller (BMIC CDBs 26h/27h with the command code at
// CDB[6], the block most significant byte first in CDB[2..5], for 92h least significant first,
// the size in CDB[7..8]; REPORT PHYSICAL LUNS C3h); bytes 6 (SCSI id) and 7 (bus, bits 0-5)
// with bytes 0-3 zero address a device on one of the controller's buses. Data sent to the
// controller (direction 1) is not copied back, as the driver does not.
// Request-log note: "cdb 26 cmd 11 unit 0 block 0x00000000 dir 2 size 512 status 0 raw <CDB>"
// and " lun <8 bytes>" for another LUN.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/models/array_controller.h"

namespace {

constexpr uint64_t GETPCIINFO = 0x80084201;
constexpr uint64_t GETDRIVVER = 0x80044209;
constexpr uint64_t PASSTHRU = 0xC054420B;

constexpr size_t PT_SIZE = 84;
constexpr size_t PT_CDB_LEN = 8;
constexpr size_t PT_CONTROL = 9;
constexpr size_t PT_CDB = 12;
constexpr size_t PT_ERROR = 28;
constexpr size_t PT_CMD_STATUS = 30;
constexpr size_t PT_BUF_SIZE = 76;
constexpr size_t PT_BUF_ADDR = 80;

// The drive-array agent's commands: 16h, A7h and A9h go as BMIC writes (27h), the others
// as BMIC reads (26h).
bool documented_code(uint8_t code)
{
    static const uint8_t codes[] = {0x10, 0x11, 0x12, 0x15, 0x16, 0x17, 0x50, 0x65, 0x66, 0x82,
                                    0x92, 0xA0, 0xA2, 0xA3, 0xA4, 0xA7, 0xA8, 0xA9, 0xC1};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}
bool bmic_write_code(uint8_t code) { return code == 0x16 || code == 0xA7 || code == 0xA9; }

bool lun_bytes(const sim_json& e, uint8_t (&lun)[8])
{
    std::memset(lun, 0, 8);
    std::vector<uint8_t> raw;
    if (!e.is_object() || !e.contains("lun") || !e["lun"].is_string() ||
        !sim_hex_bytes(e["lun"].get<std::string>(), raw) || raw.empty() || raw.size() > 8)
        return false;
    std::copy(raw.begin(), raw.end(), lun);
    return true;
}

bool listed(const sim_json& e)
{
    return e.is_object() && !(e.contains("present") && e["present"] == false);
}

// The external array or further LUN whose entry starts with the address's bytes 0-3.
sim_json* lun_entry(sim_json& dev, std::span<const uint8_t> addr, bool* is_array)
{
    for (const char* list : {"arrays", "physical_luns"}) {
        if (!dev.contains(list) || !dev[list].is_array())
            continue;
        for (sim_json& e : dev[list]) {
            uint8_t lun[8];
            if (listed(e) && lun_bytes(e, lun) && std::equal(lun, lun + 4, addr.begin())) {
                *is_array = std::strcmp(list, "arrays") == 0;
                return &e;
            }
        }
    }
    return nullptr;
}

// REPORT PHYSICAL LUNS: list length (big-endian) at 0, 8-byte entries from 8.
void report_physical_luns(sim_json& dev, std::span<uint8_t> out)
{
    std::vector<uint8_t> list(8, 0);
    for (const char* name : {"arrays", "physical_luns"})
        if (dev.contains(name) && dev[name].is_array())
            for (const sim_json& e : dev[name]) {
                uint8_t lun[8];
                if (listed(e) && lun_bytes(e, lun))
                    list.insert(list.end(), lun, lun + 8);
            }
    arc_put32be(list, 0, list.size() - 8);
    std::copy_n(list.begin(), std::min(list.size(), out.size()), out.begin());
}

void lun_inquiry(const sim_json& e, bool is_array, std::span<uint8_t> out)
{
    const sim_json none = sim_json::object();
    const sim_json& q = e.contains("inquiry") ? e["inquiry"] : none;
    sim_put8(out, 0, sim_num(q, "type", is_array ? 0x0C : 0) & 0x1F);
    sim_put8(out, 2, 2);
    sim_put8(out, 4, 31);
    std::string v = arc_text(q, "vendor"), p = arc_text(q, "product");
    arc_put_text(out, 8, 8, v.empty() && is_array ? "NORVEX" : v, ' ');
    arc_put_text(out, 16, 16, p.empty() && is_array ? "ARRAY CONTROLLER" : p, ' ');
    arc_put_text(out, 32, 4, arc_text(q, "revision"), ' ');
}

uint16_t passthru_command(sim_call& c, std::span<uint8_t> blk, std::span<uint8_t> data,
                          int* result, int* err)
{
    std::span<const uint8_t> addr = blk.first(8);
    unsigned cdb_len = std::min<unsigned>(blk[PT_CDB_LEN], 16);
    std::span<const uint8_t> cdb = blk.subspan(PT_CDB, cdb_len);
    unsigned dir = blk[PT_CONTROL] >> 6;
    uint8_t op = cdb.empty() ? 0 : cdb[0];
    bool bmic = op == 0x26 || op == 0x27;
    bool ctlr_lun = std::all_of(addr.begin(), addr.begin() + 4, [](uint8_t b) { return b == 0; });
    bool bus_device = addr[6] != 0 || addr[7] != 0;
    char head[16];
    std::snprintf(head, sizeof head, "cdb %02x", op);
    c.note = head;

    sim_json* ctlr = &c.dev;
    bool is_array = false;
    if (!ctlr_lun) {
        ctlr = lun_entry(c.dev, addr, &is_array);
        if (!ctlr) {
            c.note += " (no such LUN)";
            return ARC_STATUS_INVALID;
        }
    }
    if (bus_device) {
        if (bmic || (!ctlr_lun && !is_array)) {
            c.note += " (no controller at that address)";
            return ARC_STATUS_INVALID;
        }
        arc_scsi_cmd s;
        s.cdb = cdb;
        s.bus = addr[7] & 0x3F;
        s.target = addr[6];
        s.data = data;
        arc_outcome o = arc_run_scsi(c, *ctlr, c.dev, s);
        *result = o.result, *err = o.err;
        return o.status;
    }
    if (!bmic) {
        if (ctlr_lun && op == 0xC3) {
            std::fill(data.begin(), data.end(), 0);
            report_physical_luns(c.dev, data);
            return 0;
        }
        if (!ctlr_lun && op == 0x12 && cdb.size() >= 6 && !(cdb[1] & 1)) {
            std::fill(data.begin(), data.end(), 0);
            lun_inquiry(*ctlr, is_array, data);
            return 0;
        }
        c.note += " (not taken)";
        return ARC_STATUS_INVALID;
    }
    if (!ctlr_lun && !is_array) {
        c.note += " (no controller at that LUN)";
        return ARC_STATUS_INVALID;
    }
    if (cdb.size() < 10) {
        c.note += " (short BMIC CDB)";
        return ARC_STATUS_INVALID;
    }
    arc_command cmd;
    cmd.code = cdb[6];
    cmd.unit = cdb[1];
    cmd.to_controller = dir == 1;
    cmd.framing = ctlr_lun ? ARC_DRIVE_ARRAY : ARC_FIBRE;
    uint32_t be = uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5];
    uint32_t le = uint32_t(cdb[5]) << 24 | uint32_t(cdb[4]) << 16 | uint32_t(cdb[3]) << 8 | cdb[2];
    arc_set_block(cmd, cmd.framing == ARC_DRIVE_ARRAY && cmd.code == 0x92 ? le : be);
    cmd.data = data;
    size_t framed = size_t(cdb[7]) << 8 | cdb[8];
    if (framed != data.size() || (dir != 1 && dir != 2)) {
        c.note += framed != data.size() ? " (CDB size differs from the buffer size)"
                                        : " (no data direction)";
        return ARC_STATUS_INVALID;
    }
    if (cmd.framing == ARC_DRIVE_ARRAY && documented_code(cmd.code) &&
        (op == 0x27) != bmic_write_code(cmd.code)) {
        c.note += " (read and write CDB swapped)";
        return ARC_STATUS_INVALID;
    }
    arc_outcome o = arc_run(c, *ctlr, c.dev, cmd);
    *result = o.result, *err = o.err;
    return o.status;
}

void passthru(sim_call& c)
{
    auto& bufs = c.req.bufs;
    const auto& descs = c.req.descs;
    if (bufs.size() != 2 || bufs[0].size() != PT_SIZE || descs[1].parent != 0 ||
        descs[1].addr_offset != PT_BUF_ADDR) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "malformed pass-through";
        return;
    }
    std::span<uint8_t> blk = bufs[0];
    size_t size = sim_get16(blk, PT_BUF_SIZE);
    if (size > bufs[1].size()) {
        // The driver would copy past the caller's buffer; refuse as a bad address.
        c.result = -1;
        c.err = EFAULT;
        c.note = "buffer size beyond the buffer";
        return;
    }
    std::span<uint8_t> data = bufs[1].first(size);
    unsigned dir = blk[PT_CONTROL] >> 6;
    std::vector<uint8_t> sent;
    if (dir == 1)
        sent.assign(data.begin(), data.end());
    std::memset(blk.data() + PT_ERROR, 0, 48);
    int result = 0, err = 0;
    uint16_t status = passthru_command(c, blk, data, &result, &err);
    if (dir == 1)
        std::copy(sent.begin(), sent.end(), data.begin());
    sim_put16(blk, PT_CMD_STATUS, status);
    c.note += " raw " + arc_hex(blk.subspan(PT_CDB, std::min<size_t>(blk[PT_CDB_LEN], 16)));
    if (!std::all_of(blk.begin(), blk.begin() + 8, [](uint8_t b) { return b == 0; }))
        c.note += " lun " + arc_hex(blk.first(8));
    c.result = result;
    c.err = err;
}

void nciss(sim_call& c) { arc_serve_driver(c, GETPCIINFO, GETDRIVVER, PASSTHRU, passthru); }

}  // namespace

SIM_MODEL("nciss", nciss);
