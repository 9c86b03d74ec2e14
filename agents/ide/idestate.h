// The IDE agent's state: global to the agent, living for the whole run, touched only by the
// one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/devices/healthpci.h"
#include "agents/ide/raidreq.h"

constexpr int IDE_PCI_MAX = 32;
constexpr int DISK_MAP_MAX = 8;
constexpr int RAID_MAX_DRIVE_ID = 16;

#pragma pack(push, 1)
struct pci_ctrl_entry {
    uint8_t bus;
    uint8_t device;
    uint8_t function;
    uint8_t slot;
    uint32_t id_word;      // device << 16 | vendor
    uint32_t subsys_word;  // subsystem vendor << 16 | subsystem id
};
struct disk_map_entry {
    int32_t ctl;
    int32_t idx;
    char serial[20];  // not terminated when 20 characters long
};
#pragma pack(pop)
static_assert(sizeof(pci_ctrl_entry) == 12);
static_assert(offsetof(pci_ctrl_entry, slot) == 3);
static_assert(offsetof(pci_ctrl_entry, id_word) == 4);
static_assert(offsetof(pci_ctrl_entry, subsys_word) == 8);
static_assert(sizeof(disk_map_entry) == 28);
static_assert(offsetof(disk_map_entry, idx) == 4);
static_assert(offsetof(disk_map_entry, serial) == 8);

struct raid_ctlr_rec {
    char model[50];
    char firmware[8];
    uint32_t slot;
};

// A /proc/ide disk whose identity request failed: its object waits, unwritten, for a later
// poll to read the identity again.
struct pending_disk {
    char letter;
    int ctl;
    int channel;
    int idx;
    int number;
};

struct ide_state {
    pci_ctrl_entry ide_pci_table[IDE_PCI_MAX] = {};
    int pci_count = 0;
    health_pci_table health{HEALTH_IDE, {}};
    int raid_flag = 0;
    int raid_present = 0;
    int discovery_pending = 1;
    raid_ctlr_rec raid_ctlr = {};
    disk_map_entry disk_map[DISK_MAP_MAX] = {};
    int disk_map_count = 0;
    char cur_ide_letter = 0;
    std::set<int> known_ctlrs;
    int ident_count = 0;
    uint16_t trap_counter = 0;
    // RAID data: allocated at the first successful read; a failed read keeps the last good one.
    std::unique_ptr<ctlr_info> ctlr;
    std::unique_ptr<raid_info> raid_cur, raid_prev;
    std::unique_ptr<spare_pool> spare_cur, spare_prev;
    std::vector<pending_disk> pending;
};

ide_state& ide();
// Back to the state at start (for tests).
void ide_reset();
