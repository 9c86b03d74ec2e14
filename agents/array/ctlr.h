// The controller table, filled once on the first pass, and its lookups by slot.
#pragma once

#include <cstdint>

#include "agents/array/arxcmd.h"

constexpr int ARX_MAX_CTLRS = 64;
constexpr int ARX_CTLR_NODES = 32;  // c0d0 .. c31d0 per driver
constexpr int ARX_DEVICE_LEN = 80;
// Every per-slot table holds slots 0 to 13; a controller in another slot is not watched.
constexpr int ARX_MAX_SLOTS = 14;
inline bool slot_ok(int slot) { return slot >= 0 && slot < ARX_MAX_SLOTS; }

struct ctlr_dev {
    char device[ARX_DEVICE_LEN];  // up to 79 characters
    int fd;                       // -1 when the record holds no controller
    int driver;
    uint8_t slot;
    uint8_t present;
    int8_t nondisk;  // -1 until devices other than disks are found, then 1
};

extern ctlr_dev ctlr_table[ARX_MAX_CTLRS];
extern int ctlr_count;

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
