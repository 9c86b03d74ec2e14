// What reaches the emulated drive-array controller is whatever a driver's caller sends, and its
// state whatever a machine file or a control command set: feed both drivers' request intake
// (pass-through blocks, SCSI pass-through, LUN addresses, PCI and version requests) arbitrary
// blocks and buffers, against a controller whose entry the input may also rewrite.
//
// Input: byte 0 the driver (bit 0: 0 first-generation, 1 second-generation) and the request
// (bits 1-2: pass-through, PCI information, version, another code); bytes 1-2 the data buffer's
// size, 3-4 the block's size (little-endian, bounded); byte 5 the data buffer's address offset
// (0: no data buffer); then the block's bytes. After a line "\n--\n", a JSON merge patch for the
// controller's entry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sim/sim.h"

namespace {

const char* kController = R"({
  "pci": {"bus": 2, "dev": 4, "fn": 0}, "board_id": "0x40504E56", "driver_version": "2.4.50",
  "identify": {"firmware": "2.50", "bus_count": 2, "flags": "0x80", "drives_per_bus": 8},
  "logical_drives": [{"status": 0, "drives": [0, 1], "spares": [9], "perf": {"reads": 1}},
                     {"status": 5, "drives": [8, 10], "replaced": {"9": 3}}],
  "drives": [{"number": 0, "functional": [[1, 2]], "monitor": {"Reads": 3}},
             {"number": 1, "failed": true}, {"number": 8, "present": false},
             {"number": 9}, {"number": 10, "threshold_passed": true}],
  "accelerator": {"flags": 1}, "buses": [{"fan": "failed"}, {"box": false}],
  "bus_devices": [{"bus": 2, "target": 3, "log": {"0x02": {"2": {"value": 7, "length": 8}}}}],
  "arrays": [{"lun": "00 00 00 C0", "drives": [{"number": 1}], "logical_drives": []}],
  "physical_luns": [{"lun": "01 00 00 80 00 00 00 00"}],
  "fail": {"0x12/1": -1, "0xA8": 3}, "overlay": {"0x11": [{"at": 500, "hex": "ff"}]}
})";

constexpr uint64_t kPassthru[2] = {0x28282929, 0xC054420B};
constexpr uint64_t kPciInfo[2] = {0x32323333, 0x80084201};
constexpr uint64_t kVersion[2] = {0x31313232, 0x80044209};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const sim_json base = sim_json::parse(kController);
    if (size < 6)
        return 0;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view patch;
    if (size_t sep = in.find("\n--\n"); sep != std::string_view::npos) {
        patch = in.substr(sep + 4);
        in = in.substr(0, sep);
    }
    sim_json dev = base;
    if (!patch.empty()) {
        sim_json p = sim_json::parse(patch, nullptr, false);
        if (!p.is_discarded())
            dev.merge_patch(p);
        if (!dev.is_object())
            return 0;  // the machine file reader takes only objects as device entries
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(in.data());
    size_t n = in.size();
    if (n < 6)
        return 0;
    unsigned gen = b[0] & 1, kind = (b[0] >> 1) & 3;
    dev["model"] = gen ? "nciss" : "arx";
    size_t data_size = (b[1] | b[2] << 8) % 9000;
    size_t block_size = (b[3] | b[4] << 8) % 10400;
    unsigned addr = b[5];

    std::vector<uint8_t> block(block_size, 0), buf(data_size, 0xA5);
    if (block_size)
        std::memcpy(block.data(), b + 6, std::min(block_size, n - 6));
    hw_wire_request req;
    req.kind = HW_WIRE_REQUEST;
    req.code = kind == 0 ? kPassthru[gen] : kind == 1 ? kPciInfo[gen] : kind == 2 ? kVersion[gen]
                                                                         : 0x1234;
    req.descs.push_back({uint32_t(block.size()), -1, 0});
    req.bufs.emplace_back(block);
    if (addr && addr + 4 <= block.size()) {
        req.descs.push_back({uint32_t(buf.size()), 0, addr});
        req.bufs.emplace_back(buf);
    }
    std::string node = gen ? "/dev/nciss/c0d0" : "/dev/arx/c0d0";
    sim_json machine = {{"clock_ms", 1000}};
    sim_call c{node, dev, machine, req, 0, 0, -1, 0, {}};
    sim_answer(c);
    if (c.result == -1 && c.err == 0)
        std::abort();  // a refused request always says why
    if (c.note.size() > 4096)
        std::abort();
    return 0;
}
