// The drive-array controller's commands (see array_controller.h for the extension point).
//
// Controller state (a device entry of model "arx" or "nciss", or one of an "nciss" entry's
// "arrays"); numbers may be JSON numbers or strings such as "0x4E56". Maps that are not given
// are derived from the lists, so pulling a drive is one `set .../present false`.
//   "board_id"            identify offset 26 unless "identify" gives it (vendor in bits 0-15)
//   "identify": {         11h: "logical_drives" (0; default the length of "logical_drives"),
//       "firmware" (5, 4 chars), "drive_map" (18), "external_map" (22; its older name
//       "hotplug_map" is taken as well), "nondisk_map" (31),
//       "product_rev" (40, one character), "flags" (41; bit 7 big maps), "bus_count" (44),
//       "time" (49), "drives_per_bus" (53), "bus_maps" (54, 8 words), "external_bus_maps"
//       (70, 8 words; both external maps default to the drives marked "external"),
//       "nondisk_bus_maps" (86, 8 words),
//       "daughter_board" (113), "access_module": [b116, b117], "redundancy_modes" (105),
//       "redundancy_mode" (106), "redundancy_status" (107; bit 2 active),
//       "redundancy_failure" (108)}
//   "logical_drives": [{  unit = index; "present": false leaves a hole
//       12h: "status" (0, unit status), "failed_map" (1; default the failed or pulled
//            drives among "drives"), "blocks_left" (421), "rebuilding_spare" (425 and 987),
//            "active_spares" (drive numbers: map at 494, per bus at 827), "spare_status"
//            (498), "replaced": {"<spare drive number>": byte} (499 + n, and 843 + (n & 7Fh)
//            with big maps), "failed_bus_maps" (539, 8 words; default derived)
//       50h: "signature" (0), "interface" (4), "data_drives" (10; default the number of
//            "drives"), "fault_tolerance" (12), "cylinders" (30), "heads" (32),
//            "sectors" (44), "drive_map" (46; default from "drives"), "spare_map" (52; default
//            from "spares"), "stripe_blocks" (50), "block_total" (78), "bus_drive_maps" (98)
//            and "bus_spare_maps" (114), 8 words each, default derived with big maps
//       10h: "block_size" (0, default 512), "blocks" (2)
//       "drives": [drive numbers], "spares": [drive numbers], "accelerated": true (uses the
//       accelerator: its C1h map bit is clear)
//       "perf": {"writes", "reads", "queue_depth", "cache_hits", "cache_misses",
//                "read_ahead", "sectors_read", "sectors_written"} (A8h record 88 + 64 i)}]
//   "drives": [{"number": drive number (bus x drives per bus + id with big maps),
//       "present", "failed": true (12h failed maps), "threshold_passed": true (A3h bit 0),
//       "external": true (11h external maps),
//       15h: "bus" (0; default number / drives per bus), "bay" (1; default the rest),
//            "block_size" (2, default 512), "blocks" (4), "model" (12, 40 chars), "serial"
//            (52, 40), "firmware" (92, 8), "has_monitor" (101, default 1), "failure_code"
//            (102), "width_speed" (103), "smart" (104: bit 0 monitoring, 1 SMART tripped,
//            2 pre-failure monitoring), "speed_flags" (106), "alt_bay" (115)
//       A0h mode 0 (block byte 1 = 0): "monitor": {counter name: value} at the counter's
//            offset, and the drive-array layout "serial" (0, 40 chars) or the fibre-channel
//            one "serial" (0, 20), "firmware" (20, 8), "model" (28, 40); mode 1: "firmware"
//            (20, 4), "spinup_time" (132); both: "functional": [[v1, x1], [v2, x2], [v3, x3]]
//            (136, 138, 140)
//       A2h: "thresholds": {item name: value}; A4h: "controls": {item name: word} at the
//            item's counter offset and, for the five items watched without a threshold
//            field, at 28 (SpinupTime), 32, 34, 36 (FunctTest1-3) and 40 (UsedReallocs);
//            default 0x2000 (monitored) unless "monitored": false; 0x1000 = violated}]
//   "accelerator": {C1h: "posted_map" (0; default the logical drives not "accelerated"),
//       "read_memory" (4), "memory" (6), "disabled" (8), "flags" (32), "error_code" (36),
//       "total_memory" (38), "batteries" (40), "battery_map_a" (42), "read_errors" (44),
//       "write_errors" (46), "battery_map_b" (208), "memory_unit" (217)}
//   "subsystem": {66h: "slot" (0), "box_serial" (4, 32), "wwn" (36, hex of 8 bytes),
//       "serial" (44, 33), "accel_serial" (76, 33)}
//   "redundant": {82h: "slot_a" (120), "slot_b" (121)}
//   "buses": [{65h, block = bus index: "box": true (36 = 1), "vendor" (8, 8), "model" (16, 16),
//       "box_id" (25, 7; its fourth character, byte 28, 'I' internal or 'E' external),
//       "firmware" (32, 4),
//       "fan": "ok"|"failed"|"degraded"|"absent", "temperature": "ok"|"degraded"|"failed"|
//       "absent", "side_panel": "in_place"|"removed"|"absent", "power": "ok"|"degraded"|
//       "absent" (giving the bits at 107 failure, 108 temperature, 109 presence, 131 fan
//       degraded; "failure_bits", "temperature_bits", "presence_bits", "fan_bits" override),
//       "board_rev" (133), "tape_hotplug_map" (216 + 2 b), "alt_bays": true (265 bit 2),
//       "serial" (268, 25)}]
//   "performance": {A8h: "sample_time" (0), "version" (4), "cpu_busy" (12), "commands" (16),
//       "latency" (20)}; A7h/A9h set and clear "perf_running"
//   "bus_devices": [{"bus": bus number as the caller passes it (from 1), "target": SCSI id,
//       "present", "type" (1 tape), "vendor", "product", "revision", "serial", "fw_subtype"
//       (inquiry byte 43), "id_vendor", "id_product", "id_revision" (the second identity,
//       default the first), "offline": true (LOG SENSE fails), "cleaning_required",
//       "cleaning_tape_replace", "cleaning_count", "log": {"0x02": {"<code>": value or
//       {"value", "length"}}, "0x03": {...}, "0x3E": {...}}}]; they make the non-disk maps;
//       92h finds a device by its SCSI id alone (the target address carries no bus)
//   "blink": {"time", "started_ms", "marks": [mark byte indexes]} kept by 16h; 17h reports
//       the time left, counting "blink_rate" units a second (10) from "started_ms"; the
//       machine's "clock_ms", when set, stands in for the real clock
//   "fail": {"0xNN" or "0xNN/K": -1 (request result -1) or a command status (> 0), or
//       {"result": -1, "errno": "EIO"} / {"status": n}}, K the unit (10h, 12h, 50h, 70h), the
//       drive number (15h, A0h, A2h, A4h), the bus index (65h) or the SCSI id (92h)
//   "replies": {"0xNN" or "0xNN/unit": "hex"} replaces the model's answer
//   "overlay": {"0xNN" or "0xNN/K": [{"at": offset, "hex": "..."} | {"at", "text"} |
//       {"at", "u8"|"u16"|"u32"}]} patched over the answer
#include "sim/models/array_controller.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace {

std::map<uint8_t, arc_handler>& extra_commands()
{
    static std::map<uint8_t, arc_handler> t;
    return t;
}

std::map<uint8_t, arc_scsi_handler>& extra_scsi()
{
    static std::map<uint8_t, arc_scsi_handler> t;
    return t;
}

const sim_json& member(const sim_json& j, std::string_view key)
{
    return arc_member(j, key);
}

bool present(const sim_json& j)
{
    return j.is_object() && !(j.contains("present") && j["present"] == false);
}

bool flag(const sim_json& j, std::string_view key) { return sim_num(j, key) != 0; }

// A list of numbers ("drives": [0, 1]) as a vector; non-numbers are skipped.
std::vector<unsigned> numbers(const sim_json& j, std::string_view key)
{
    std::vector<unsigned> out;
    const sim_json& l = member(j, key);
    if (l.is_array())
        for (const sim_json& v : l)
            if (uint64_t n = sim_num_value(v, ~0ull); n != ~0ull)
                out.push_back(unsigned(n));
    return out;
}

// Word w of an 8-word map given as an array.
std::optional<uint64_t> word_of(const sim_json& j, std::string_view key, size_t w)
{
    const sim_json& l = member(j, key);
    if (!l.is_array())
        return std::nullopt;
    return w < l.size() ? sim_num_value(l[w]) : 0;
}

// Drive numbers as maps: bit d of one word (without big maps) or bit d mod P of word d / P.
struct drive_maps {
    uint32_t flat = 0;
    uint16_t bus[8] = {};
};

drive_maps maps_of(const sim_json& ctlr, const std::vector<unsigned>& drives)
{
    drive_maps m;
    unsigned p = arc_drives_per_bus(ctlr);
    for (unsigned d : drives) {
        if (d < 32)
            m.flat |= 1u << d;
        if (p && d / p < 8 && d % p < 16)
            m.bus[d / p] |= uint16_t(1u << (d % p));
    }
    return m;
}

// The present drives, or those of them with the flag set.
std::vector<unsigned> present_drives(sim_json& ctlr, const char* with_flag = nullptr)
{
    std::vector<unsigned> out;
    const sim_json& l = member(ctlr, "drives");
    if (l.is_array())
        for (const sim_json& e : l)
            if (present(e) && (!with_flag || flag(e, with_flag)))
                if (uint64_t n = sim_num(e, "number", ~0ull); n != ~0ull)
                    out.push_back(unsigned(n));
    return out;
}

unsigned logical_drive_count(const sim_json& ctlr)
{
    const sim_json& l = member(ctlr, "logical_drives");
    unsigned n = 0;
    if (l.is_array())
        for (const sim_json& e : l)
            n += present(e);
    return n;
}

// The non-disk devices of each bus (bus numbers from 1) as maps of SCSI ids.
void nondisk_maps(const sim_json& ctlr, uint16_t (&bus)[8])
{
    const sim_json& l = member(ctlr, "bus_devices");
    if (!l.is_array())
        return;
    for (const sim_json& e : l) {
        if (!present(e))
            continue;
        uint64_t b = sim_num(e, "bus"), t = sim_num(e, "target");
        if (b >= 1 && b <= 8 && t < 16)
            bus[b - 1] |= uint16_t(1u << t);
    }
}

void identify_controller(arc_ctx& x)
{
    const sim_json& id = member(x.ctlr, "identify");
    std::span<uint8_t> d = x.cmd.data;
    bool big = arc_big_maps(x.ctlr);
    drive_maps present_map = maps_of(x.ctlr, present_drives(x.ctlr));
    drive_maps external = maps_of(x.ctlr, present_drives(x.ctlr, "external"));
    uint16_t nondisk[8] = {};
    nondisk_maps(x.ctlr, nondisk);

    sim_put8(d, 0, sim_num(id, "logical_drives", logical_drive_count(x.ctlr)));
    arc_put_text(d, 5, 4, arc_text(id, "firmware"), ' ');
    sim_put32(d, 18, sim_num(id, "drive_map", big ? 0 : present_map.flat));
    uint64_t ext = sim_num(id, "hotplug_map", big ? 0 : external.flat);
    sim_put32(d, 22, sim_num(id, "external_map", ext));
    sim_put32(d, 26, sim_num(id, "board_id", sim_num(x.ctlr, "board_id")));
    sim_put32(d, 31, sim_num(id, "nondisk_map", big ? 0 : nondisk[0]));
    std::string rev = arc_text(id, "product_rev");
    sim_put8(d, 40, rev.empty() ? 0 : uint8_t(rev[0]));
    sim_put8(d, 41, sim_num(id, "flags"));
    sim_put8(d, 44, sim_num(id, "bus_count", 1));
    sim_put32(d, 49, sim_num(id, "time"));
    sim_put8(d, 53, sim_num(id, "drives_per_bus"));
    for (size_t b = 0; b < 8; ++b) {
        sim_put16(d, 54 + 2 * b, word_of(id, "bus_maps", b).value_or(big ? present_map.bus[b] : 0));
        sim_put16(d, 70 + 2 * b,
                  word_of(id, "external_bus_maps", b).value_or(big ? external.bus[b] : 0));
        sim_put16(d, 86 + 2 * b, word_of(id, "nondisk_bus_maps", b).value_or(big ? nondisk[b] : 0));
    }
    sim_put8(d, 105, sim_num(id, "redundancy_modes"));
    sim_put8(d, 106, sim_num(id, "redundancy_mode"));
    sim_put8(d, 107, sim_num(id, "redundancy_status"));
    sim_put8(d, 108, sim_num(id, "redundancy_failure"));
    sim_put8(d, 113, sim_num(id, "daughter_board"));
    const sim_json& am = member(id, "access_module");
    if (am.is_array())
        for (size_t i = 0; i < 2 && i < am.size(); ++i)
            sim_put8(d, 116 + i, sim_num_value(am[i]));
}

// 12h: a unit that is not configured answers unit status 2 with nothing else.
void logical_drive_status(arc_ctx& x)
{
    std::span<uint8_t> d = x.cmd.data;
    sim_json* ld = arc_logical_drive(x.ctlr, x.cmd.unit);
    if (!ld) {
        sim_put8(d, 0, 2);
        return;
    }
    std::vector<unsigned> members = numbers(*ld, "drives");
    std::vector<unsigned> failed;
    for (unsigned f : present_drives(x.ctlr, "failed"))
        if (std::find(members.begin(), members.end(), f) != members.end())
            failed.push_back(f);
    // A drive pulled from the logical drive counts as failed as well.
    for (unsigned m : members)
        if (!arc_drive(x.ctlr, m) && member(x.ctlr, "drives").is_array())
            failed.push_back(m);
    drive_maps fm = maps_of(x.ctlr, failed);
    sim_put8(d, 0, sim_num(*ld, "status"));
    sim_put32(d, 1, sim_num(*ld, "failed_map", fm.flat));
    sim_put32(d, 421, sim_num(*ld, "blocks_left"));
    sim_put8(d, 425, sim_num(*ld, "rebuilding_spare"));
    sim_put8(d, 987, sim_num(*ld, "rebuilding_spare"));
    drive_maps active = maps_of(x.ctlr, numbers(*ld, "active_spares"));
    bool big = arc_big_maps(x.ctlr);
    sim_put32(d, 494, big ? 0 : active.flat);
    sim_put8(d, 498, sim_num(*ld, "spare_status"));
    const sim_json& rep = member(*ld, "replaced");
    if (rep.is_object())
        for (auto& [k, v] : rep.items()) {
            uint64_t n = sim_num_value(sim_json(k), 256);
            if (n < 32)
                sim_put8(d, 499 + n, sim_num_value(v));
            if (big && n < 256)
                sim_put8(d, 843 + (n & 0x7F), sim_num_value(v));
        }
    for (size_t b = 0; b < 8; ++b) {
        sim_put16(d, 539 + 2 * b, word_of(*ld, "failed_bus_maps", b).value_or(fm.bus[b]));
        sim_put16(d, 827 + 2 * b, big ? active.bus[b] : 0);
    }
}

void logical_drive_config(arc_ctx& x)
{
    std::span<uint8_t> d = x.cmd.data;
    sim_json* ld = arc_logical_drive(x.ctlr, x.cmd.unit);
    if (!ld)
        return;
    drive_maps dm = maps_of(x.ctlr, numbers(*ld, "drives"));
    drive_maps sm = maps_of(x.ctlr, numbers(*ld, "spares"));
    sim_put32(d, 0, sim_num(*ld, "signature"));
    sim_put16(d, 4, sim_num(*ld, "interface"));
    sim_put16(d, 10, sim_num(*ld, "data_drives", numbers(*ld, "drives").size()));
    sim_put16(d, 12, sim_num(*ld, "fault_tolerance"));
    sim_put16(d, 30, sim_num(*ld, "cylinders"));
    sim_put8(d, 32, sim_num(*ld, "heads"));
    sim_put8(d, 44, sim_num(*ld, "sectors"));
    sim_put32(d, 46, sim_num(*ld, "drive_map", dm.flat));
    sim_put16(d, 50, sim_num(*ld, "stripe_blocks"));
    sim_put16(d, 52, sim_num(*ld, "spare_map", sm.flat & 0xFFFF));
    sim_put32(d, 78, sim_num(*ld, "block_total"));
    bool big = arc_big_maps(x.ctlr);
    for (size_t b = 0; b < 8; ++b) {
        sim_put16(d, 98 + 2 * b, word_of(*ld, "bus_drive_maps", b).value_or(big ? dm.bus[b] : 0));
        sim_put16(d, 114 + 2 * b, word_of(*ld, "bus_spare_maps", b).value_or(big ? sm.bus[b] : 0));
    }
}

void identify_logical_drive(arc_ctx& x)
{
    sim_json* ld = arc_logical_drive(x.ctlr, x.cmd.unit);
    if (!ld)
        return;
    sim_put16(x.cmd.data, 0, sim_num(*ld, "block_size", 512));
    sim_put32(x.cmd.data, 2, sim_num(*ld, "blocks"));
}

// The drive a drive command addresses: the drive-array agent puts the drive address in the
// block's top byte, the fibre-channel agent's 15h in its parameter 3.
sim_json* addressed_drive(arc_ctx& x, unsigned* number = nullptr)
{
    unsigned a = x.cmd.params[0];
    if (x.cmd.code == 0x15 && x.cmd.framing == ARC_FIBRE)
        a = x.cmd.params[3];
    unsigned d = arc_drive_number(x.ctlr, a);
    if (number)
        *number = d;
    return arc_drive(x.ctlr, d);
}

// A drive command for a bay without a drive: the controller rejects it.
sim_json* drive_or_refuse(arc_ctx& x)
{
    unsigned d = 0;
    sim_json* dr = addressed_drive(x, &d);
    if (!dr) {
        x.status = ARC_STATUS_INVALID;
        char n[32];
        std::snprintf(n, sizeof n, "no drive %u", d);
        x.note = n;
    }
    return dr;
}

void identify_physical_drive(arc_ctx& x)
{
    sim_json* dr = drive_or_refuse(x);
    if (!dr)
        return;
    std::span<uint8_t> d = x.cmd.data;
    unsigned n = unsigned(sim_num(*dr, "number")), p = arc_drives_per_bus(x.ctlr);
    sim_put8(d, 0, sim_num(*dr, "bus", p ? n / p : 0));
    sim_put8(d, 1, sim_num(*dr, "bay", p ? n % p : n));
    sim_put16(d, 2, sim_num(*dr, "block_size", 512));
    sim_put32(d, 4, sim_num(*dr, "blocks"));
    arc_put_text(d, 12, 40, arc_text(*dr, "model"), ' ');
    arc_put_text(d, 52, 40, arc_text(*dr, "serial"), ' ');
    arc_put_text(d, 92, 8, arc_text(*dr, "firmware"), ' ');
    sim_put8(d, 101, sim_num(*dr, "has_monitor", 1));
    sim_put8(d, 102, sim_num(*dr, "failure_code"));
    sim_put8(d, 103, sim_num(*dr, "width_speed"));
    sim_put8(d, 104, sim_num(*dr, "smart"));
    sim_put8(d, 106, sim_num(*dr, "speed_flags"));
    sim_put8(d, 115, sim_num(*dr, "alt_bay"));
}

// The monitored items: the counter's place in the first monitor data block (and the control
// word's in the monitor controls), and the threshold's place in the thresholds data.
struct monitor_item {
    const char* name;
    uint16_t offset;
    uint8_t width;
    uint16_t thr_offset;  // 0: no threshold field
    uint8_t thr_width;
};

constexpr monitor_item kItems[] = {
    {"RefHours", 68, 4, 2, 4},        {"Reads", 72, 4, 0, 0},
    {"HReads", 76, 4, 0, 0},          {"HardReadErrs", 80, 4, 6, 4},
    {"RecvReadErrs", 84, 4, 10, 4},   {"Writes", 96, 4, 0, 0},
    {"HWrites", 100, 4, 0, 0},        {"HardWriteErrs", 104, 4, 22, 4},
    {"RecvWriteErrs", 108, 4, 26, 4}, {"Seeks", 112, 4, 0, 0},
    {"HSeeks", 116, 4, 0, 0},         {"SeekErrs", 120, 4, 30, 4},
    {"HSeekErrs", 124, 4, 34, 4},     {"SpinupTime", 132, 2, 42, 2},
    {"FunctTest1", 136, 2, 46, 2},    {"FunctTest2", 138, 2, 48, 2},
    {"FunctTest3", 140, 2, 50, 2},    {"FactReallocs", 142, 4, 0, 0},
    {"UsedReallocs", 146, 4, 52, 4},  {"DrqTimeouts", 150, 2, 56, 2},
    {"OtherTimeouts", 152, 2, 58, 2}, {"SpinupRetries", 156, 2, 62, 2},
    {"BadRecvReads", 158, 2, 64, 2},  {"BadRecvWrites", 160, 2, 66, 2},
    {"FormatErrs", 162, 2, 68, 2},    {"PostErrs", 164, 2, 70, 2},
    {"NotReadyErrs", 166, 4, 72, 4},  {"ReallocAborts", 170, 4, 76, 4},
    {"IrqDeglitches", 174, 4, 80, 4}, {"BusFaults", 178, 4, 84, 4},
    {"HotPlugs", 182, 4, 88, 4},      {"MediaErrs", 198, 2, 96, 2},
    {"HardwareErrs", 200, 2, 98, 2},  {"AbortedCmds", 202, 2, 100, 2},
    {"SpinUpErrs", 204, 2, 102, 2},   {"BadTargetErrs", 206, 2, 104, 2},
};

void put_width(std::span<uint8_t> d, size_t off, unsigned width, uint64_t v)
{
    if (width == 2)
        sim_put16(d, off, v);
    else
        sim_put32(d, off, v);
}

const monitor_item* item_named(std::string_view name)
{
    for (const monitor_item& it : kItems)
        if (name == it.name)
            return &it;
    return nullptr;
}

// A0h: mode 0 (block byte 1 = 0) the first monitor block, mode 1 the second.
void monitor_data(arc_ctx& x)
{
    sim_json* dr = drive_or_refuse(x);
    if (!dr)
        return;
    std::span<uint8_t> d = x.cmd.data;
    bool second = x.cmd.params[1] != 0;
    if (!second) {
        if (x.cmd.framing == ARC_FIBRE) {
            arc_put_text(d, 0, 20, arc_text(*dr, "serial"), ' ');
            arc_put_text(d, 20, 8, arc_text(*dr, "firmware"), ' ');
            arc_put_text(d, 28, 40, arc_text(*dr, "model"), ' ');
        } else {
            arc_put_text(d, 0, 40, arc_text(*dr, "serial"), ' ');
        }
        const sim_json& mon = member(*dr, "monitor");
        if (mon.is_object())
            for (auto& [k, v] : mon.items())
                if (const monitor_item* it = item_named(k); it && it->offset != 132)
                    put_width(d, it->offset, it->width, sim_num_value(v));
    } else {
        arc_put_text(d, 20, 4, arc_text(*dr, "firmware"), ' ');
        sim_put16(d, 132, sim_num(*dr, "spinup_time"));
    }
    const sim_json& ft = member(*dr, "functional");
    if (ft.is_array())
        for (size_t i = 0; i < 3 && i < ft.size(); ++i)
            if (ft[i].is_array() && ft[i].size() == 2)
                sim_put16(d, 136 + 2 * i, sim_num_value(ft[i][second ? 1 : 0]));
}

void monitor_thresholds(arc_ctx& x)
{
    sim_json* dr = drive_or_refuse(x);
    if (!dr)
        return;
    const sim_json& thr = member(*dr, "thresholds");
    if (thr.is_object())
        for (auto& [k, v] : thr.items())
            if (const monitor_item* it = item_named(k); it && it->thr_offset)
                put_width(x.cmd.data, it->thr_offset, it->thr_width, sim_num_value(v));
}

// The items with a threshold field have a control word; the plain counters have none.
bool controlled(const monitor_item& it) { return it.thr_offset != 0; }

void monitor_controls(arc_ctx& x)
{
    sim_json* dr = drive_or_refuse(x);
    if (!dr)
        return;
    uint64_t def = sim_num(*dr, "monitored", 1) ? 0x2000 : 0;
    const sim_json& ctl = member(*dr, "controls");
    for (const monitor_item& it : kItems)
        if (controlled(it))
            sim_put16(x.cmd.data, it.offset, sim_num(ctl, it.name, def));
    // The short layout of the same words, for the items watched without a threshold field.
    static const std::pair<const char*, size_t> short_layout[] = {
        {"SpinupTime", 28}, {"FunctTest1", 32}, {"FunctTest2", 34}, {"FunctTest3", 36},
        {"UsedReallocs", 40}};
    for (auto& [name, off] : short_layout)
        sim_put16(x.cmd.data, off, sim_num(ctl, name, def));
}

void threshold_status(arc_ctx& x)
{
    const sim_json& l = member(x.ctlr, "drives");
    if (!l.is_array())
        return;
    for (const sim_json& e : l)
        if (present(e) && flag(e, "threshold_passed"))
            if (uint64_t n = sim_num(e, "number", ~0ull); n < x.cmd.data.size())
                x.cmd.data[n] |= 1;
}

void posted_write_status(arc_ctx& x)
{
    const sim_json& a = member(x.ctlr, "accelerator");
    std::span<uint8_t> d = x.cmd.data;
    uint32_t map = 0;
    const sim_json& l = member(x.ctlr, "logical_drives");
    if (l.is_array())
        for (size_t i = 0; i < l.size() && i < 32; ++i)
            if (present(l[i]) && !flag(l[i], "accelerated"))
                map |= 1u << i;
    sim_put32(d, 0, sim_num(a, "posted_map", map));
    sim_put16(d, 4, sim_num(a, "read_memory"));
    sim_put16(d, 6, sim_num(a, "memory"));
    sim_put8(d, 8, sim_num(a, "disabled"));
    sim_put32(d, 32, sim_num(a, "flags"));
    sim_put16(d, 36, sim_num(a, "error_code"));
    sim_put16(d, 38, sim_num(a, "total_memory"));
    sim_put16(d, 40, sim_num(a, "batteries"));
    sim_put16(d, 42, sim_num(a, "battery_map_a"));
    sim_put16(d, 44, sim_num(a, "read_errors"));
    sim_put16(d, 46, sim_num(a, "write_errors"));
    sim_put16(d, 208, sim_num(a, "battery_map_b"));
    sim_put8(d, 217, sim_num(a, "memory_unit"));
}

void put_hex_field(std::span<uint8_t> d, size_t off, size_t width, const std::string& hex)
{
    std::vector<uint8_t> raw;
    if (sim_hex_bytes(hex, raw))
        for (size_t i = 0; i < width && i < raw.size(); ++i)
            sim_put8(d, off + i, raw[i]);
}

void subsystem_info(arc_ctx& x)
{
    const sim_json& s = member(x.ctlr, "subsystem");
    std::span<uint8_t> d = x.cmd.data;
    sim_put8(d, 0, sim_num(s, "slot"));
    arc_put_text(d, 4, 32, arc_text(s, "box_serial"));
    put_hex_field(d, 36, 8, arc_text(s, "wwn"));
    arc_put_text(d, 44, 32, arc_text(s, "serial"));
    arc_put_text(d, 76, 32, arc_text(s, "accel_serial"));
}

void redundant_params(arc_ctx& x)
{
    const sim_json& r = member(x.ctlr, "redundant");
    sim_put8(x.cmd.data, 120, sim_num(r, "slot_a"));
    sim_put8(x.cmd.data, 121, sim_num(r, "slot_b"));
}

// Box status names as the controller's bits: presence 109 (0 fan, 1 temperature sensor,
// 2 side panel, 3 power supply), failure 107 (0 fan, 2 panel removed, 3 power degraded),
// temperature 108 (0 degraded, 1 failed), fan degraded 131 (0).
struct box_bits {
    uint8_t presence = 0, failure = 0, temperature = 0, fan = 0;
};

box_bits box_bits_of(const sim_json& bus)
{
    box_bits b;
    std::string fan = arc_text(bus, "fan"), temp = arc_text(bus, "temperature");
    std::string panel = arc_text(bus, "side_panel"), power = arc_text(bus, "power");
    if (fan.empty())
        fan = "ok";
    if (temp.empty())
        temp = "ok";
    if (panel.empty())
        panel = "in_place";
    if (power.empty())
        power = "ok";
    if (fan != "absent")
        b.presence |= 1;
    if (fan == "failed")
        b.failure |= 1;
    if (fan == "degraded")
        b.fan |= 1;
    if (temp != "absent")
        b.presence |= 2;
    if (temp == "degraded")
        b.temperature |= 1;
    if (temp == "failed")
        b.temperature |= 2;
    if (panel != "absent")
        b.presence |= 4;
    if (panel == "removed")
        b.failure |= 4;
    if (power != "absent")
        b.presence |= 8;
    if (power == "degraded")
        b.failure |= 8;
    return b;
}

void bus_parameters(arc_ctx& x)
{
    unsigned b = x.cmd.block;
    sim_json* bus = b < 8 ? arc_bus(x.ctlr, b) : nullptr;
    if (!bus)
        return;  // a bus without a box answers an empty record
    std::span<uint8_t> d = x.cmd.data;
    box_bits bits = box_bits_of(*bus);
    arc_put_text(d, 8, 8, arc_text(*bus, "vendor"), ' ');
    arc_put_text(d, 16, 16, arc_text(*bus, "model"), ' ');
    arc_put_text(d, 25, 7, arc_text(*bus, "box_id"), ' ');
    arc_put_text(d, 32, 4, arc_text(*bus, "firmware"), ' ');
    sim_put8(d, 36, sim_num(*bus, "box", 1) ? 1 : 0);
    sim_put8(d, 107, sim_num(*bus, "failure_bits", bits.failure));
    sim_put8(d, 108, sim_num(*bus, "temperature_bits", bits.temperature));
    sim_put8(d, 109, sim_num(*bus, "presence_bits", bits.presence));
    sim_put8(d, 131, sim_num(*bus, "fan_bits", bits.fan));
    sim_put8(d, 133, sim_num(*bus, "board_rev"));
    sim_put16(d, 216 + 2 * b, sim_num(*bus, "tape_hotplug_map"));
    if (flag(*bus, "alt_bays"))
        sim_put8(d, 265, 4);
    arc_put_text(d, 268, 24, arc_text(*bus, "serial"));
}

// 92h: the target address is the SCSI id, in the top byte on the first-generation driver and
// the low byte on the second (the agent's two forms; neither carries a bus).
unsigned inquiry_target(uint32_t block) { return block & 0x00FFFFFF ? block & 0xFF : block >> 24; }

sim_json* device_by_target(sim_json& ctlr, unsigned t)
{
    if (!ctlr.contains("bus_devices") || !ctlr["bus_devices"].is_array())
        return nullptr;
    for (sim_json& e : ctlr["bus_devices"])
        if (present(e) && sim_num(e, "target") == t)
            return &e;
    return nullptr;
}

// Standard INQUIRY data of a bus device (36 bytes and byte 43), big-endian SCSI layout.
void standard_inquiry(std::span<uint8_t> d, const sim_json& dev)
{
    sim_put8(d, 0, sim_num(dev, "type", 1) & 0x1F);
    sim_put8(d, 1, sim_num(dev, "removable", 0x80));
    sim_put8(d, 2, 2);
    sim_put8(d, 4, 31 + 8);
    arc_put_text(d, 8, 8, arc_text(dev, "vendor"), ' ');
    arc_put_text(d, 16, 16, arc_text(dev, "product"), ' ');
    arc_put_text(d, 32, 4, arc_text(dev, "revision"), ' ');
    sim_put8(d, 43, sim_num(dev, "fw_subtype"));
}

void bus_inquiry(arc_ctx& x)
{
    unsigned t = inquiry_target(x.cmd.block);
    sim_json* dev = device_by_target(x.ctlr, t);
    if (!dev) {
        x.status = ARC_STATUS_INVALID;
        x.note = "no device " + std::to_string(t);
        return;
    }
    std::span<uint8_t> d = x.cmd.data;
    standard_inquiry(d.size() > 14 ? d.subspan(14, std::min<size_t>(56, d.size() - 14))
                                   : std::span<uint8_t>(), *dev);
    if (d.size() > 280) {
        std::span<uint8_t> s = d.subspan(280, std::min<size_t>(44, d.size() - 280));
        sim_put8(s, 1, 0x80);
        sim_put8(s, 3, 40);
        arc_put_text(s, 4, 40, arc_text(*dev, "serial"), ' ');
    }
    if (d.size() > 546) {
        std::span<uint8_t> s = d.subspan(546, std::min<size_t>(36, d.size() - 546));
        sim_put8(s, 0, sim_num(*dev, "type", 1) & 0x1F);
        auto pick = [&](const char* a, const char* b) {
            std::string v = arc_text(*dev, a);
            return v.empty() ? arc_text(*dev, b) : v;
        };
        arc_put_text(s, 8, 8, pick("id_vendor", "vendor"), ' ');
        arc_put_text(s, 16, 16, pick("id_product", "product"), ' ');
        arc_put_text(s, 32, 4, pick("id_revision", "revision"), ' ');
    }
}

uint64_t now_ms(const sim_json& machine)
{
    if (machine.is_object() && machine.contains("clock_ms"))
        return sim_num(machine, "clock_ms");
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// 16h: time at 0, drive marks from 8 (256 bytes). A time below 2 stops the blink.
void blink_drives(arc_ctx& x)
{
    std::span<const uint8_t> d = x.cmd.data;
    uint32_t t = sim_get32(d, 0);
    sim_json marks = sim_json::array();
    for (size_t i = 0; i < 256 && 8 + i < d.size(); ++i)
        if (d[8 + i])
            marks.push_back(i);
    if (t < 2)
        x.ctlr["blink"] = {{"time", 0}, {"started_ms", now_ms(x.call.machine)},
                           {"marks", sim_json::array()}};
    else
        x.ctlr["blink"] = {{"time", t}, {"started_ms", now_ms(x.call.machine)}, {"marks", marks}};
}

// 17h: for the drive-array agent the time left in word 0; for the fibre-channel agent the
// total in word 0 and the time gone in word 4. The marks follow from 8 while time is left.
void blink_state(arc_ctx& x)
{
    const sim_json& b = member(x.ctlr, "blink");
    uint64_t total = sim_num(b, "time");
    uint64_t rate = sim_num(x.ctlr, "blink_rate", 10);
    uint64_t start = sim_num(b, "started_ms", now_ms(x.call.machine));
    uint64_t now = now_ms(x.call.machine);
    uint64_t gone = now > start ? (now - start) * rate / 1000 : 0;
    uint64_t left = gone < total ? total - gone : 0;
    std::span<uint8_t> d = x.cmd.data;
    if (x.cmd.framing == ARC_FIBRE) {
        sim_put32(d, 0, left ? total : 0);
        sim_put32(d, 4, left ? gone : 0);
    } else {
        sim_put32(d, 0, left);
    }
    const sim_json& marks = member(b, "marks");
    if (left && marks.is_array())
        for (const sim_json& m : marks)
            if (uint64_t i = sim_num_value(m, 256); i < 256)
                sim_put8(d, 8 + i, 1);
}

void performance(arc_ctx& x)
{
    std::span<uint8_t> d = x.cmd.data;
    if (x.cmd.code == 0xA7 || x.cmd.code == 0xA9) {
        x.ctlr["perf_running"] = x.cmd.code == 0xA7;
        return;
    }
    const sim_json& p = member(x.ctlr, "performance");
    sim_put32(d, 0, sim_num(p, "sample_time"));
    sim_put32(d, 4, sim_num(p, "version"));
    sim_put32(d, 12, sim_num(p, "cpu_busy"));
    sim_put32(d, 16, sim_num(p, "commands"));
    sim_put32(d, 20, sim_num(p, "latency"));
    static const char* const fields[] = {"writes",       "reads",      "queue_depth",
                                         "cache_hits",   "cache_misses", "read_ahead",
                                         "sectors_read", "sectors_written"};
    const sim_json& l = member(x.ctlr, "logical_drives");
    if (l.is_array())
        for (size_t i = 0; i < l.size() && i < 32; ++i) {
            if (!present(l[i]))
                continue;
            const sim_json& r = member(l[i], "perf");
            for (size_t f = 0; f < 8; ++f)
                sim_put32(d, 88 + 64 * i + 4 * f, sim_num(r, fields[f]));
        }
}

// The documented size and direction of each command, per framing (0: any size).
struct framing_rule {
    uint8_t code;
    uint16_t array_size;  // drive-array agent; 0 = not sent by it
    uint16_t fibre_size;  // fibre-channel agent; 0 = not sent by it
    bool to_controller;   // the drive-array agent's direction
};

constexpr framing_rule kRules[] = {
    {0x10, 512, 512, false},   {0x11, 512, 512, false},  {0x12, 1024, 0xFFFF, false},
    {0x15, 128, 256, false},   {0x16, 512, 0, true},     {0x17, 512, 512, false},
    {0x50, 512, 512, false},   {0x65, 536, 512, false},  {0x66, 512, 512, false},
    {0x82, 512, 0, false},     {0x92, 802, 0, false},    {0xA0, 256, 256, false},
    {0xA2, 160, 160, false},   {0xA3, 256, 0, false},    {0xA4, 212, 128, false},
    {0xA7, 8792, 0, false},    {0xA8, 8792, 0, false},   {0xA9, 8792, 0, false},
    {0xC1, 512, 512, false},
};

const framing_rule* rule_of(uint8_t code)
{
    for (const framing_rule& r : kRules)
        if (r.code == code)
            return &r;
    return nullptr;
}

// "bad size" / "bad direction", or empty when the framing is the documented one.
std::string framing_fault(const arc_command& c)
{
    const framing_rule* r = rule_of(c.code);
    if (!r)
        return {};
    uint16_t want = c.framing == ARC_FIBRE ? r->fibre_size : r->array_size;
    bool to = c.framing == ARC_FIBRE ? false : r->to_controller;
    if (want == 0)
        return {};  // a command this agent does not send: no documented framing to hold it to
    if (want != 0xFFFF && c.data.size() != want)
        return "bad size";
    if (c.to_controller != to)
        return "bad direction";
    return {};
}

// The selector K of "0xNN/K" keys: the unit, drive number, bus index or SCSI id.
std::optional<unsigned> selector(const sim_json& ctlr, const arc_command& c)
{
    switch (c.code) {
    case 0x10: case 0x12: case 0x50: case 0x70:
        return c.unit;
    case 0x15:
        return arc_drive_number(ctlr, c.framing == ARC_FIBRE ? c.params[3] : c.params[0]);
    case 0xA0: case 0xA2: case 0xA4:
        return arc_drive_number(ctlr, c.params[0]);
    case 0x65:
        return c.block;
    case 0x92:
        return inquiry_target(c.block);
    default:
        return std::nullopt;
    }
}

// The entry of a "0xNN" / "0xNN/K" keyed table, the keyed one first.
const sim_json* keyed(const sim_json& table, uint8_t code, std::optional<unsigned> k)
{
    if (!table.is_object())
        return nullptr;
    char with[32], plain[16];
    std::snprintf(plain, sizeof plain, "0x%02X", code);
    std::snprintf(with, sizeof with, "0x%02X/%u", code, k.value_or(0));
    for (const char* key : {with, plain}) {
        if (key == with && !k)
            continue;
        for (auto& [name, v] : table.items())
            if (strcasecmp(name.c_str(), key) == 0)
                return &v;
    }
    return nullptr;
}

// Failure injection; true when the command is failed.
bool injected(arc_ctx& x, std::optional<unsigned> k)
{
    const sim_json* f = keyed(member(x.ctlr, "fail"), x.cmd.code, k);
    if (!f)
        return false;
    int64_t result = 0, status = 0;
    int err = EIO;
    if (f->is_object()) {
        result = int64_t(sim_num(*f, "result"));
        status = int64_t(sim_num(*f, "status"));
        if (f->contains("errno"))
            err = sim_errno_value((*f)["errno"]);
    } else {
        int64_t v = int64_t(sim_num_value(*f));
        (v < 0 ? result : status) = v;
    }
    if (result == 0 && status == 0)
        return false;
    if (result != 0) {
        x.result = int(result);
        x.err = err ? err : EIO;
    } else {
        x.status = uint16_t(status);
    }
    x.note = "failed by the machine file";
    return true;
}

void apply_overlay(arc_ctx& x, std::optional<unsigned> k)
{
    const sim_json* o = keyed(member(x.ctlr, "overlay"), x.cmd.code, k);
    if (!o || !o->is_array())
        return;
    std::span<uint8_t> d = x.cmd.data;
    for (const sim_json& p : *o) {
        size_t at = sim_num(p, "at", ~0ull);
        if (at >= d.size())
            continue;
        if (p.contains("hex"))
            put_hex_field(d, at, d.size() - at, arc_text(p, "hex"));
        else if (p.contains("text"))
            arc_put_text(d, at, arc_text(p, "text").size(), arc_text(p, "text"));
        else if (p.contains("u8"))
            sim_put8(d, at, sim_num(p, "u8"));
        else if (p.contains("u16"))
            sim_put16(d, at, sim_num(p, "u16"));
        else if (p.contains("u32"))
            sim_put32(d, at, sim_num(p, "u32"));
    }
}

// The older canned-reply form: "replies": {"0xNN/unit": "hex"}.
bool canned(arc_ctx& x)
{
    const sim_json* r = keyed(member(x.ctlr, "replies"), x.cmd.code, x.cmd.unit);
    std::vector<uint8_t> bytes;
    if (!r || !r->is_string() || !sim_hex_bytes(r->get<std::string>(), bytes))
        return false;
    std::copy_n(bytes.begin(), std::min(bytes.size(), x.cmd.data.size()), x.cmd.data.begin());
    return true;
}

// LOG SENSE page of a bus device: header, then each parameter {code, control, length, value}.
void log_sense_page(arc_scsi_ctx& x, sim_json& dev)
{
    const uint8_t* cdb = x.cmd.cdb.data();
    unsigned page = x.cmd.cdb.size() > 2 ? cdb[2] & 0x3F : 0;
    std::vector<uint8_t> out(4, 0);
    out[0] = uint8_t(page);
    std::map<unsigned, std::pair<uint64_t, unsigned>> params;  // code -> value, length
    if (page == 0x3E) {
        uint64_t f = (flag(dev, "cleaning_tape_replace") ? 1 : 0) |
                     (flag(dev, "cleaning_required") ? 4 : 0);
        params[1] = {f << 24, 4};
        params[3] = {sim_num(dev, "cleaning_count"), 4};
    }
    char key[8];
    std::snprintf(key, sizeof key, "0x%02X", page);
    const sim_json& log = member(dev, "log");
    const sim_json* pg = nullptr;
    if (log.is_object())
        for (auto& [k, v] : log.items())
            if (strcasecmp(k.c_str(), key) == 0 || sim_num_value(sim_json(k), 256) == page)
                pg = &v;
    if (pg && pg->is_object())
        for (auto& [k, v] : pg->items()) {
            uint64_t code = sim_num_value(sim_json(k), ~0ull);
            if (code > 0xFFFF)
                continue;
            if (v.is_object())
                params[unsigned(code)] = {sim_num(v, "value"), unsigned(sim_num(v, "length", 4))};
            else
                params[unsigned(code)] = {sim_num_value(v), 4};
        }
    for (auto& [code, vl] : params) {
        unsigned n = std::min(vl.second, 8u);
        out.push_back(uint8_t(code >> 8));
        out.push_back(uint8_t(code));
        out.push_back(0);
        out.push_back(uint8_t(n));
        for (unsigned i = 0; i < n; ++i)
            out.push_back(uint8_t(vl.first >> (8 * (n - 1 - i))));
    }
    size_t len = out.size() - 4;
    out[2] = uint8_t(len >> 8);
    out[3] = uint8_t(len);
    std::copy_n(out.begin(), std::min(out.size(), x.cmd.data.size()), x.cmd.data.begin());
}

}  // namespace

int arc_register_command(uint8_t code, arc_handler h)
{
    return extra_commands().emplace(code, h).second ? 0 : -1;
}

int arc_register_scsi(uint8_t opcode, arc_scsi_handler h)
{
    return extra_scsi().emplace(opcode, h).second ? 0 : -1;
}

void arc_set_block(arc_command& c, uint32_t block)
{
    c.block = block;
    for (int i = 0; i < 4; ++i)
        c.params[i] = static_cast<uint8_t>(block >> (24 - 8 * i));
}

void arc_builtin(arc_ctx& x)
{
    if (canned(x))
        return;
    // Commands whose state the machine file does not describe are not taken.
    bool has_logical = x.ctlr.is_object() && x.ctlr.contains("logical_drives");
    switch (x.cmd.code) {
    case 0x10:
        return has_logical ? identify_logical_drive(x) : void(x.status = ARC_STATUS_INVALID);
    case 0x11:
        return identify_controller(x);
    case 0x12:
        return has_logical ? logical_drive_status(x) : void(x.status = ARC_STATUS_INVALID);
    case 0x15:
        return identify_physical_drive(x);
    case 0x16:
        return blink_drives(x);
    case 0x17:
        return blink_state(x);
    case 0x50:
        return has_logical ? logical_drive_config(x) : void(x.status = ARC_STATUS_INVALID);
    case 0x65:
        return bus_parameters(x);
    case 0x66:
        return subsystem_info(x);
    case 0x82:
        return redundant_params(x);
    case 0x92:
        return bus_inquiry(x);
    case 0xA0:
        return monitor_data(x);
    case 0xA2:
        return monitor_thresholds(x);
    case 0xA3:
        return threshold_status(x);
    case 0xA4:
        return monitor_controls(x);
    case 0xA7: case 0xA8: case 0xA9:
        return performance(x);
    case 0xC1:
        return posted_write_status(x);
    default:
        x.status = ARC_STATUS_INVALID;
        return;
    }
}

void arc_scsi_builtin(arc_scsi_ctx& x)
{
    sim_json* dev = arc_bus_device(x.ctlr, x.cmd.bus, x.cmd.target);
    if (!dev || x.cmd.cdb.empty()) {
        x.status = ARC_STATUS_INVALID;
        x.note = "no device";
        return;
    }
    switch (x.cmd.cdb[0]) {
    case 0x4D:
        if (flag(*dev, "offline")) {
            x.result = -1;
            x.err = EIO;
            x.note = "device offline";
            return;
        }
        log_sense_page(x, *dev);
        return;
    case 0x12:
        standard_inquiry(x.cmd.data, *dev);
        return;
    default:
        x.status = ARC_STATUS_INVALID;
        return;
    }
}

arc_outcome arc_run(sim_call& call, sim_json& ctlr, sim_json& host, const arc_command& cmd)
{
    arc_ctx x{call, ctlr, host, cmd, 0, 0, 0, {}};
    std::optional<unsigned> k = selector(ctlr, cmd);
    if (!cmd.to_controller)
        std::fill(cmd.data.begin(), cmd.data.end(), 0);
    if (!injected(x, k)) {
        if (std::string fault = framing_fault(cmd); !fault.empty()) {
            x.status = ARC_STATUS_INVALID;
            x.note = fault;
        } else {
            auto it = extra_commands().find(cmd.code);
            if (it != extra_commands().end())
                it->second(x);
            else
                arc_builtin(x);
            if (x.result == 0 && x.status == 0 && !cmd.to_controller)
                apply_overlay(x, k);
        }
    }
    char note[96];
    std::snprintf(note, sizeof note, "cmd %02x unit %u block 0x%08x dir %u size %zu status %u",
                  cmd.code, cmd.unit, cmd.block, cmd.to_controller ? 1u : 2u, cmd.data.size(),
                  unsigned(x.status));
    if (!call.note.empty())
        call.note += ' ';
    call.note += note;
    if (x.result)
        call.note += " result " + std::to_string(x.result);
    if (!x.note.empty())
        call.note += " (" + x.note + ")";
    return {x.result, x.err, x.status};
}

arc_outcome arc_run_scsi(sim_call& call, sim_json& ctlr, sim_json& host, const arc_scsi_cmd& cmd)
{
    arc_scsi_ctx x{call, ctlr, host, cmd, 0, 0, 0, {}};
    std::fill(cmd.data.begin(), cmd.data.end(), 0);
    auto it = cmd.cdb.empty() ? extra_scsi().end() : extra_scsi().find(cmd.cdb[0]);
    if (it != extra_scsi().end())
        it->second(x);
    else
        arc_scsi_builtin(x);
    std::string cdb;
    for (uint8_t b : cmd.cdb) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x", b);
        cdb += h;
    }
    char note[64];
    std::snprintf(note, sizeof note, "scsi bus %u id %u size %zu status %u cdb ", cmd.bus,
                  cmd.target, cmd.data.size(), unsigned(x.status));
    if (!call.note.empty())
        call.note += ' ';
    call.note += note + cdb;
    if (x.result)
        call.note += " result " + std::to_string(x.result);
    if (!x.note.empty())
        call.note += " (" + x.note + ")";
    return {x.result, x.err, x.status};
}

bool arc_failed_request(sim_call& c)
{
    const sim_json* f = nullptr;
    char key[32];
    std::snprintf(key, sizeof key, "0x%08llX", static_cast<unsigned long long>(c.req.code));
    const sim_json& t = member(c.dev, "fail_requests");
    if (t.is_object())
        for (auto& [k, v] : t.items())
            if (strcasecmp(k.c_str(), key) == 0)
                f = &v;
    if (!f)
        return false;
    c.result = static_cast<int>(sim_num_value(*f, static_cast<uint64_t>(-1)));
    c.err = EIO;
    c.note = "failed by the machine file";
    return true;
}

void arc_pci_info(sim_call& c)
{
    std::span<uint8_t> blk = c.req.bufs.empty() ? std::span<uint8_t>() : c.req.bufs[0];
    if (blk.size() != 8) {
        c.result = -1, c.err = EINVAL, c.note = "wrong block size";
        return;
    }
    const sim_json& pci = member(c.dev, "pci");
    sim_put8(blk, 0, sim_num(pci, "bus"));
    sim_put8(blk, 1, sim_num(pci, "dev") << 3 | (sim_num(pci, "fn") & 7));
    sim_put16(blk, 2, 0);
    sim_put32(blk, 4, sim_num(c.dev, "board_id"));
    c.result = 0;
}

void arc_driver_version(sim_call& c)
{
    std::span<uint8_t> blk = c.req.bufs.empty() ? std::span<uint8_t>() : c.req.bufs[0];
    if (blk.size() != 4) {
        c.result = -1, c.err = EINVAL, c.note = "wrong block size";
        return;
    }
    unsigned v[3] = {1, 0, 0};
    std::string s = c.dev.value("driver_version", std::string("1.0.0"));
    std::sscanf(s.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
    sim_put32(blk, 0, (v[0] & 0xFFFF) << 16 | (v[1] & 0xFF) << 8 | (v[2] & 0xFF));
    c.result = 0;
}

void arc_serve_driver(sim_call& c, uint64_t pci_info, uint64_t version, uint64_t passthru,
                      sim_handler answer_passthru)
{
    if (arc_failed_request(c))
        return;
    if (c.req.kind != HW_WIRE_REQUEST) {
        c.result = -1, c.err = ENOTTY;
    } else if (c.req.code == pci_info) {
        arc_pci_info(c);
    } else if (c.req.code == version) {
        arc_driver_version(c);
    } else if (c.req.code == passthru) {
        answer_passthru(c);
    } else {
        c.result = -1, c.err = ENOTTY, c.note = "unknown request";
    }
}

sim_json* arc_logical_drive(sim_json& ctlr, unsigned unit)
{
    if (!ctlr.is_object() || !ctlr.contains("logical_drives"))
        return nullptr;
    sim_json& l = ctlr["logical_drives"];
    if (!l.is_array() || unit >= l.size() || !present(l[unit]))
        return nullptr;
    return &l[unit];
}

sim_json* arc_drive(sim_json& ctlr, unsigned d)
{
    if (!ctlr.is_object() || !ctlr.contains("drives") || !ctlr["drives"].is_array())
        return nullptr;
    for (sim_json& e : ctlr["drives"])
        if (present(e) && sim_num(e, "number", ~0ull) == d)
            return &e;
    return nullptr;
}

bool arc_big_maps(const sim_json& ctlr)
{
    return sim_num(member(ctlr, "identify"), "flags") & 0x80;
}

unsigned arc_drives_per_bus(const sim_json& ctlr)
{
    return arc_big_maps(ctlr) ? unsigned(sim_num(member(ctlr, "identify"), "drives_per_bus")) : 7;
}

unsigned arc_drive_number(const sim_json& ctlr, unsigned address)
{
    return arc_big_maps(ctlr) ? (address & 0x7F) : address;
}

sim_json* arc_bus(sim_json& ctlr, unsigned b)
{
    if (!ctlr.is_object() || !ctlr.contains("buses"))
        return nullptr;
    sim_json& l = ctlr["buses"];
    if (!l.is_array() || b >= l.size() || !present(l[b]))
        return nullptr;
    return &l[b];
}

sim_json* arc_bus_device(sim_json& ctlr, unsigned bus, unsigned target)
{
    if (!ctlr.is_object() || !ctlr.contains("bus_devices") || !ctlr["bus_devices"].is_array())
        return nullptr;
    for (sim_json& e : ctlr["bus_devices"])
        if (present(e) && sim_num(e, "bus") == bus && sim_num(e, "target") == target)
            return &e;
    return nullptr;
}

sim_json& arc_events(sim_json& host)
{
    if (!host.contains("events") || !host["events"].is_array())
        host["events"] = sim_json::array();
    return host["events"];
}

void arc_put_text(std::span<uint8_t> b, size_t off, size_t width, std::string_view text,
                  uint8_t pad)
{
    for (size_t i = 0; i < width; ++i)
        sim_put8(b, off + i, i < text.size() ? uint8_t(text[i]) : pad);
}

const sim_json& arc_member(const sim_json& j, std::string_view key)
{
    static const sim_json none = sim_json::object();
    if (!j.is_object())
        return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

std::string arc_hex(std::span<const uint8_t> b)
{
    std::string s;
    for (uint8_t c : b) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

std::string arc_text(const sim_json& j, std::string_view key)
{
    const sim_json& v = member(j, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

void arc_put16be(std::span<uint8_t> b, size_t off, uint64_t v)
{
    sim_put8(b, off, v >> 8);
    sim_put8(b, off + 1, v);
}

void arc_put32be(std::span<uint8_t> b, size_t off, uint64_t v)
{
    for (size_t i = 0; i < 4; ++i)
        sim_put8(b, off + i, v >> (24 - 8 * i));
}
