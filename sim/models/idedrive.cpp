// An IDE drive on the kernel's IDE driver: an ATA disk, an ATAPI CD-ROM or an ATAPI tape.
// Its node /dev/hdX answers HDIO_GET_IDENTITY with the 512-byte identify block, and the driver
// shows /proc/ide/hdX/media and /proc/ide/hdX/identify (the 256 identify words, four hex
// digits each, eight a line) for it.
//
// Device entry:
//   "node": "/dev/hda", "model": "idedrive",
//   "media": "disk" | "cdrom" | "tape",
//   "ident": {"model", "serial", "firmware" (texts, blank-padded in the block),
//             "sectors" (28-bit count, words 60-61), "sectors48" (sets word 83 bit 10 and
//             words 100-103), "words": {"53": "0x0006", "88": "0x203f", ...} (any word),
//             "bytes": {"103": 4} (any byte)},
//   "identify_result": -1 to make HDIO_GET_IDENTITY fail with that result (errno EIO; null
//                      to answer again),
//   "identify_text": false to leave out /proc/ide/hdX/identify.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/models/ide.h"

namespace {

constexpr uint64_t HDIO_GET_IDENTITY = 0x030D;
constexpr size_t BLOCK = 512;

// ATA texts: blank-padded, in reading order in the block (the driver has put each word's two
// characters in order).
void put_text(std::vector<uint8_t>& b, size_t off, size_t len, const std::string& text)
{
    for (size_t i = 0; i < len; ++i)
        b[off + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

bool is_text_word(size_t w) { return (w >= 10 && w <= 19) || (w >= 23 && w <= 46); }

std::string media_of(const sim_json& dev) { return dev.value("media", std::string("disk")); }

}  // namespace

std::vector<uint8_t> sim_ide_identify_block(const sim_json& dev)
{
    std::vector<uint8_t> b(BLOCK, 0);
    std::span<uint8_t> s(b);
    const sim_json& id = dev.contains("ident") && dev["ident"].is_object() ? dev["ident"] : sim_json::object();
    std::string media = media_of(dev);
    // General configuration: an ATA disk, or an ATAPI device of type 5 (CD-ROM) or 1 (tape).
    sim_put16(s, 0, media == "disk" ? 0x0040 : media == "cdrom" ? 0x85C0 : 0x8180);
    put_text(b, 20, 20, id.value("serial", std::string()));
    put_text(b, 46, 8, id.value("firmware", std::string()));
    put_text(b, 54, 40, id.value("model", std::string()));
    if (media == "disk") {
        sim_put32(s, 120, sim_num(id, "sectors"));
        if (id.contains("sectors48")) {
            sim_put16(s, 166, 1u << 10);
            uint64_t n = sim_num(id, "sectors48");
            sim_put32(s, 200, n);
            sim_put32(s, 204, n >> 32);
        }
    }
    if (id.contains("words") && id["words"].is_object())
        for (auto& [k, v] : id["words"].items()) {
            unsigned long w = std::strtoul(k.c_str(), nullptr, 10);
            if (w < BLOCK / 2)
                sim_put16(s, 2 * w, sim_num_value(v));
        }
    if (id.contains("bytes") && id["bytes"].is_object())
        for (auto& [k, v] : id["bytes"].items()) {
            unsigned long at = std::strtoul(k.c_str(), nullptr, 10);
            if (at < BLOCK)
                b[at] = uint8_t(sim_num_value(v));
        }
    return b;
}

// The identify text as the driver prints it: each word's value in four hex digits; a text
// word's value has its first character in the high byte.
std::string sim_ide_identify_text(const std::vector<uint8_t>& b)
{
    std::string out;
    char word[8];
    for (size_t w = 0; w < BLOCK / 2; ++w) {
        unsigned v = is_text_word(w) ? unsigned(b[2 * w]) << 8 | b[2 * w + 1] : unsigned(b[2 * w + 1]) << 8 | b[2 * w];
        std::snprintf(word, sizeof word, "%04x", v);
        out += word;
        out += w % 8 == 7 ? '\n' : ' ';
    }
    return out;
}

namespace {

void ide_files(const sim_json& dev, std::vector<std::pair<std::string, std::string>>& files)
{
    std::string node = dev.value("node", std::string());
    if (node.rfind("/dev/", 0) != 0)
        return;
    std::string dir = "/proc/ide/" + node.substr(5);
    files.emplace_back(dir + "/media", media_of(dev) + "\n");
    if (dev.value("identify_text", true))
        files.emplace_back(dir + "/identify", sim_ide_identify_text(sim_ide_identify_block(dev)));
}

void ide_drive(sim_call& c)
{
    if (c.req.kind != HW_WIRE_REQUEST || c.req.code != HDIO_GET_IDENTITY) {
        c.result = -1;
        c.err = ENOTTY;
        c.note = "unknown request";
        return;
    }
    if (c.req.bufs.empty() || c.req.bufs[0].size() != BLOCK) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "identify block not 512 bytes";
        return;
    }
    if (c.dev.contains("identify_result") && !c.dev["identify_result"].is_null()) {
        c.result = int(sim_num_value(c.dev["identify_result"], uint64_t(-1)));
        c.err = EIO;
        c.note = "identify failed by the machine file";
        return;
    }
    auto b = sim_ide_identify_block(c.dev);
    std::memcpy(c.req.bufs[0].data(), b.data(), BLOCK);
    c.result = 0;
    c.note = "identify";
}

}  // namespace

SIM_MODEL("idedrive", ide_drive);
SIM_MODEL_FILES("idedrive", ide_files);
