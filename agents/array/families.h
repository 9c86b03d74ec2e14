// The agent's object families: each family's attribute table, its constructor, the value
// setters the pollers fill objects with (agent/family.h); writing them is agent/publish.h's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "agent/family.h"
#include "agent/publish.h"
#include "agents/array/blink.h"
#include "agents/array/ctlr_context.h"
#include "common/obj.h"

struct family_desc {
    const char* word;      // "ctlr", "phys", ...
    const char* dir_word;  // "arx" or "stsys"
    const attr_spec* rows;  // ended by a row of size 0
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
// dir, '/', the family's word and the suffix formatted with ap, into out: the path of a new
// object (dir the agent's or stsys directory, arxstate.h's) or the name of a listed one (dir the
// family's directory word). The length, or -1 when even dir and the word do not fit.
int format_family_name(char* out, size_t size, const char* dir, const family_desc& f, const char* suffix,
                       va_list ap);

// Constructors: the new record on obj_Q (no file yet), or nullptr. The spare and storage-box
// constructors return the listed record when the object exists already. The controller-side
// objects take the controller's own slot; the drive-side ones are named by the object slot of
// the controller c (both controllers of a pair name one object), the tape ones by its slot.
reg_obj* create_ctlr_obj(int slot);
reg_obj* create_ctlr_perf_obj(int slot);
reg_obj* create_accel_obj(int slot);
reg_obj* create_logdrv_obj(const ctlr_context& c, int logdrv);
reg_obj* create_logdrv_perf_obj(const ctlr_context& c, int logdrv);
reg_obj* create_spare_obj(const ctlr_context& c, int drive_id);
reg_obj* create_phys_obj(const ctlr_context& c, int drive_id);
reg_obj* create_threshold_obj(const ctlr_context& c, int drive_id);
reg_obj* create_box_obj(const ctlr_context& c, int bus);
reg_obj* create_tape_drive_obj(const ctlr_context& c, int bus, int target, int lun);
reg_obj* create_tape_counters_obj(const ctlr_context& c, int bus, int target, int lun);
