// The IDE agent's object families: the attribute tables and the constructors that fill them
// at discovery.
#pragma once

#include <cstdint>
#include <string>

#include "agent/family.h"
#include "common/obj.h"
#include "vxa_config.h"

// Attribute positions the trap paths use.
enum disk_attr {
    DISK_CTL, DISK_IDX, DISK_MODEL, DISK_FWREV, DISK_SERIAL, DISK_STATUS, DISK_CONDITION, DISK_CAPACITY,
    DISK_SMART, DISK_MODE, DISK_CHANNEL, DISK_NUMBER, DISK_MEMBER, DISK_SPARE, DISK_ROWS
};
enum logdrv_attr {
    LD_CTL, LD_IDX, LD_LEVEL, LD_CAPACITY, LD_STATUS, LD_CONDITION, LD_DISKIDS, LD_STRIPE, LD_SPAREIDS,
    LD_REBUILDING, LD_ROWS
};

constexpr uint32_t SUBSYS_ATA100 = uint32_t(MAKER_PCI_VENDOR) << 16 | 0x0045;
constexpr uint32_t SUBSYS_INTEGRATED = uint32_t(MAKER_PCI_VENDOR) << 16 | 0x005D;
constexpr uint32_t SUBSYS_RAID = uint32_t(MAKER_PCI_VENDOR) << 16 | 0x007E;

// The object's full path: the registry root, "/ide/", the base name and its indexes.
std::string ide_obj_path(const char* base, int a = -1, int b = -1);
// The object's name as the object list knows it: "ide/" and the base name with its indexes.
std::string ide_obj_name(const char* base, int a = -1, int b = -1);

void create_ide_mib_obj();
void create_cntrl_obj(int ctl);

// Where a disk object takes its data from.
enum disk_source {
    DISK_FROM_RAID,  // a RAID member or spare record
    DISK_FROM_PROC,  // a /proc/ide disk: its own identify data, read at cur_ide_letter
};
void create_ata_disk_obj(int ctl, int channel, int idx, int number, disk_source source);
void create_ide_logdrv_obj(int ctl, int ld);
void create_atapi_cdrom_obj(int ctl, int channel, int idx, int number);
void create_atapi_tape_obj(int ctl, int channel, int idx, int number);

// Tries the identity of each /proc/ide disk whose identity request failed again, and writes
// the objects that now have it.
void retry_pending_disks();

// The status tables of the objects at discovery.
uint32_t disk_status_of_state(uint32_t state);
uint32_t logdrv_status_of_state(uint32_t state);
uint32_t logdrv_condition_of_status(uint32_t status);

// The data of the RAID drive whose drive id + 1 is index (members first, then spares); false
// when none has it.
struct raid_drive_data {
    char model[81];
    char firmware[11];
    char serial[41];
    uint32_t capacity_mb;
    uint32_t transfer_mode;
    uint32_t state;
    uint8_t smart;
};
bool raid_drive_info(int index, raid_drive_data& out);
int is_spare_drive(int index);
int smart_enabled(int index);
