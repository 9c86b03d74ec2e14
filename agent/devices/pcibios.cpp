/*
 * Maps a PCI function to its physical slot by scanning the firmware's memory area for a routing
 * table and walking its entries, and tests whether a named driver is present. An entry answers for
 * its own device or, if it is a PCI-to-PCI bridge, for the devices on the bus directly behind it.
 * pir_locate must accept the table before its size field is used for counting and copying. Nothing
 * is cached, so each lookup reads the memory and the configuration headers again.
 */
#include "agent/devices/pcibios.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/log.h"
#include "hw/hw.h"

namespace {

// _exit runs no exit handlers and flushes no stdio buffers, hence the explicit flushes before it.
[[noreturn]] void setup_failed(const char* message)
{
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(255);
}

// Frees the block on every return path; copying is deleted because two owners would free it twice.
// p is null when malloc failed, so users test it first.
struct malloc_owner {
    void* p;
    explicit malloc_owner(size_t n) : p(std::malloc(n)) {}
    ~malloc_owner() { std::free(p); }
    malloc_owner(const malloc_owner&) = delete;
    malloc_owner& operator=(const malloc_owner&) = delete;
};

// The first 64 bytes of a function's configuration space; all ones for an absent function,
// as a configuration read of an empty slot returns.
void read_config(int bus, int devfn, std::span<uint8_t> header)
{
    char path[64];
    // devfn 0x1A on bus 0 splits into device 3 and function 2, giving "/proc/bus/pci/00/03.2".
    std::snprintf(path, sizeof path, "/proc/bus/pci/%02x/%02x.%d", bus & 0xFF, (devfn >> 3) & 0x1F,
                  devfn & 7);
    if (!hw_read_at(path, 0, header))
        std::memset(header.data(), 0xFF, header.size());
}

uint16_t word_at(std::span<const uint8_t> h, size_t off)
{
    // Configuration space is little-endian: bytes 86 80 give 0x8086.
    return uint16_t(h[off] | h[off + 1] << 8);
}

void fill(pci_slot_info* r, std::span<const uint8_t> h, uint32_t slot)
{
    r->slot = slot;
    r->vendor = word_at(h, 0);
    r->device = word_at(h, 2);
    r->class_code = uint32_t(h[11]) << 16 | uint32_t(h[10]) << 8 | h[9];
    r->subsys_vendor = word_at(h, 44);
    r->subsys_id = word_at(h, 46);
}

}  // namespace

std::optional<size_t> pir_locate(std::span<const uint8_t> area)
{
    // Tables start on 16-byte boundaries, and the bound keeps a whole header inside the area for
    // the copy below.
    for (size_t off = 0; off + sizeof(pir_header) <= area.size(); off += 16) {
        if (std::memcmp(area.data() + off, "$PIR", 4) != 0)
            continue;
        pir_header h;
        std::memcpy(&h, area.data() + off, sizeof h);
        const char* bad = nullptr;
        if (h.version != 0x0100)
            bad = "unknown version";
        else if (h.size < sizeof h || (h.size - sizeof h) % sizeof(pir_entry) != 0 ||
                 h.size > area.size() - off)
            bad = "bad size";
        // The sum runs only after the size check, which keeps off + i inside the area. A size of
        // 64 passes as a header and two entries; 40 fails because the 8 bytes after the header are
        // no whole entry.
        if (!bad) {
            uint8_t sum = 0;
            for (size_t i = 0; i < h.size; ++i)
                sum = uint8_t(sum + area[off + i]);
            if (sum != 0)
                bad = "bad checksum";
        }
        if (!bad)
            return off;
        log_printf(stderr, "PCI routing table candidate at 0x%zx: %s, ignored\n",
                   PIR_AREA_START + off, bad);
    }
    return std::nullopt;
}

int pci_find_controller_slot(pci_slot_info* result, int bus, int devfn)
{
    int mem = hw_open_file("/dev/mem", O_RDONLY);
    if (mem < 0)
        setup_failed("Unable to open /dev/mem device node \n");
    // The open only tests that the node is accessible; the read below goes by path.
    close(mem);

    malloc_owner area(PIR_AREA_SIZE);
    if (!area.p)
        setup_failed("Unable to allocate memory for BiosEntry\n");
    std::span<uint8_t> bytes(static_cast<uint8_t*>(area.p), PIR_AREA_SIZE);
    std::optional<size_t> at;
    if (hw_read_at("/dev/mem", PIR_AREA_START, bytes))
        at = pir_locate(bytes);
    if (!at) {
        std::printf("PCIBiosDetect: Could not seek to memory address %x !\n", 0x10000);
        setup_failed("Could not detect PCI Bios space in the memory!\n");
    }
    // Configuration headers are this path's configuration service.
    if (!hw_access("/proc/bus/pci", R_OK | X_OK))
        setup_failed("PCI Bios 32 Service not present \n");

    pir_header h;
    std::memcpy(&h, bytes.data() + *at, sizeof h);
    // pir_locate has made sure that size is at least the header's 32 bytes, so the subtraction
    // cannot wrap; a size of 96 gives 4 entries.
    size_t count = (h.size - sizeof h) / sizeof(pir_entry);
    // Returns before the allocation, since malloc(0) may give null and would be taken for a
    // failure.
    if (count == 0)
        return 0;
    malloc_owner table(count * sizeof(pir_entry));
    if (!table.p)
        setup_failed("Unable to allocate memory for IRQ Routing table \n");
    std::memcpy(table.p, bytes.data() + *at + sizeof h, count * sizeof(pir_entry));
    auto* entries = static_cast<const pir_entry*>(table.p);

    int found = 0;
    uint8_t hdr[64];
    for (size_t i = 0; i < count; ++i) {
        const pir_entry& e = entries[i];
        read_config(e.bus, e.devfn, hdr);
        // An exact match in the table is final and ends the search at once, unlike a match behind
        // a bridge.
        if (e.bus == bus && e.devfn == devfn) {
            fill(result, hdr, e.slot);
            return 1;
        }
        // Class 06h, subclass 04h is a PCI-to-PCI bridge. An absent function reads as all ones and
        // so fails this test too.
        if (hdr[11] != 0x06 || hdr[10] != 0x04)
            continue;
        // One level behind a PCI-to-PCI bridge: the bridge's slot stands for its devices.
        int secondary = hdr[25];
        // Byte 25 of a bridge's header is its secondary bus number; that bus can hold 32 devices.
        for (int d = 0; d < 32; ++d) {
            uint8_t vendor[2];
            char path[64];
            std::snprintf(path, sizeof path, "/proc/bus/pci/%02x/%02x.0", secondary, d);
            if (!hw_read_at(path, 0, vendor))
                vendor[0] = vendor[1] = 0xFF;
            // Only the device number is compared: devfn 0x21 matches d = 4, and the header is then
            // taken from function 0.
            if ((vendor[0] == 0xFF && vendor[1] == 0xFF) || bus != secondary || (devfn >> 3) != d)
                continue;
            uint8_t dev_hdr[64];
            read_config(secondary, d << 3, dev_hdr);
            fill(result, dev_hdr, e.slot);
            // The walk goes on, so a later match overwrites this result and a later exact entry
            // still returns its own slot.
            found = 1;
            std::printf("Found Controller  <%x> in slot number <%d>\n",
                        unsigned(result->subsys_vendor) << 16 | result->subsys_id, e.slot);
        }
    }
    return found;
}

int pci_get_slot_number(int bus, int devfn)
{
    pci_slot_info info{};
    // 0xFF stands only for a search that ran and found nothing; a failed set-up ends the process
    // instead of returning.
    return pci_find_controller_slot(&info, bus, devfn) ? int(info.slot) : 0xFF;
}

int driver_loaded(const char* name)
{
    std::string_view n = name ? name : "";
    // A null or unlisted name leaves want null and gives 0. "nvxfc" does too, but it is decided
    // below by whether its own file opens.
    const char* want = n == "vivedaru" ? "arx" : n == "nciss" ? "nciss" : nullptr;
    if (n == "nvxfc") {
        FILE* f = hw_fopen("/proc/scsi/nvxfcTS", "r");
        if (!f)
            return 0;
        std::fclose(f);
        return 1;
    }
    if (!want)
        return 0;
    FILE* f = hw_fopen("/proc/devices", "r");
    if (!f)
        return 0;
    // Whole lines, however long, so a name is never split between two reads.
    char* line = nullptr;
    size_t cap = 0;
    int found = 0;
    // The word may stand anywhere in the line, so "nciss0" also counts as nciss.
    while (!found && getline(&line, &cap, f) >= 0)
        found = std::strstr(line, want) != nullptr;
    std::free(line);
    std::fclose(f);
    return found;
}
