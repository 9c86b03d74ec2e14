// Emulated SCSI disks and tape drives behind the kernel's generic pass-through request
// (SCSI_IOCTL_SEND_COMMAND, request 1), and the kernel's /proc texts of the SCSI hosts that
// drive them. Written from the SCSI command layouts: the request block holds the input and
// output lengths (two 32-bit words) and the command descriptor block from byte 8; the reply
// overwrites the block from byte 8. SCSI data is big-endian.
//
// Machine file:
//   "scsi_hosts": [{"host": 0, "driver": "sym53c8xx" | "ncr53c8xx" | "aic7xxx",
//                   "io": "0xe800", "io_len": 128,     (the host's /proc/ioports range)
//                   "pci": {"bus", "dev", "fn"},       (named in an aic7xxx host file)
//                   "pci_line": false}]                (an aic7xxx file without its PCI line)
//   "scsi_listing_extra": [{"host", "channel", "id", "lun", "vendor", "product", "rev",
//                           "type": "Direct-Access"}]   (devices of other drivers, such as a
//                           RAID controller the kernel shows as a disk)
//   -> /proc/scsi/<driver>/<host>, /proc/ioports (and the entries of "ioports_extra": lines
//      placed before the hosts' ranges), /proc/scsi/scsi from every SCSI device entry and
//      every extra listing entry.
//   devices: {"node": "/dev/sda", "model": "scsidisk" | "scsitape", "host", "channel", "id",
//             "lun", "vendor", "product", "rev", "serial", "ansi" (revision, 2),
//             disks:  "last_lba", "block_length" (512), "ie_page" (true: has page 1Ch),
//                     "dexcpt" (false), "block_descriptor" (true);
//             tapes:  "vendor_page" (the 24-character drive name of page CCh),
//                     "cleaning": {"required": bool, "replace_tape": bool};
//             both:   "log_pages": {"02": [{"code": 2, "value": "hex"}, ...], ...} (page
//                     codes in hex; a tape's page 3E is built from "cleaning" unless given),
//                     "results": {"inquiry" | "serial" | "vendor_page" | "capacity" |
//                                 "mode_sense" | "log_XX": n}  (the request's result instead
//                                 of 0; log pages still answer their data)}
//   A pulled disk or a missing tape is "present": false (its node goes); a tape in use is
//   "open_error": "EBUSY".
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sim/sim.h"

namespace {

constexpr uint64_t kSendCommand = 1;
// What the request gives for a command the device does not take: driver byte "sense
// available" and status CHECK CONDITION.
constexpr int kCheckCondition = 0x08000002;

void put_be(std::span<uint8_t> b, size_t off, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        sim_put8(b, off + i, v >> (8 * (n - 1 - i)));
}

void put_text(std::span<uint8_t> b, size_t off, const std::string& s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        sim_put8(b, off + i, i < s.size() ? uint8_t(s[i]) : ' ');
}

std::string text(const sim_json& dev, const char* key, const char* def = "")
{
    auto it = dev.find(key);
    return it != dev.end() && it->is_string() ? it->get<std::string>() : std::string(def);
}

bool is_tape(const sim_json& dev) { return text(dev, "model") == "scsitape"; }

int result_of(const sim_json& dev, const std::string& what)
{
    auto r = dev.find("results");
    if (r == dev.end() || !r->is_object())
        return 0;
    return int(sim_num(*r, what, 0));
}

std::string page_key(unsigned page)
{
    char k[3];
    std::snprintf(k, sizeof k, "%02x", page);
    return k;
}

// A LOG SENSE page from its parameter list: page code, reserved, page length (16 bits), then
// each parameter: code (16 bits), control byte, value length, value.
std::vector<uint8_t> log_page(const sim_json& dev, unsigned page, bool* found)
{
    std::vector<uint8_t> p = {uint8_t(page), 0, 0, 0};
    const sim_json* params = nullptr;
    sim_json built;
    auto pages = dev.find("log_pages");
    if (pages != dev.end() && pages->is_object()) {
        for (auto& [k, v] : pages->items())
            if (std::strtoul(k.c_str(), nullptr, 16) == page && v.is_array())
                params = &v;
    }
    if (!params && page == 0x3E && is_tape(dev)) {
        const sim_json& cl = dev.contains("cleaning") ? dev["cleaning"] : sim_json::object();
        unsigned v = (cl.value("replace_tape", false) ? 0x01 : 0) | (cl.value("required", false) ? 0x02 : 0);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02x000000", v);
        built = sim_json::array({{{"code", 1}, {"value", hex}}});
        params = &built;
    }
    *found = params != nullptr;
    if (!params)
        return p;
    for (const sim_json& prm : *params) {
        std::vector<uint8_t> value;
        if (!sim_hex_bytes(prm.value("value", std::string()), value))
            value.clear();
        uint64_t code = sim_num(prm, "code");
        p.push_back(uint8_t(code >> 8));
        p.push_back(uint8_t(code));
        p.push_back(0);
        p.push_back(uint8_t(value.size()));
        p.insert(p.end(), value.begin(), value.end());
    }
    size_t len = p.size() - 4;
    p[2] = uint8_t(len >> 8);
    p[3] = uint8_t(len);
    return p;
}

// The command's descriptor-block length by its group code.
size_t cdb_length(uint8_t opcode)
{
    switch (opcode >> 5) {
    case 0: return 6;
    case 1: case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;
    }
}

void answer_inquiry(sim_call& c, std::span<const uint8_t> cdb, std::span<uint8_t> out)
{
    const sim_json& d = c.dev;
    uint8_t type = is_tape(d) ? 1 : 0;
    if (cdb[1] & 1) {  // vital product data
        if (cdb[2] == 0x80) {
            std::string serial = text(d, "serial");
            sim_put8(out, 0, type);
            sim_put8(out, 1, 0x80);
            put_be(out, 2, serial.size(), 2);
            put_text(out, 4, serial, serial.size());
            c.result = result_of(d, "serial");
            c.note = "inquiry page 80";
            return;
        }
        if (cdb[2] == 0xCC && d.contains("vendor_page")) {
            sim_put8(out, 0, type);
            sim_put8(out, 1, 0xCC);
            put_be(out, 2, 28, 2);
            put_text(out, 8, text(d, "vendor_page"), 24);
            c.result = result_of(d, "vendor_page");
            c.note = "inquiry page cc";
            return;
        }
        c.result = kCheckCondition;
        c.note = "inquiry page not supported";
        return;
    }
    sim_put8(out, 0, type);
    sim_put8(out, 1, is_tape(d) ? 0x80 : 0);  // tapes are removable media
    sim_put8(out, 2, sim_num(d, "ansi", 2));
    sim_put8(out, 3, 2);
    sim_put8(out, 4, 91);
    put_text(out, 8, text(d, "vendor"), 8);
    put_text(out, 16, text(d, "product"), 16);
    put_text(out, 32, text(d, "rev"), 4);
    c.result = result_of(d, "inquiry");
    c.note = "inquiry";
}

void answer_capacity(sim_call& c, bool sixteen, std::span<uint8_t> out)
{
    uint64_t lba = sim_num(c.dev, "last_lba");
    uint64_t blen = sim_num(c.dev, "block_length", 512);
    if (sixteen) {
        put_be(out, 0, lba, 8);
        put_be(out, 8, blen, 4);
    } else {
        put_be(out, 0, lba > 0xFFFFFFFFu ? 0xFFFFFFFFu : lba, 4);
        put_be(out, 4, blen, 4);
    }
    c.result = result_of(c.dev, "capacity");
    c.note = sixteen ? "read capacity 16" : "read capacity";
}

void answer_mode_sense(sim_call& c, std::span<const uint8_t> cdb, std::span<uint8_t> out)
{
    const sim_json& d = c.dev;
    unsigned page = cdb[2] & 0x3F;
    if (is_tape(d) || !d.value("ie_page", true) || (page != 0x1C && page != 0x3F)) {
        c.result = kCheckCondition;
        c.note = "mode page not supported";
        return;
    }
    bool bd = d.value("block_descriptor", true) && !(cdb[1] & 0x08);
    std::vector<uint8_t> data = {0, 0, 0, uint8_t(bd ? 8 : 0)};
    if (bd) {
        uint64_t blocks = sim_num(d, "last_lba") + 1;
        uint64_t blen = sim_num(d, "block_length", 512);
        uint8_t desc[8] = {0, uint8_t(blocks >> 16), uint8_t(blocks >> 8), uint8_t(blocks), 0,
                           uint8_t(blen >> 16), uint8_t(blen >> 8), uint8_t(blen)};
        if (blocks > 0xFFFFFF)
            desc[1] = desc[2] = desc[3] = 0xFF;
        data.insert(data.end(), desc, desc + 8);
    }
    // Informational exceptions control: PERF, EBF, EWASC, DEXCPT (bit 3), TEST, LOGERR; the
    // method of reporting, the interval timer and the report count.
    uint8_t ie[12] = {0x1C, 0x0A, uint8_t(d.value("dexcpt", false) ? 0x08 : 0x00), 4, 0, 0, 0, 0, 0, 0, 0, 1};
    data.insert(data.end(), ie, ie + 12);
    data[0] = uint8_t(data.size() - 1);
    for (size_t i = 0; i < data.size(); ++i)
        sim_put8(out, i, data[i]);
    c.result = result_of(d, "mode_sense");
    c.note = "mode sense 1c";
}

void answer_log_sense(sim_call& c, std::span<const uint8_t> cdb, std::span<uint8_t> out)
{
    unsigned page = cdb[2] & 0x3F;
    bool found = false;
    auto p = log_page(c.dev, page, &found);
    c.note = "log sense " + page_key(page);
    if (!found) {
        c.result = kCheckCondition;
        c.note += " not supported";
        return;
    }
    for (size_t i = 0; i < p.size(); ++i)
        sim_put8(out, i, p[i]);
    c.result = result_of(c.dev, "log_" + page_key(page));
}

void scsi_device(sim_call& c)
{
    auto& r = c.req;
    if (r.kind != HW_WIRE_REQUEST || r.code != kSendCommand) {
        c.result = -1;
        c.err = ENOTTY;
        c.note = "unknown request";
        return;
    }
    std::span<uint8_t> blk = r.bufs[0];
    if (blk.size() < 8 + 6) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "short request block";
        return;
    }
    uint32_t outlen = sim_get32(blk, 4);
    size_t room = blk.size() - 8;
    std::vector<uint8_t> cdb(blk.begin() + 8, blk.begin() + 8 + std::min<size_t>(16, room));
    cdb.resize(16, 0);
    if (cdb_length(cdb[0]) > room || sim_get32(blk, 0) != 0 || outlen > room) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "malformed request block";
        return;
    }
    // The reply overwrites the block from byte 8, outlen bytes of it.
    std::span<uint8_t> out = blk.subspan(8, outlen);
    std::fill(out.begin(), out.end(), 0);
    switch (cdb[0]) {
    case 0x12: return answer_inquiry(c, cdb, out);
    case 0x25: return answer_capacity(c, false, out);
    case 0x9E:
        if ((cdb[1] & 0x1F) == 0x10)
            return answer_capacity(c, true, out);
        break;
    case 0x1A: return answer_mode_sense(c, cdb, out);
    case 0x4D: return answer_log_sense(c, cdb, out);
    }
    char note[32];
    std::snprintf(note, sizeof note, "command %02x not supported", cdb[0]);
    c.note = note;
    c.result = kCheckCondition;
}

SIM_MODEL("scsidisk", scsi_device);
SIM_MODEL("scsitape", scsi_device);

// ---- the kernel's /proc texts ----

std::string type_text(const sim_json& d)
{
    if (d.contains("type") && d["type"].is_string())
        return d["type"].get<std::string>();
    return is_tape(d) ? "Sequential-Access" : "Direct-Access";
}

void scsi_proc_files(const sim_json& m, std::vector<std::pair<std::string, std::string>>& files)
{
    if (!m.contains("scsi_hosts") || !m["scsi_hosts"].is_array())
        return;
    char line[160];
    std::string ioports = "0000-001f : dma1\n0020-003f : pic1\n0040-005f : timer\n0060-006f : keyboard\n";
    if (m.contains("ioports_extra") && m["ioports_extra"].is_array())
        for (const sim_json& l : m["ioports_extra"])
            if (l.is_string())
                ioports += l.get<std::string>() + "\n";
    for (const sim_json& h : m["scsi_hosts"]) {
        std::string driver = text(h, "driver", "sym53c8xx");
        unsigned host = unsigned(sim_num(h, "host"));
        uint64_t io = sim_num(h, "io");
        std::string body;
        if (driver == "aic7xxx") {
            const sim_json& pci = h.contains("pci") ? h["pci"] : sim_json::object();
            body = "SCSI host adapter driver\nController: Ultra160 SCSI adapter\n";
            if (h.value("pci_line", true)) {
                std::snprintf(line, sizeof line, "PCI %02x/%02x/%02x, interrupt 10\n",
                              unsigned(sim_num(pci, "bus")), unsigned(sim_num(pci, "dev")),
                              unsigned(sim_num(pci, "fn")));
                body += line;
            }
        } else {
            std::snprintf(line, sizeof line, "Chip %s, io port 0x%llx, irq 11\n", driver.c_str(),
                          static_cast<unsigned long long>(io));
            body = line;
        }
        files.emplace_back("/proc/scsi/" + driver + "/" + std::to_string(host), body);
        if (io) {
            std::snprintf(line, sizeof line, "%04llx-%04llx : %s\n", static_cast<unsigned long long>(io),
                          static_cast<unsigned long long>(io + sim_num(h, "io_len", 128) - 1), driver.c_str());
            ioports += line;
        }
    }
    files.emplace_back("/proc/ioports", ioports);

    // Every SCSI device the machine has, pulled ones too: the kernel keeps a device in its
    // listing until it is removed by hand.
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, const sim_json*>> devs;
    if (m.contains("devices") && m["devices"].is_array())
        for (const sim_json& d : m["devices"]) {
            std::string model = text(d, "model");
            if (model == "scsidisk" || model == "scsitape")
                devs.emplace_back(sim_num(d, "host"), sim_num(d, "channel"), sim_num(d, "id"),
                                  sim_num(d, "lun"), &d);
        }
    if (m.contains("scsi_listing_extra") && m["scsi_listing_extra"].is_array())
        for (const sim_json& d : m["scsi_listing_extra"])
            if (d.is_object())
                devs.emplace_back(sim_num(d, "host"), sim_num(d, "channel"), sim_num(d, "id"),
                                  sim_num(d, "lun"), &d);
    std::stable_sort(devs.begin(), devs.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)) <
               std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b));
    });
    std::string listing = "Attached devices: \n";
    for (auto& [host, ch, id, lun, d] : devs) {
        std::snprintf(line, sizeof line, "Host: scsi%llu Channel: %02llu Id: %02llu Lun: %02llu\n",
                      static_cast<unsigned long long>(host), static_cast<unsigned long long>(ch),
                      static_cast<unsigned long long>(id), static_cast<unsigned long long>(lun));
        listing += line;
        std::snprintf(line, sizeof line, "  Vendor: %-8.8s Model: %-16.16s Rev: %-4.4s\n",
                      text(*d, "vendor").c_str(), text(*d, "product").c_str(), text(*d, "rev").c_str());
        listing += line;
        std::snprintf(line, sizeof line, "  Type:   %-32s ANSI SCSI revision: %02x\n", type_text(*d).c_str(),
                      unsigned(sim_num(*d, "ansi", 2)));
        listing += line;
    }
    files.emplace_back("/proc/scsi/scsi", listing);
}

SIM_MACHINE_FILES(scsi_proc_files);

}  // namespace
