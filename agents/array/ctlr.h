// The controller table (arxstate.h), filled once on the first pass, and its lookups by slot.
#pragma once

#include "agents/array/arxstate.h"

// Empties the table (descriptors -1, non-disk -1); does not close anything.
void clear_ctlr_table();
// Appends a record; false when the table is full.
bool add_ctlr(const char* device, int fd, int driver);

// Driver type of the record with that slot, 0 when none.
int ctlr_driver_type(int slot);
// Descriptor of the record with that slot, -1 when none.
int ctlr_fd(int slot);
// Stores the slot in the first record with that descriptor; 0.
int set_ctlr_slot(int fd, int slot);
