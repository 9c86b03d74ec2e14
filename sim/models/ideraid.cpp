// The integrated IDE RAID controller behind its driver, which the kernel shows as the SCSI
// disk /dev/sda. Requests come as the SCSI pass-through SCSI_IOCTL_SEND_COMMAND: a block of
// in length (4 bytes), out length (4 bytes), then the command and data. It answers a standard
// INQUIRY (reply over the command bytes), the kernel's SCSI address request, and the driver's
// vendor command 80h with the sub-command at offset 28 and its payload size at offset 36, the
// reply's payload written from offset 28: 18 (12h) controller information (160 bytes), 2 RAID information (2579
// bytes), 19 (13h) spare pool (620 bytes).
//
// Device entry:
//   "node": "/dev/sda", "model": "ideraid",
//   "inquiry": {"type" (0), "vendor", "product", "revision"},
//   "scsi": {"host", "channel", "id", "lun"}: its SCSI address (SCSI_IOCTL_GET_IDLUN), all 0
//           by default,
//   "raid": false for an ordinary disk at the node: the vendor command is refused,
//   "controllers": [{"number", "present" (1), "major", "minor"}],
//   "logical_drives": [{"number", "raid_level", "state", "stripe", "capacity",
//                       "members": [DRIVE...], "member_count" (to override)}],
//   "spares": [DRIVE...],
//   counts may be overridden: "controller_count", "logical_drive_count", "spare_count",
//   DRIVE: {"id", "model", "serial", "firmware", "transfer_mode", "state", "capacity", "smart"},
//   "fail": {"2": -1} makes that sub-command fail with the result.
// At most four of each record are laid out, as the reply holds four.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/models/ide.h"

namespace {

constexpr uint64_t SCSI_IOCTL_SEND_COMMAND = 1;
constexpr uint64_t SCSI_IOCTL_GET_IDLUN = 0x5382;
constexpr size_t CMD = 8;  // command bytes after the two lengths
constexpr size_t REPLY = 28;

constexpr size_t DRIVE_SIZE = 154;
constexpr size_t LD_SIZE = 644;
constexpr size_t CTLR_SIZE = 39;
constexpr size_t CTLR_INFO = 160, RAID_INFO = 2579, SPARE_POOL = 620;

const sim_json& array_of(const sim_json& j, const char* key)
{
    static const sim_json empty = sim_json::array();
    return j.contains(key) && j[key].is_array() ? j[key] : empty;
}

void put_text(std::span<uint8_t> b, size_t off, size_t len, const std::string& t, char pad)
{
    for (size_t i = 0; i < len; ++i)
        sim_put8(b, off + i, i < t.size() ? uint8_t(t[i]) : uint8_t(pad));
}

// A drive record: texts NUL-padded, as the driver keeps them.
void put_drive(std::span<uint8_t> b, size_t off, const sim_json& d)
{
    sim_put32(b, off + 0, sim_num(d, "id"));
    put_text(b, off + 4, 81, d.value("model", std::string()), '\0');
    put_text(b, off + 85, 41, d.value("serial", std::string()), '\0');
    put_text(b, off + 126, 11, d.value("firmware", std::string()), '\0');
    sim_put32(b, off + 137, sim_num(d, "transfer_mode"));
    sim_put32(b, off + 141, sim_num(d, "state"));
    sim_put32(b, off + 145, sim_num(d, "capacity"));
    sim_put8(b, off + 153, sim_num(d, "smart"));
}

}  // namespace

std::vector<uint8_t> sim_ideraid_ctlr_info(const sim_json& dev)
{
    std::vector<uint8_t> out(CTLR_INFO, 0);
    std::span<uint8_t> b(out);
    const sim_json& cs = array_of(dev, "controllers");
    sim_put32(b, 0, sim_num(dev, "controller_count", cs.size()));
    for (size_t i = 0; i < cs.size() && i < 4; ++i) {
        size_t o = 4 + i * CTLR_SIZE;
        sim_put16(b, o, sim_num(cs[i], "number", i));
        sim_put32(b, o + 2, sim_num(cs[i], "present", 1));
        sim_put16(b, o + 24, sim_num(cs[i], "major"));
        sim_put16(b, o + 26, sim_num(cs[i], "minor"));
    }
    return out;
}

std::vector<uint8_t> sim_ideraid_raid_info(const sim_json& dev)
{
    std::vector<uint8_t> out(RAID_INFO, 0);
    std::span<uint8_t> b(out);
    const sim_json& lds = array_of(dev, "logical_drives");
    sim_put8(b, 0, sim_num(dev, "logical_drive_count", lds.size()));
    for (size_t i = 0; i < lds.size() && i < 4; ++i) {
        const sim_json& ld = lds[i];
        size_t o = 3 + i * LD_SIZE;
        const sim_json& ms = array_of(ld, "members");
        sim_put32(b, o + 0, sim_num(ld, "raid_level"));
        sim_put32(b, o + 4, sim_num(ld, "state"));
        sim_put32(b, o + 8, sim_num(ld, "stripe"));
        sim_put32(b, o + 16, sim_num(ld, "member_count", ms.size()));
        sim_put32(b, o + 20, sim_num(ld, "capacity"));
        sim_put32(b, o + 24, sim_num(ld, "number", i));
        for (size_t j = 0; j < ms.size() && j < 4; ++j)
            put_drive(b, o + 28 + j * DRIVE_SIZE, ms[j]);
    }
    return out;
}

std::vector<uint8_t> sim_ideraid_spare_pool(const sim_json& dev)
{
    std::vector<uint8_t> out(SPARE_POOL, 0);
    std::span<uint8_t> b(out);
    const sim_json& sp = array_of(dev, "spares");
    sim_put32(b, 0, sim_num(dev, "spare_count", sp.size()));
    for (size_t i = 0; i < sp.size() && i < 4; ++i)
        put_drive(b, 4 + i * DRIVE_SIZE, sp[i]);
    return out;
}

std::vector<uint8_t> sim_ideraid_inquiry(const sim_json& dev)
{
    std::vector<uint8_t> out(36, 0);
    std::span<uint8_t> b(out);
    const sim_json& q = dev.contains("inquiry") && dev["inquiry"].is_object() ? dev["inquiry"] : sim_json::object();
    sim_put8(b, 0, sim_num(q, "type", 0));
    sim_put8(b, 2, 2);   // SCSI-2
    sim_put8(b, 3, 2);   // response format
    sim_put8(b, 4, 31);  // additional length
    put_text(b, 8, 8, q.value("vendor", std::string()), ' ');
    put_text(b, 16, 16, q.value("product", std::string()), ' ');
    put_text(b, 32, 4, q.value("revision", std::string()), ' ');
    return out;
}

namespace {

// The SCSI address the kernel gives the driver's disk: id, LUN, channel and host in one word.
void get_idlun(sim_call& c)
{
    if (c.req.bufs.empty() || c.req.bufs[0].size() < 8) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "short block";
        return;
    }
    const sim_json& a = c.dev.contains("scsi") && c.dev["scsi"].is_object() ? c.dev["scsi"] : sim_json::object();
    uint32_t word = uint32_t(sim_num(a, "id") & 0xFF) | uint32_t(sim_num(a, "lun") & 0xFF) << 8 |
                    uint32_t(sim_num(a, "channel") & 0xFF) << 16 | uint32_t(sim_num(a, "host") & 0xFF) << 24;
    sim_put32(c.req.bufs[0], 0, word);
    sim_put32(c.req.bufs[0], 4, sim_num(a, "host") + 1);
    c.result = 0;
    c.note = "idlun";
}

void ideraid(sim_call& c)
{
    if (c.req.kind == HW_WIRE_REQUEST && c.req.code == SCSI_IOCTL_GET_IDLUN) {
        get_idlun(c);
        return;
    }
    if (c.req.kind != HW_WIRE_REQUEST || c.req.code != SCSI_IOCTL_SEND_COMMAND) {
        c.result = -1;
        c.err = ENOTTY;
        c.note = "unknown request";
        return;
    }
    if (c.req.bufs.empty() || c.req.bufs[0].size() < CMD + 6) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "short block";
        return;
    }
    std::span<uint8_t> blk = c.req.bufs[0];
    uint32_t out_len = sim_get32(blk, 4);
    uint8_t op = blk[CMD];
    if (op == 0x12) {
        auto inq = sim_ideraid_inquiry(c.dev);
        size_t n = std::min<size_t>({out_len, inq.size(), blk.size() - CMD});
        std::memcpy(blk.data() + CMD, inq.data(), n);
        c.result = 0;
        c.note = "inquiry";
        return;
    }
    if (op != 0x80 || c.dev.value("raid", true) == false) {
        // Driver status with a check condition: the disk does not know the command.
        c.result = 0x08000002;
        char note[48];
        std::snprintf(note, sizeof note, "command %02x refused", op);
        c.note = note;
        return;
    }
    if (blk.size() < 40) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "short vendor block";
        return;
    }
    uint32_t sub = sim_get32(blk, 28);
    uint32_t n = sim_get32(blk, 36);
    char note[64];
    std::snprintf(note, sizeof note, "vendor sub %u size %u", sub, n);
    c.note = note;
    std::string key = std::to_string(sub);
    if (c.dev.contains("fail") && c.dev["fail"].is_object() && c.dev["fail"].contains(key)) {
        c.result = int(sim_num_value(c.dev["fail"][key], uint64_t(-1)));
        c.err = EIO;
        c.note += " failed by the machine file";
        return;
    }
    std::vector<uint8_t> reply;
    if (sub == 18)
        reply = sim_ideraid_ctlr_info(c.dev);
    else if (sub == 2)
        reply = sim_ideraid_raid_info(c.dev);
    else if (sub == 19)
        reply = sim_ideraid_spare_pool(c.dev);
    if (reply.empty() || n != reply.size() || REPLY + n > blk.size()) {
        c.result = 0x08000002;
        c.note += " refused";
        return;
    }
    std::memcpy(blk.data() + REPLY, reply.data(), n);
    c.result = 0;
}

}  // namespace

SIM_MODEL("ideraid", ideraid);
