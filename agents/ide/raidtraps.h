// Later polls of the RAID controller: its records read again, compared with the last poll's
// copies, and the disk (14004) and logical-drive (14005) traps for what changed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "agents/ide/idestate.h"

// The traps of the agent.
enum ide_trap_ids : int { TRAP_ATA_DISK = 14004, TRAP_IDE_LOGDRV = 14005 };

// The first and later reads of the RAID records into the agent's buffers; 0 or -1 (the
// buffer keeps its last good data).
int get_controller_info(int fd);
int get_raid_info(int fd);
int get_sparepool_info(int fd);

// Reads the RAID information and spare pool again; 0, or -1 after its message.
int refresh_raid_info();
// One trap the comparison asks for: a disk (ctl, disk index) or a logical drive (ctl, its
// number) with the new state, and for a logical drive the rebuilding disk (-1 for its own
// change).
enum raid_change_kind { RAID_CHANGE_DISK, RAID_CHANGE_LOGDRV };
struct raid_change {
    raid_change_kind kind;
    int ctl;
    int index;
    uint32_t state;
    int32_t rebuilding;
};
// The traps one comparison gives, in the order they are sent: per logical drive its own
// change, then each changed member's disks (every map entry with the member's serial number)
// and, for a member in state 14, its logical drive. Spares are not compared.
std::vector<raid_change> find_raid_changes(const raid_info& prev, const raid_info& cur,
                                          std::span<const disk_map_entry> disk_map);
// Compares the current RAID records with the previous copies and sends the traps; 0.
int check_raid_changes();
// Copies the current records over the previous ones (allocating them on first use).
void keep_previous_raid_copies();

int ata_disk_trap(int ctl, int idx, uint32_t state);
int logdrv_trap(int ctl, int ld, uint32_t state, int32_t rebuilding_disk);

// The disk trap's tables.
uint32_t disk_trap_status(uint32_t state);
// The logical-drive trap's status for a state, or 0 for a state that leaves it.
uint32_t logdrv_trap_status(uint32_t state);
