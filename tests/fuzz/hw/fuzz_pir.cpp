// The firmware area is read from physical memory as data: any bytes may be there. Locate the
// routing table in each input; a table that is accepted must lie wholly inside the area, hold
// whole entries and sum to 0. Then put the input at the firmware area of an emulated memory
// image and look slots up through it, so that any routing entries walk a real bus tree.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "agent/devices/pcibios.h"
#include "hw/hw.h"
#include "sim/sim.h"
#include "tests/support/tempdir.h"

namespace {

const char* root_dir = "";

// Bus 0: a controller at 5, a bridge at 15 to bus 2; bus 2: a controller at 5 and a bridge at 1
// to bus 3; bus 3: a controller at 2. The memory image has no table of its own.
bool make_root()
{
    root_dir = vxa::test::process_temp_dir("vxa-fuzz-pir").c_str();
    auto fn = [](int bus, int dev, const char* cls, int secondary) {
        sim_json f = {{"bus", bus},         {"dev", dev},   {"vendor", "0x4E56"},
                      {"device", "0x0046"}, {"class", cls}, {"subsys_vendor", "0x4E56"},
                      {"subsys_id", dev}};
        if (secondary >= 0)
            f["secondary_bus"] = secondary;
        return f;
    };
    sim_json m = {{"pci",
                   {fn(0, 5, "0x010400", -1), fn(0, 15, "0x060400", 2), fn(2, 5, "0x010400", -1),
                    fn(2, 1, "0x060400", 3), fn(3, 2, "0x010400", -1)}}};
    std::string err;
    if (sim_layout(root_dir, m, &err) < 0)
        return false;
    setenv("VXA_HW_ROOT", root_dir, 1);
    setenv("TZ", "UTC", 1);
    hw_reset_root();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> area(data, size);
    std::optional<size_t> at = pir_locate(area);
    if (!at)
        return 0;
    if (*at % 16 != 0 || *at + sizeof(pir_header) > size)
        std::abort();
    pir_header h;
    std::memcpy(&h, data + *at, sizeof h);
    if (std::memcmp(h.signature, "$PIR", 4) != 0 || h.size < sizeof h ||
        (h.size - sizeof h) % sizeof(pir_entry) != 0 || *at + h.size > size)
        std::abort();
    uint8_t sum = 0;
    for (size_t i = 0; i < h.size; ++i)
        sum = uint8_t(sum + data[*at + i]);
    if (sum != 0)
        std::abort();

    // A table that holds in the input holds in the image too, so the lookup never ends the
    // process here.
    static const bool ready = make_root();
    if (!ready || size > PIR_AREA_SIZE)
        return 0;
    static const std::string mem = std::string(root_dir) + "/dev/mem";
    int fd = open(mem.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    bool written = ftruncate(fd, PIR_AREA_START) == 0 &&
                   ftruncate(fd, PIR_AREA_START + PIR_AREA_SIZE) == 0 &&
                   pwrite(fd, data, size, PIR_AREA_START) == ssize_t(size);
    close(fd);
    if (!written)
        return 0;
    size_t entries = (h.size - sizeof h) / sizeof(pir_entry);
    for (size_t i = 0; i < entries && i < 4; ++i) {
        pir_entry e;
        std::memcpy(&e, data + *at + sizeof h + i * sizeof e, sizeof e);
        int slot = pci_get_slot_number(e.bus, e.devfn);
        if (slot < 0 || slot > 0xFF)
            std::abort();
    }
    pci_get_slot_number(2, 5 << 3);
    return 0;
}
