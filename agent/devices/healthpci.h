// The health driver's slot table "/proc/nvxpci": the fallback for a controller whose slot the
// routing table does not give. The three agents that read it differ in table size, messages
// and "not found" value; the agent is named by its variant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum health_agent { HEALTH_ARRAY, HEALTH_IDE, HEALTH_SCSI };

#pragma pack(push, 1)
struct health_slot_rec {
    uint8_t bus;
    uint8_t device;
    uint8_t function;
    uint8_t slot;
};
#pragma pack(pop)
static_assert(sizeof(health_slot_rec) == 4);
static_assert(offsetof(health_slot_rec, slot) == 3);

struct health_pci_table {
    health_agent agent;
    std::vector<health_slot_rec> recs;
};

// Records the agent's table holds: 16, 71 or 32. Further lines are ignored.
size_t health_table_capacity(health_agent agent);
// Reads "/proc/nvxpci" into the table (emptied first); 0, or -1 with the agent's warning on
// standard error when the file cannot be opened.
int read_health_pci_table(health_pci_table& table);
// The slot of the first record with that bus and device (function not compared); when none
// matches, 0 for the drive-array and IDE agents and -1 (a slot byte of 0xFF) for SCSI.
int health_slot_of(const health_pci_table& table, int bus, int device);
// A controller's slot as every agent finds it: the routing table first, and only when that
// gives 0xFF the health driver's table. The result is the slot byte (0xFF for the SCSI
// agent's "none").
int controller_slot(health_pci_table& table, int bus, int device, int function);
