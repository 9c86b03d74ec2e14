// The agent's object families: each family's attribute table, its constructor, the value
// setters the pollers fill objects with, and the shadow copy behind write-on-change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/obj.h"

// One row of a family's attribute table; the table ends with a row of size 0.
struct attr_row {
    const char* name;
    uint16_t size;
    uint8_t type;
    uint8_t access;
    uint8_t enabled;
};

struct family_desc {
    const char* word;      // "ctlr", "phys", ...
    const char* dir_word;  // "arx" or "stsys"
    const attr_row* rows;  // ended by a row of size 0
    int index_count;       // number of index values in the object's name
};

extern const family_desc FAMILY_CTLR;
extern const family_desc FAMILY_CTLRPF;
extern const family_desc FAMILY_ACCEL;
extern const family_desc FAMILY_LOG;
extern const family_desc FAMILY_LOGPF;
extern const family_desc FAMILY_SPARE;
extern const family_desc FAMILY_PHYS;
extern const family_desc FAMILY_THRESHOLD;
extern const family_desc FAMILY_SS;
extern const family_desc FAMILY_TAPEDRV;
extern const family_desc FAMILY_TAPECNT;
// Every family, for walks and tests.
std::span<const family_desc* const> all_families();

int family_row_count(const family_desc& f);
// Sum of the row sizes + 4 (the shadow word).
int family_data_size(const family_desc& f);
// Offset of row n in the data area.
int family_offset(const family_desc& f, int n);

// Attribute numbers the pollers and traps use.
constexpr int PHYS_BLINK_TIME = 55;

// The agent and stsys directories (registry root, '/', word), built by parse_options.
extern char arx_dir[128];
extern char stsys_dir[128];

// Constructors: the new record on obj_Q (no file yet), or nullptr. The spare and storage-box
// constructors return the listed record when the object exists already.
reg_obj* create_ctlr_obj(int slot);
reg_obj* create_ctlr_perf_obj(int slot);
reg_obj* create_accel_obj(int slot);
reg_obj* create_logdrv_obj(int logdrv);
reg_obj* create_logdrv_perf_obj(int logdrv);
reg_obj* create_spare_obj(int drive_id);
reg_obj* create_phys_obj(int drive_id);
reg_obj* create_threshold_obj(int drive_id);
reg_obj* create_box_obj(int bus);
reg_obj* create_tape_drive_obj(int bus, int target, int lun);
reg_obj* create_tape_counters_obj(int bus, int target, int lun);

// ---- values ------------------------------------------------------------------------------

// Stores a 32-bit value (little-endian) in attribute n; false when n is no 4-byte attribute.
bool obj_set_u32(reg_obj* o, int n, uint32_t v);
inline bool obj_set_i32(reg_obj* o, int n, int32_t v) { return obj_set_u32(o, n, static_cast<uint32_t>(v)); }
uint32_t obj_get_u32(const reg_obj* o, int n);
// Stores text NUL-terminated in attribute n's room (cut to fit, the rest zeroed).
bool obj_set_text(reg_obj* o, int n, std::string_view text);
// Stores raw bytes in attribute n's room (cut to fit, the rest zeroed); the current size
// becomes the count stored.
bool obj_set_raw(reg_obj* o, int n, std::span<const uint8_t> bytes);
// The name under which a family object is found: "arx/log.3.1".
std::string_view obj_name(const reg_obj* o);

// ---- shadow copy and write-on-change -----------------------------------------------------

// The object's shadow copy (data size bytes), nullptr for a record no constructor built.
uint8_t* obj_shadow(reg_obj* o);
// Writes the object when its data area differs from the shadow, or when it has never been
// written; the shadow then takes the data. 0 when nothing needed writing or the write
// succeeded, -1 when the write failed (the shadow keeps the old data, so the next pass tries
// again).
int write_if_changed(reg_obj* o);
// True when write_if_changed would write the object now.
bool obj_write_due(reg_obj* o);
// Copies the data into the shadow and writes, changed or not. 0 or -1.
int write_always(reg_obj* o);
// Counters of this process: object files written, and their bytes (for the benchmark).
struct write_stats {
    uint64_t files = 0;
    uint64_t bytes = 0;
};
write_stats family_write_stats();
