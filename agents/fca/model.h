// The fibre-channel agent's in-memory model: host controllers, the array nodes they reach, the
// storage boxes those nodes sit in (shared by every node that sees one), and each box's
// controllers, accelerators, logical drives, physical drives, spares and enclosure parts.
//
// Records are plain structures allocated zero-filled. Lists are singly linked and ascending by
// key, except the storage-box list (boxes.h), which is doubly linked. Texts keep room for their
// full length and a NUL. Condition values: 1 other, 2 ok, 3 degraded, 4 failed.
//
// CreateFcaLists builds the model at the first poll and again after a configuration event,
// reusing every record whose key and identity still match, so the last-reported states that
// the traps keep in them survive a rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "agents/fca/devices.h"
#include "agents/fca/drvmap.h"

// ---- texts -------------------------------------------------------------------------------

// Copies a reply text into dst: at most n - 1 bytes, ending at the text's first NUL.
void fca_copy_text(char* dst, size_t n, const uint8_t* src, size_t srclen);
template <size_t N>
void fca_copy_text(char (&dst)[N], const uint8_t* src, size_t srclen)
{
    fca_copy_text(dst, N, src, srclen);
}
// True when the reply text, cut as fca_copy_text would store it into n bytes, differs from
// stored.
bool fca_text_differs(const char* stored, size_t n, const uint8_t* src, size_t srclen);

constexpr size_t FCA_NAME_LEN = 32;  // box names and serial numbers

// ---- enclosure parts of a box ------------------------------------------------------------

struct io_slot {
    uint16_t box_index;
    uint8_t index;  // 1 or 2
    uint8_t ctlr_type;
};

struct pwr_supply {
    uint16_t box_index;
    uint8_t index;  // 1 or 2
    uint8_t bay;
    char serial[24];
    char board_rev[8];
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t condition;
    uint8_t status;
    uint8_t last_status;
    uint8_t ups_status;
    uint8_t last_ups_status;
    char fw_rev[8];
};

struct fan_module {
    uint16_t box_index;
    uint8_t index;  // 1
    uint8_t last_status;
    char serial[24];
    char board_rev[8];
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t condition;
    uint8_t location;
    uint8_t status;
};

struct temp_sensor {
    uint16_t box_index;
    uint8_t index;  // 1 to 3
    uint8_t last_status;
    uint8_t condition;
    uint8_t location;
    uint8_t current;
    uint8_t limit;
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t hysteresis;
    uint8_t status;
};

struct backplane_info {
    uint16_t box_index;
    uint8_t index;  // bus + 1
    uint8_t drive_bays;
    char fw_rev[5];
    uint8_t duplex;
    uint8_t absent;  // set at creation; cleared when 65h reports a backplane on the bus
    uint8_t condition;
    uint8_t version;
    char vendor[9];
    char model[17];  // also the backplane id string
    uint8_t fan_status;
    uint8_t temp_status;
    uint8_t power_status;
    char serial[40];
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t placement;
    uint8_t board_rev;
};

// ---- controllers and drives ----------------------------------------------------------------

struct accel_info {
    uint16_t box_index;
    uint8_t slot;  // box slot + 1
    uint8_t last_status;
    uint8_t bad_data;
    uint8_t error_code;
    uint8_t battery_status;
    uint8_t condition;
    uint32_t read_errors;
    uint32_t write_errors;
    uint32_t write_cache;
    uint32_t read_cache;
    char serial[FCA_NAME_LEN + 1];
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t status;
    uint8_t last_bad_data;
    uint8_t last_battery_status;
    uint32_t total_memory;
    uint8_t model;
};

struct array_ctlr {
    uint16_t box_index;
    uint8_t slot;  // box slot + 1 (1 or 2)
    uint8_t model;
    uint8_t condition;
    char fw_rev[5];
    char product_rev[2];  // one letter and a NUL; published as 2 bytes as they are
    uint8_t last_status;
    uint8_t status;
    char wwn[17];
    char serial[FCA_NAME_LEN + 1];
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t redundancy_type;
    uint8_t redundancy_error;
    uint8_t current_role;
    accel_info accel;
    int32_t refs;     // nodes of the model that use this record
    uint8_t standby;  // the standby controller of a redundant pair
};

struct log_drive {
    log_drive* next;
    uint16_t box_index;
    uint8_t number;  // unit + 1
    uint8_t fault_tol;
    uint8_t last_status;
    uint8_t percent_rebuild;  // 255 = none
    uint8_t has_accel;
    uint8_t condition;
    int32_t auto_rel;  // -1 when 70h failed
    uint32_t size_mb;
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t spare_count;
    uint8_t spare_ids[1];
    uint8_t drive_count;
    uint8_t drive_ids[32];
    uint8_t status;
    uint32_t stripe_size;
    uint32_t signature;
    uint32_t blocks;
    uint32_t rebuild_blocks;
    drv_map spare_map;
    drv_map active_spares;
    uint16_t block_size;
    uint8_t last_spare_bit;  // 255 at creation
    uint16_t data_drives;    // 50h data-drive count, part of the identity
};

struct thresh_info {
    uint16_t box_index;
    uint8_t drive_id;
    uint8_t functest[3];  // 80, or 255 for no value
    uint16_t spinup;
    uint32_t used_reallocs;
    uint16_t raw_functest[3];  // the A2h fields at 46, 48, 50 as they came
};

struct phys_drive {
    phys_drive* next;
    uint16_t box_index;
    uint8_t drive_id;
    char model[41];
    char fw_rev[9];
    uint8_t bay;
    uint8_t last_status;
    uint8_t functest[3];  // 255 = no value
    uint8_t has_monitor;
    uint8_t condition;
    uint8_t hot_plug;   // 2
    uint8_t placement;  // 3 external, 2 internal
    uint8_t bus_number;
    // used reallocations, reference hours, high and low reads, high and low writes, high and
    // low seeks, hard and recovered read errors, hard and recovered write errors, high and low
    // seek errors, not-ready errors
    uint32_t used_reallocs;
    uint32_t ref_hours;
    uint32_t high_reads, low_reads;
    uint32_t high_writes, low_writes;
    uint32_t high_seeks, low_seeks;
    uint32_t hard_read_errs, recv_read_errs;
    uint32_t hard_write_errs, recv_write_errs;
    uint32_t high_seek_errs, low_seek_errs;
    uint32_t not_ready_errs;
    uint32_t hot_plugs;
    uint32_t size_mb;
    uint32_t bus_faults;
    uint16_t spinup_time;  // 0xFFFF at creation
    // other time-outs, bad recovered reads, bad recovered writes, format errors, media errors,
    // hardware errors, aborted commands, spin-up errors, bad target errors
    uint16_t other_timeouts;
    uint16_t bad_recv_reads;
    uint16_t bad_recv_writes;
    uint16_t format_errs;
    uint16_t media_errs;
    uint16_t hardware_errs;
    uint16_t aborted_cmds;
    uint16_t spinup_errs;
    uint16_t bad_target_errs;
    char serial[41];
    uint8_t prefail_monitoring;
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t status;  // 2 at creation
    uint8_t current_width;
    uint8_t current_speed;
    // used reallocations, spin-up time, functional tests 1 to 3
    uint8_t thr_flags[5];
    uint8_t failure_code;
    uint8_t prefail_flag;
    int32_t blink_time;  // -1 at creation
    thresh_info thresh;
    uint8_t monitor_read;
};

struct spare_drive {
    spare_drive* next;
    uint16_t box_index;
    uint8_t drive_id;
    uint8_t last_status;
    uint8_t replaced_bay;     // 255 = none
    uint8_t percent_rebuild;  // 255 = none
    uint8_t condition;
    uint8_t bus_number;
    char box_name[FCA_NAME_LEN + 1];
    uint32_t time;
    uint8_t bay;
    uint8_t status;
    uint8_t replaced_bus;  // 255 = none
    uint8_t refreshed;
};

// ---- storage box -----------------------------------------------------------------------------

constexpr int BOX_BACKPLANES = 4;

struct storage_box {
    storage_box* next;
    storage_box* prev;
    // chassis part
    uint16_t index;
    uint8_t conn_type;
    uint8_t overall_condition;
    char serial[FCA_NAME_LEN + 1];
    char name[FCA_NAME_LEN + 1];
    char sysboard_serial[24];
    char sysboard_rev[8];
    char pwrboard_serial[24];
    char pwrboard_rev[8];
    char scsiboard_serial[24];  // the box's second identity
    char scsiboard_rev[8];
    uint32_t time;
    uint8_t pwr_condition;
    uint8_t fan_condition;
    uint8_t temp_condition;
    uint8_t ctlr_condition;
    uint8_t log_condition;
    uint8_t phys_condition;
    uint8_t model;
    uint8_t backplane_condition;
    char wwn[17];  // the box's third identity
    // parts
    io_slot io_slots[2];
    pwr_supply power[2];
    fan_module fan;
    temp_sensor temps[3];
    backplane_info backplanes[BOX_BACKPLANES];
    int32_t refs;             // array nodes that hold the box
    array_ctlr* ctlrs[2];     // by box slot; the box owns them
    log_drive* log_drives;    // ascending by number
    phys_drive* phys_drives;  // ascending by drive id
    spare_drive* spares;      // ascending by drive id
    uint32_t accel_map;       // bit L-1: logical drive L uses the accelerator
    uint8_t extended;         // geometry: extended maps, bus count, bays per bus
    uint8_t buses;
    uint8_t bays;
    uint8_t alt_bay;  // bit b: drives on bus b take their bay from 15h byte 115
    drv_map external_map;
    drv_map used_map;
    uint8_t backplane_from_65h;
};

// ---- array nodes and hosts -------------------------------------------------------------------

struct fca_node {
    fca_node* next;
    ctlr_handle* handle;  // owned
    storage_box* box;     // one counted reference
    uint32_t number;
    uint8_t slot;         // box slot of the node's controller (0 or 1)
    uint8_t holds_ctlr;   // counted on box->ctlrs[slot]
};

constexpr int HOST_BOX_LIST = 36;
constexpr int HOST_TAPE_LIST = 30;

struct fca_host {
    fca_host* next;
    ctlr_handle* handle;  // owned
    uint32_t ctlr_number;
    fca_node* nodes;      // ascending by node number
    uint32_t index;       // the slot when unique among hosts, else 256 + controller number
    uint8_t slot;         // the sort key
    uint8_t condition;
    uint16_t box_list[1 + HOST_BOX_LIST];    // count, then box indexes ascending
    uint8_t overall_condition;
    uint16_t tape_list[1 + HOST_TAPE_LIST];  // nothing fills it
    host_info info;
};

struct scsi_attach {
    scsi_attach* next;
    uint32_t key;  // host index << 24 | port << 16 | target << 8 | LUN
    uint8_t host_index;
    uint8_t port;
    uint8_t target;
    uint8_t lun;
    uint16_t box_index;
    uint8_t slot;
};

struct fca_list {
    fca_host* hosts;
    scsi_attach* attachments;
    uint8_t condition;
    uint8_t change;    // a configuration change was reported
    uint32_t rebuild;  // a rebuild poll is in progress
    uint32_t unread_nodes;  // nodes the last build could not identify (kept as they were)
};

extern fca_list FcaList;

// ---- build -------------------------------------------------------------------------------

// Builds or rebuilds the whole model: 0, or -1 (or a controller command's failure). A failed
// build keeps what it built so far and drops the hosts the walk did not come back to. A node
// whose controller does not answer ID_CTLR keeps what it held and is counted in the list's
// unread_nodes; the build fails only when no node answered at all.
int CreateFcaLists(fca_list* list);
// Identifies one node's box and controller from its 66h reply and (re)builds the box's drives.
// When ID_CTLR fails: with unidentified given, the node keeps what it holds, *unidentified is
// set and the result is 0; without it, the failure is the result.
int build_box(fca_node* node, std::span<const uint8_t> reply66, bool* unidentified = nullptr);
// Gives back the node's references to its controller record and box, releasing each that no
// node uses any more.
void release_node_box(fca_node* node);
// Releases the whole model (the hosts with their handles, nodes and boxes).
void release_fca_lists(fca_list* list);

// Storage-box list head and counter; every caller passes kind 1.
storage_box* box_list_head(int kind);
void set_box_list_head(int kind, storage_box* box);
// The lowest index from 1 that no box in the list holds (kind 1), else 0.
uint16_t next_box_index(int kind);
// Sets the box numbering back (a rebuild poll); with the free-index rule it only matters for
// the record.
void reset_box_counter();
// After a configuration event: the next array-node walk starts at node 0 again and the box
// numbering starts over.
void reset_node_walk();

// The build's reply decoders (nothing is read past a reply's end).
// The box's identity, board serials, WWN, models and geometry from 66h and ID_CTLR.
void decode_box_identity(storage_box* box, std::span<const uint8_t> r66,
                         std::span<const uint8_t> id_ctlr);
// The name from 64h, or the serial when it is empty.
void decode_box_name(storage_box* box, std::span<const uint8_t> r64);
// Power supplies', fan's and sensors' texts from 66h.
void decode_box_parts(storage_box* box, std::span<const uint8_t> r66);
void decode_ctlr_identity(array_ctlr* c, std::span<const uint8_t> r66,
                          std::span<const uint8_t> id_ctlr);
void decode_phys_identity(phys_drive* d, const storage_box* box, uint8_t id,
                          std::span<const uint8_t> r15);
// From A2h, or the no-value thresholds when the reply is empty (the request failed).
void decode_thresholds(thresh_info* t, std::span<const uint8_t> a2);

// Box model by the ID_CTLR board id.
struct board_models {
    uint8_t box_model, conn_type, slot_ctlr_type, ctlr_model;
    bool known;
};
board_models board_models_of(uint32_t board_id);
// A logical drive's fault tolerance from the 50h fault-tolerance mode.
uint8_t fca_fault_tolerance(uint16_t mode);
