// A drive-array controller on the second-generation driver: its node answers the PCI
// information, driver version and pass-through requests. Replies follow the driver's and the
// controller's documented layouts byte for byte; the agents' own decoders are not used here.
//
// Device entry:
//   "pci": {"bus", "dev", "fn"}, "board_id" (vendor in bits 0-15, model in 16-31),
//   "driver_version": "major.minor.patch",
//   "identify": {"logical_drives", "drive_map", "board_id", "nondisk_map", "flags",
//                "bus_count", "drives_per_bus", "bus_maps": [..], "redundancy_modes",
//                "redundancy_mode", "redundancy_status", "redundancy_failure"},
//   "replies": {"0x12": "hex bytes", "0x12/1": "hex bytes for unit 1"} for other commands,
//   "fail_requests": {"0x80084201": -1} to make a request fail with that result.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/sim.h"

namespace {

constexpr uint64_t GETPCIINFO = 0x80084201;
constexpr uint64_t GETDRIVVER = 0x80044209;
constexpr uint64_t PASSTHRU = 0xC054420B;

constexpr size_t PT_SIZE = 84;
constexpr size_t PT_CDB = 12;
constexpr size_t PT_CMD_STATUS = 30;
constexpr size_t PT_BUF_SIZE = 76;
constexpr size_t PT_BUF_ADDR = 80;
constexpr uint16_t CMD_STATUS_INVALID = 4;

void identify_controller(const sim_json& dev, std::span<uint8_t> d)
{
    const sim_json& id = dev.contains("identify") ? dev["identify"] : sim_json::object();
    sim_put8(d, 0, sim_num(id, "logical_drives"));
    sim_put32(d, 18, sim_num(id, "drive_map"));
    sim_put32(d, 26, sim_num(id, "board_id", sim_num(dev, "board_id")));
    sim_put32(d, 31, sim_num(id, "nondisk_map"));
    sim_put8(d, 41, sim_num(id, "flags"));
    sim_put8(d, 44, sim_num(id, "bus_count", 1));
    sim_put8(d, 53, sim_num(id, "drives_per_bus"));
    if (id.contains("bus_maps") && id["bus_maps"].is_array())
        for (size_t b = 0; b < 8 && b < id["bus_maps"].size(); ++b)
            sim_put16(d, 54 + 2 * b, sim_num_value(id["bus_maps"][b]));
    if (id.contains("nondisk_bus_maps") && id["nondisk_bus_maps"].is_array())
        for (size_t b = 0; b < 8 && b < id["nondisk_bus_maps"].size(); ++b)
            sim_put16(d, 86 + 2 * b, sim_num_value(id["nondisk_bus_maps"][b]));
    sim_put8(d, 105, sim_num(id, "redundancy_modes"));
    sim_put8(d, 106, sim_num(id, "redundancy_mode"));
    sim_put8(d, 107, sim_num(id, "redundancy_status"));
    sim_put8(d, 108, sim_num(id, "redundancy_failure"));
}

// Data for a read command from the machine file: "0xNN/unit" first, then "0xNN".
bool canned_reply(const sim_json& dev, unsigned cmd, unsigned unit, std::vector<uint8_t>& out)
{
    if (!dev.contains("replies") || !dev["replies"].is_object())
        return false;
    char key[32];
    for (bool with_unit : {true, false}) {
        if (with_unit)
            std::snprintf(key, sizeof key, "0x%02X/%u", cmd, unit);
        else
            std::snprintf(key, sizeof key, "0x%02X", cmd);
        for (auto& [k, v] : dev["replies"].items()) {
            if (strcasecmp(k.c_str(), key) == 0 && v.is_string())
                return sim_hex_bytes(v.get<std::string>(), out);
        }
    }
    return false;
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
    std::span<uint8_t> data = bufs[1];
    size_t size = sim_get16(blk, PT_BUF_SIZE);
    if (size > data.size()) {
        // The driver would copy past the caller's buffer; refuse as a bad address.
        c.result = -1;
        c.err = EFAULT;
        c.note = "buffer size beyond the buffer";
        return;
    }
    unsigned dir = blk[9] >> 6;
    unsigned cdb0 = blk[PT_CDB];
    unsigned unit = blk[PT_CDB + 1];
    unsigned cmd = blk[PT_CDB + 6];
    bool lun_zero = std::all_of(blk.begin(), blk.begin() + 8, [](uint8_t b) { return b == 0; });
    char note[64];
    std::snprintf(note, sizeof note, "cdb %02x cmd %02x unit %u dir %u size %zu", cdb0, cmd, unit,
                  dir, size);
    c.note = note;
    std::memset(blk.data() + 28, 0, 48);
    uint16_t status = 0;
    std::vector<uint8_t> reply;
    if (!lun_zero) {
        status = CMD_STATUS_INVALID;
    } else if (cdb0 == 0x26 && dir == 2) {
        std::span<uint8_t> out = data.first(size);
        std::fill(out.begin(), out.end(), 0);
        if (canned_reply(c.dev, cmd, unit, reply))
            std::copy_n(reply.begin(), std::min(reply.size(), out.size()), out.begin());
        else if (cmd == 0x11)
            identify_controller(c.dev, out);
        else
            status = CMD_STATUS_INVALID;
    } else if (cdb0 == 0x27 || dir == 1) {
        // Commands that send data are taken as done.
    } else {
        status = CMD_STATUS_INVALID;
    }
    sim_put16(blk, PT_CMD_STATUS, status);
    c.result = 0;
}

void parse_version(const sim_json& dev, unsigned v[3])
{
    v[0] = 1, v[1] = 0, v[2] = 0;
    std::string s = dev.value("driver_version", std::string("1.0.0"));
    std::sscanf(s.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
}

void nciss(sim_call& c)
{
    char key[32];
    std::snprintf(key, sizeof key, "0x%08llX", static_cast<unsigned long long>(c.req.code));
    if (c.dev.contains("fail_requests") && c.dev["fail_requests"].is_object())
        for (auto& [k, v] : c.dev["fail_requests"].items())
            if (strcasecmp(k.c_str(), key) == 0) {
                c.result = static_cast<int>(sim_num_value(v, static_cast<uint64_t>(-1)));
                c.err = EIO;
                c.note = "failed by the machine file";
                return;
            }
    if (c.req.kind != HW_WIRE_REQUEST) {
        c.result = -1;
        c.err = ENOTTY;
        return;
    }
    std::span<uint8_t> blk = c.req.bufs.empty() ? std::span<uint8_t>() : c.req.bufs[0];
    switch (c.req.code) {
    case GETPCIINFO: {
        if (blk.size() != 8)
            break;
        const sim_json& pci = c.dev.contains("pci") ? c.dev["pci"] : sim_json::object();
        sim_put8(blk, 0, sim_num(pci, "bus"));
        sim_put8(blk, 1, sim_num(pci, "dev") << 3 | (sim_num(pci, "fn") & 7));
        sim_put16(blk, 2, 0);
        sim_put32(blk, 4, sim_num(c.dev, "board_id"));
        c.result = 0;
        return;
    }
    case GETDRIVVER: {
        if (blk.size() != 4)
            break;
        unsigned v[3];
        parse_version(c.dev, v);
        sim_put32(blk, 0, (v[0] & 0xFFFF) << 16 | (v[1] & 0xFF) << 8 | (v[2] & 0xFF));
        c.result = 0;
        return;
    }
    case PASSTHRU:
        passthru(c);
        return;
    default:
        c.result = -1;
        c.err = ENOTTY;
        c.note = "unknown request";
        return;
    }
    c.result = -1;
    c.err = EINVAL;
    c.note = "wrong block size";
}

}  // namespace

SIM_MODEL("nciss", nciss);
