// The fibre-channel agent's registry writer: every object is built from a compiled-in
// attribute table and its file is rewritten only when its values changed (or while the model
// is being rebuilt). Each record carries a flags word after its values, whose bit 0 marks the
// objects a rebuild poll met, so those it no longer meets can be dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/obj.h"

// One row of an attribute table; the row with size 0 ends the table.
struct attr_def {
    const char* name;
    uint16_t size;
    uint8_t type;
    uint8_t access;
    uint8_t enabled;
};

// Current sizes of RAW values that a builder hands to the writer.
constexpr int SIZE_LIST_MAX = 10;
struct size_list {
    uint32_t count;
    uint32_t attr_num[SIZE_LIST_MAX];
    uint32_t cur_size[SIZE_LIST_MAX];
};

// The number of rows before the end row.
int attr_table_rows(const attr_def* table);
// The byte offset of row j's value in the data area.
int attr_table_offset(const attr_def* table, int j);
// The sum of the row sizes.
int attr_table_values(const attr_def* table);
// The data size of a family: the values rounded up to 4 bytes, the extra words, the flags word.
int family_data_size(const attr_def* table, int extra_words = 0);

// The physical drive's blink time: its attribute number and value offset in the phy data.
constexpr int PHY_BLINK_ATTR = 47;
constexpr int PHY_BLINK_OFFSET = 944;

// Finds or creates the object of path (its name is the path's last two components), marks it
// present when mark is set, and with data rewrites its file when the data (all but the flags
// word) differ or a rebuild runs (the model's rebuild flag). 0, or -1 when the object could
// not be created.
int update_obj_table(const char* path, const uint8_t* data, const attr_def* table, int index_flag, int data_size,
                     const size_list* sizes, int mark);
// A new record on the agent's object list with the table's attributes; nullptr on failure.
reg_obj* do_fca_init(const char* path, const attr_def* table, int data_size, int index_flag);
// The agent's record of that name, or nullptr.
reg_obj* find_fca_obj(const char* name);

// The set handler of nvxFcaPhyDrvBlinkTime: accepts in the check phase, stores and writes the
// value in the commit phase. The controller is not told; the next poll writes its value again.
int set_blink_time(int op, reg_obj* obj, obj_attr* attr, const uint8_t* value, int len);

// The flags word: the record's last 4 bytes.
void clear_obj_flags(reg_obj* o);
void mark_obj_present(reg_obj* o);
void unmark_obj(reg_obj* o);
// 0 when the mark is set, -1 when it is not.
int obj_is_marked(const reg_obj* o);

// Drops every record without the present mark (unlinking its file) and clears the others'.
void sweep_unmarked_objs();
// Releases every record of the agent's object list (no files are touched).
void release_fca_objs();
