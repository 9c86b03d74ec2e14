// The disks (/dev/sda to /dev/sdz) and tape drives (/dev/nst0 to /dev/nst31) behind the SCSI
// controllers: their records, the first scans at start-up, the objects, and at every poll the
// presence checks and the roll-up of conditions into the controllers and the mib object.
#pragma once

#include <cstdint>

#include "agents/scsi/scsicmd.h"

struct reg_obj;

constexpr int32_t SCSI_ID_UNMATCHED = 9999;
constexpr int SCSI_DISK_SLOTS = 26;
constexpr int SCSI_TAPE_SLOTS = 32;

struct scsi_disk_rec {
    int32_t mark;  // 0 present, -1 not found at the last scan
    int32_t ctl_index, bus_index;
    char product[18], revision[9], vendor[9];
    int32_t capacity;  // megabytes
    int32_t scsi_id;
    int32_t status, condition;
    char serial[17];
    int32_t location, parent, sector_size, hot_plug, placement;
    int32_t prefail;
    char dev_path[16];
    reg_obj* hd_obj;  // the object this record publishes to; none when its name was taken
};

struct scsi_tape_rec {
    int32_t mark;
    char dev_path[12];
    int32_t ctl_index, bus_index;
    int32_t scsi_id, lun;
    int32_t type;
    int32_t condition;
    int32_t mag_size;
    char serial[64];
    int32_t clean_required, clean_tape_replace;
    int32_t fw_subtype;
    char drive_name[128];
    int32_t clean_tape_count;
    char fw_rev[8];
    int32_t status;
    int32_t hot_plug, placement;
    char vendor[12];
    scsi_tape_counters counters;
    reg_obj* phy_obj;
    reg_obj* counter_obj;
};

// Slots whose node opened at the first scan; later scans look only at these.
extern bool disk_slot_opened[SCSI_DISK_SLOTS];
extern bool tape_slot_opened[SCSI_TAPE_SLOTS];

// The tape type code by INQUIRY product, and by the vendor page's drive name.
int32_t tape_type_by_product(const char* product);
int32_t tape_type_by_name(const char* drive_name);

// The first scan (first = 1) or a later one (0).
void scan_disks(int first);
void scan_tapes(int first);
// Probe the open device and append a record to the controller with that host name.
void add_disk(const char* host, const char* dev_path);
void add_tape(const char* host, const char* dev_path, const char* serial);

void link_disks_to_cntlr();
void link_tapes_to_cntlr();
// SCSI ids of the disk records from the /proc/scsi/scsi nodes.
void match_scsi_ids();

void mark_all_disks_missing();
void mark_all_tapes_missing();
void mark_disk_present(const char* serial);
void mark_tape_present(const char* serial);
void mark_tape_present_by_path(const char* dev_path);
void check_disk_changes();
void check_tape_changes();

// The scalar object mib, and every controller, disk, target and tape object, written.
int create_scsi_mib_obj();
void create_scsi_objs();
int update_hd_obj(const scsi_disk_rec& d);
int update_tape_objs(const scsi_tape_rec& t);
// The roll-up into the controllers' and the mib object's conditions.
void update_conditions();
