// The fibre-channel agent's registry writer: every object is built from a compiled-in
// attribute table (agent/family.h) and written through the publishing layer (agent/publish.h)
// when its values changed since its file was last written (or while the model is being
// rebuilt). Each record carries a flags word after its values, whose bit 0 marks the objects a
// rebuild poll met, so those it no longer meets can be dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/family.h"
#include "common/obj.h"

// Current sizes of RAW values that a builder hands to the writer.
constexpr int SIZE_LIST_MAX = 10;
struct size_list {
    uint32_t count;
    uint32_t attr_num[SIZE_LIST_MAX];
    uint32_t cur_size[SIZE_LIST_MAX];
};

// The data size of a family: the values rounded up to 4 bytes, the extra words, the flags word.
int family_data_size(const attr_spec* table, int extra_words = 0);

// The flags word is the data area's last 4 bytes: no attribute covers it and a change of the
// mark alone is no change of the object.
constexpr int FCA_FLAGS_BYTES = 4;

// The physical drive's blink time: its attribute number and value offset in the phy data.
constexpr int PHY_BLINK_ATTR = 47;
constexpr int PHY_BLINK_OFFSET = 944;

// Finds or creates the object of path (its name is the path's last two components), marks it
// present when mark is set, and with data takes the data (all but the flags word) and the
// sizes into the record and writes its file when they differ from what the file was last
// written with, or always while a rebuild runs (the model's rebuild flag). A new object whose
// data equal its zeroed record is not written until its values change. 0, or -1 when the
// object could not be created.
int update_obj_table(const char* path, const uint8_t* data, const attr_spec* table, int index_flag, int data_size,
                     const size_list* sizes, int mark);
// A new record on the agent's object list with the table's attributes; nullptr on failure.
reg_obj* do_fca_init(const char* path, const attr_spec* table, int data_size, int index_flag);
// The agent's record of that name, or nullptr.
reg_obj* find_fca_obj(const char* name);

// The set handler of nvxFcaPhyDrvBlinkTime: accepts in the check phase, stores the value in
// the commit phase; the framework's SET then writes the object once. The controller is not
// told; the next poll writes its value again.
int set_blink_time(int op, reg_obj* obj, obj_attr* attr, const uint8_t* value, int len);

// The flags word: the record's last 4 bytes.
void clear_obj_flags(reg_obj* o);
void mark_obj_present(reg_obj* o);
void unmark_obj(reg_obj* o);
// 0 when the mark is set, -1 when it is not.
int obj_is_marked(const reg_obj* o);

// Drops every record without the present mark (removing its file for good) and clears the
// others'.
void sweep_unmarked_objs();
// A rebuild empties the directory and writes every object it meets. start_rebuild_writes opens
// one; forget_unmet_objs then tells the publishing layer to let the objects it did not meet stay
// removed, as the rebuild left them (a record no sweep dropped must not come back with its old
// values at the next pass).
void start_rebuild_writes();
void forget_unmet_objs();
// Releases every record of the agent's object list (no files are touched).
void release_fca_objs();
