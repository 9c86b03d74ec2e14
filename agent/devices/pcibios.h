// Physical slot of a PCI function, from the firmware's interrupt routing table, and the
// driver-presence test. The table is read as data from physical memory and the configuration
// headers from /proc/bus/pci, both through the hardware seam; no firmware code runs and no I/O
// privilege is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct pci_slot_info {
    uint32_t slot;
    uint16_t vendor;
    uint16_t device;
    uint32_t class_code;  // base class << 16 | subclass << 8 | programming interface
    uint16_t subsys_vendor;
    uint16_t subsys_id;
};

#pragma pack(push, 1)
// Routing table header, on a 16-byte boundary in 0xF0000-0xFFFFF.
struct pir_header {
    char signature[4];  // "$PIR"
    uint16_t version;   // 0x0100
    uint16_t size;      // header and entries, in bytes
    uint8_t router_bus;
    uint8_t router_devfn;
    uint16_t exclusive_irqs;
    uint32_t compatible_router;
    uint32_t miniport_data;
    uint8_t reserved[11];
    uint8_t checksum;  // all bytes of the table sum to 0
};
// One routing entry: a device on a motherboard bus and its slot.
struct pir_entry {
    uint8_t bus;
    uint8_t devfn;  // device << 3
    uint8_t links[12];
    uint8_t slot;
    uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(pir_header) == 32);
static_assert(offsetof(pir_header, version) == 4);
static_assert(offsetof(pir_header, size) == 6);
static_assert(offsetof(pir_header, router_bus) == 8);
static_assert(offsetof(pir_header, compatible_router) == 12);
static_assert(offsetof(pir_header, miniport_data) == 16);
static_assert(offsetof(pir_header, checksum) == 31);
static_assert(sizeof(pir_entry) == 16);
static_assert(offsetof(pir_entry, slot) == 14);

constexpr uint32_t PIR_AREA_START = 0xF0000;
constexpr uint32_t PIR_AREA_SIZE = 0x10000;

// Offset in area of the first valid routing table (signature, version, size and checksum
// checked); none when there is none. Candidates that fail a check are logged and skipped.
std::optional<size_t> pir_locate(std::span<const uint8_t> area);

// The slot of the function (bus, device << 3 | function), or 0xFF when it is neither in the
// routing table nor on a bridge's secondary bus.
int pci_get_slot_number(int bus, int devfn);
// 1 with *result filled, else 0. When the lookup cannot be set up it prints its message on
// standard output and ends the process with status 255.
int pci_find_controller_slot(pci_slot_info* result, int bus, int devfn);
// 1 when the kernel has the named driver ("vivedaru", "nciss", "nvxfc"), else 0.
int driver_loaded(const char* name);
