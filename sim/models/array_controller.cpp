// The drive-array controller's commands (see array_controller.h for the extension point).
#include "sim/models/array_controller.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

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
    static const sim_json none = sim_json::object();
    if (!j.is_object())
        return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

bool present(const sim_json& j)
{
    return j.is_object() && !(j.contains("present") && j["present"] == false);
}

void identify_controller(arc_ctx& x)
{
    const sim_json& id = member(x.ctlr, "identify");
    std::span<uint8_t> d = x.cmd.data;
    sim_put8(d, 0, sim_num(id, "logical_drives"));
    sim_put32(d, 18, sim_num(id, "drive_map"));
    sim_put32(d, 26, sim_num(id, "board_id", sim_num(x.ctlr, "board_id")));
    sim_put32(d, 31, sim_num(id, "nondisk_map"));
    sim_put8(d, 41, sim_num(id, "flags"));
    sim_put8(d, 44, sim_num(id, "bus_count", 1));
    sim_put8(d, 53, sim_num(id, "drives_per_bus"));
    const sim_json& maps = member(id, "bus_maps");
    if (maps.is_array())
        for (size_t b = 0; b < 8 && b < maps.size(); ++b)
            sim_put16(d, 54 + 2 * b, sim_num_value(maps[b]));
    const sim_json& nd = member(id, "nondisk_bus_maps");
    if (nd.is_array())
        for (size_t b = 0; b < 8 && b < nd.size(); ++b)
            sim_put16(d, 86 + 2 * b, sim_num_value(nd[b]));
    sim_put8(d, 105, sim_num(id, "redundancy_modes"));
    sim_put8(d, 106, sim_num(id, "redundancy_mode"));
    sim_put8(d, 107, sim_num(id, "redundancy_status"));
    sim_put8(d, 108, sim_num(id, "redundancy_failure"));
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
    switch (x.cmd.code) {
    case 0x11:
        identify_controller(x);
        return;
    default:
        x.status = ARC_STATUS_INVALID;
        return;
    }
}

void arc_scsi_builtin(arc_scsi_ctx& x) { x.status = ARC_STATUS_INVALID; }

arc_outcome arc_run(sim_call& call, sim_json& ctlr, sim_json& host, const arc_command& cmd)
{
    arc_ctx x{call, ctlr, host, cmd, 0, 0, 0, {}};
    if (!cmd.to_controller)
        std::fill(cmd.data.begin(), cmd.data.end(), 0);
    auto it = extra_commands().find(cmd.code);
    if (it != extra_commands().end())
        it->second(x);
    else
        arc_builtin(x);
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
    return {x.result, x.err, x.status};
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
