// The commands of an external array controller that only the fibre-channel agent sends,
// added to the drive-array controller model through its extension point: the box identity
// (66h, on top of the model's own fields), the box name (64h), the logical drive's
// auto-reliability (70h), the event queue (D0h) and the enclosure pages 83h, 84h, 85h and 87h
// (RECEIVE DIAGNOSTIC RESULTS, opcode 08h, to SCSI id 7 on a bus). Written from the documented
// reply layouts (little-endian).
//
// A controller names its storage box with "box": "<name>"; the box is the machine's
// "boxes": {"<name>": {...}}, so the two controllers of a redundant box share it. A controller
// without "box" is a box of its own (its fields are read from the controller entry).
// Box fields:
//   66h: "serial" (4, 32 chars; else the controller's "subsystem" "box_serial"),
//        "system_board": {"serial", "rev": "hex of 3 bytes"} (180, 203), "power_board" (212,
//        235), "scsi_board" (244, 267), "fan_board" (276, 299), "wwn": "hex of 8 bytes" (420),
//        "power_supplies": [{"serial", "rev", "fw": [major, minor]}] (308 + 32 i)
//   64h: "name" (82, up to 64 chars)
//   83h: "fan": "ok" | "degraded" | "failed" | "absent", "fan_location" (bits 0-2), or
//        "fan_byte" (byte 4 as it is)
//   84h: "power_supplies": [{"present" (true), "failed": true or a bus number (only that
//        bus's page reports it), "bay" (bits 0-1)}], or "byte" per supply (byte 2 + 2 i)
//   85h: "temperatures": [{"present" (true), "failed", "current", "limit", "hysteresis",
//        "location" (bits 0-2)}] (bytes 2 + 4 i to 5 + 4 i)
//   87h per bus (page asked on bus b + 1): "backplanes": [{"bays" (4), "duplex" (6)}]
//   "fail_pages": {"0x84" or "0x84/2" (on bus 2): -1 (the request fails) or a status}
// Logical drive field: "auto_reliability" (70h, 16 bits at 100, tenths).
// Logical drive fields of the fibre-channel framing's 50h, on top of the model's own:
// "signature" (0, 32 bits; default 0x4C440000 + unit) and the number of data drives (10, the
// length of "drives", or "data_drives").
// Bus field of the fibre-channel framing's 65h: "model" (16, 16 chars, the backplane id).
// Drive fields of the fibre-channel framing's 15h (256 bytes), on top of the model's own: bus
// (0) and bay (1) from the drive number, "serial" (52, 40 chars), "firmware" (92, 8 chars),
// "monitored" (101: 1 unless false), "failure_code" (102), "alt_bay" (115).
// Events: the device entry's "events": [{"class", "subclass", "detail", "s1", "s2"}], one
// queue per opened controller node; each D0h takes the first, an empty queue answers zeros.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sim/models/array_controller.h"

namespace {

// The box a controller sits in.
sim_json& box_of(sim_json& machine, sim_json& ctlr)
{
    std::string name = arc_text(ctlr, "box");
    if (!name.empty() && machine.is_object() && machine.contains("boxes") &&
        machine["boxes"].is_object() && machine["boxes"].contains(name))
        return machine["boxes"][name];
    return ctlr;
}

void put_hex(std::span<uint8_t> d, size_t off, size_t width, const std::string& hex)
{
    std::vector<uint8_t> raw;
    if (sim_hex_bytes(hex, raw))
        for (size_t i = 0; i < width && i < raw.size(); ++i)
            sim_put8(d, off + i, raw[i]);
}

void put_board(std::span<uint8_t> d, size_t off, const sim_json& board)
{
    arc_put_text(d, off, 23, arc_text(board, "serial"));
    put_hex(d, off + 23, 3, arc_text(board, "rev"));
}

void box_identity(arc_ctx& x)
{
    arc_builtin(x);
    if (x.status || x.result)
        return;
    const sim_json& box = box_of(x.call.machine, x.ctlr);
    std::span<uint8_t> d = x.cmd.data;
    if (box.contains("serial"))
        arc_put_text(d, 4, 32, arc_text(box, "serial"));
    put_board(d, 180, arc_member(box, "system_board"));
    put_board(d, 212, arc_member(box, "power_board"));
    put_board(d, 244, arc_member(box, "scsi_board"));
    put_board(d, 276, arc_member(box, "fan_board"));
    const sim_json& ps = arc_member(box, "power_supplies");
    if (ps.is_array())
        for (size_t i = 0; i < 2 && i < ps.size(); ++i) {
            put_board(d, 308 + 32 * i, ps[i]);
            const sim_json& fw = arc_member(ps[i], "fw");
            if (fw.is_array() && fw.size() == 2) {
                sim_put8(d, 334 + 32 * i, sim_num_value(fw[0]));
                sim_put8(d, 335 + 32 * i, sim_num_value(fw[1]));
            }
        }
    put_hex(d, 420, 8, arc_text(box, "wwn"));
}

void box_name(arc_ctx& x)
{
    arc_put_text(x.cmd.data, 82, 64, arc_text(box_of(x.call.machine, x.ctlr), "name"));
}

void auto_reliability(arc_ctx& x)
{
    sim_json* l = arc_logical_drive(x.ctlr, x.cmd.unit);
    if (!l) {
        x.status = ARC_STATUS_INVALID;
        x.note = "no such logical drive";
        return;
    }
    sim_put16(x.cmd.data, 100, sim_num(*l, "auto_reliability"));
}

void logical_config(arc_ctx& x)
{
    arc_builtin(x);
    if (x.cmd.framing != ARC_FIBRE || x.status || x.result)
        return;
    sim_json* l = arc_logical_drive(x.ctlr, x.cmd.unit);
    if (!l)
        return;
    const sim_json& drives = arc_member(*l, "drives");
    sim_put32(x.cmd.data, 0, sim_num(*l, "signature", 0x4C440000u + x.cmd.unit));
    sim_put16(x.cmd.data, 10, sim_num(*l, "data_drives", drives.is_array() ? drives.size() : 0));
}

// The fibre-channel framing's 65h reads the backplane's model as 16 characters at 16.
void bus_parameters(arc_ctx& x)
{
    arc_builtin(x);
    if (x.cmd.framing != ARC_FIBRE || x.status || x.result)
        return;
    if (sim_json* b = arc_bus(x.ctlr, x.cmd.block))
        arc_put_text(x.cmd.data, 16, 16, arc_text(*b, "model"));
}

void identify_drive(arc_ctx& x)
{
    arc_builtin(x);
    if (x.cmd.framing != ARC_FIBRE || x.status || x.result)
        return;
    unsigned n = arc_drive_number(x.ctlr, x.cmd.params[3]);
    sim_json* dr = arc_drive(x.ctlr, n);
    if (!dr)
        return;
    unsigned per_bus = arc_big_maps(x.ctlr) ? 16 : 7;
    std::span<uint8_t> d = x.cmd.data;
    sim_put8(d, 0, n / per_bus);
    sim_put8(d, 1, n % per_bus);
    arc_put_text(d, 52, 40, arc_text(*dr, "serial"));
    arc_put_text(d, 92, 8, arc_text(*dr, "firmware"));
    const sim_json& m = arc_member(*dr, "monitored");
    sim_put8(d, 101, m.is_boolean() && !m.get<bool>() ? 0 : 1);
    sim_put8(d, 102, sim_num(*dr, "failure_code"));
    sim_put8(d, 115, sim_num(*dr, "alt_bay"));
}

void next_event(arc_ctx& x)
{
    sim_json& q = arc_events(x.host);
    if (q.empty())
        return;
    const sim_json e = q.front();
    q.erase(q.begin());
    std::span<uint8_t> d = x.cmd.data;
    sim_put16(d, 4, sim_num(e, "class"));
    sim_put16(d, 6, sim_num(e, "subclass"));
    sim_put16(d, 8, sim_num(e, "detail"));
    sim_put8(d, 12, sim_num(e, "s1"));
    sim_put8(d, 13, sim_num(e, "s2"));
    char note[48];
    std::snprintf(note, sizeof note, "event %u/%u/%u", unsigned(sim_num(e, "class")),
                  unsigned(sim_num(e, "subclass")), unsigned(sim_num(e, "detail")));
    x.note = note;
}

bool flag(const sim_json& j, std::string_view key, bool def = false)
{
    const sim_json& v = arc_member(j, key);
    return v.is_boolean() ? v.get<bool>() : def;
}

uint8_t fan_byte(const sim_json& box)
{
    if (box.contains("fan_byte"))
        return uint8_t(sim_num(box, "fan_byte"));
    std::string s = arc_text(box, "fan");
    uint8_t loc = uint8_t(sim_num(box, "fan_location") & 7);
    if (s == "absent")
        return loc;
    if (s == "degraded")
        return uint8_t(0xC0 | loc);
    if (s == "failed")
        return uint8_t(0xC8 | loc);
    return uint8_t(0x40 | loc);
}

uint8_t supply_byte(const sim_json& ps, unsigned bus)
{
    if (ps.contains("byte"))
        return uint8_t(sim_num(ps, "byte"));
    uint8_t b = uint8_t(sim_num(ps, "bay") & 3);
    if (flag(ps, "present", true))
        b |= 0x40;
    const sim_json& f = arc_member(ps, "failed");
    if ((f.is_boolean() && f.get<bool>()) || (f.is_number() && sim_num_value(f) == bus))
        b |= 0x80;
    return b;
}

void enclosure_page(arc_scsi_ctx& x)
{
    const auto& cdb = x.cmd.cdb;
    if (x.cmd.target != 7 || cdb.size() < 6) {
        x.status = ARC_STATUS_INVALID;
        x.note = "no enclosure processor there";
        return;
    }
    unsigned page = cdb[3];
    sim_json& box = box_of(x.call.machine, x.ctlr);
    const sim_json& fail = arc_member(box, "fail_pages");
    char key[16], keybus[24];
    std::snprintf(key, sizeof key, "0x%02X", page);
    std::snprintf(keybus, sizeof keybus, "0x%02X/%u", page, x.cmd.bus);
    if (fail.is_object())
        for (auto& [k, v] : fail.items())
            if (strcasecmp(k.c_str(), key) == 0 || strcasecmp(k.c_str(), keybus) == 0) {
                int64_t n = int64_t(sim_num_value(v, uint64_t(-1)));
                if (n < 0)
                    x.result = -1, x.err = EIO;
                else
                    x.status = uint16_t(n);
                x.note = "page failed by the machine file";
                return;
            }
    std::span<uint8_t> d = x.cmd.data;
    sim_put8(d, 0, page);
    switch (page) {
    case 0x83:
        sim_put8(d, 4, fan_byte(box));
        return;
    case 0x84: {
        const sim_json& ps = arc_member(box, "power_supplies");
        for (size_t i = 0; i < 2; ++i)
            sim_put8(d, 2 + 2 * i,
                     ps.is_array() && i < ps.size() ? supply_byte(ps[i], x.cmd.bus) : 0);
        return;
    }
    case 0x85: {
        const sim_json& t = arc_member(box, "temperatures");
        if (t.is_array())
            for (size_t i = 0; i < 3 && i < t.size(); ++i) {
                uint8_t s = uint8_t(sim_num(t[i], "location") & 7);
                if (flag(t[i], "present", true))
                    s |= 0x40;
                if (flag(t[i], "failed"))
                    s |= 0x80;
                sim_put8(d, 2 + 4 * i, s);
                sim_put8(d, 3 + 4 * i, sim_num(t[i], "current"));
                sim_put8(d, 4 + 4 * i, sim_num(t[i], "limit"));
                sim_put8(d, 5 + 4 * i, sim_num(t[i], "hysteresis"));
            }
        return;
    }
    case 0x87: {
        const sim_json& b = arc_member(box, "backplanes");
        if (x.cmd.bus >= 1 && b.is_array() && x.cmd.bus - 1 < b.size()) {
            sim_put8(d, 4, sim_num(b[x.cmd.bus - 1], "bays"));
            sim_put8(d, 6, sim_num(b[x.cmd.bus - 1], "duplex"));
        }
        return;
    }
    default:
        x.status = ARC_STATUS_INVALID;
        x.note = "no such page";
        return;
    }
}

}  // namespace

ARC_COMMAND(0x15, identify_drive);
ARC_COMMAND(0x65, bus_parameters);
ARC_COMMAND(0x50, logical_config);
ARC_COMMAND(0x66, box_identity);
ARC_COMMAND(0x64, box_name);
ARC_COMMAND(0x70, auto_reliability);
ARC_COMMAND(0xD0, next_event);
ARC_SCSI(0x08, enclosure_page);
