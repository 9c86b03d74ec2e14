// The family pollers the pass calls for each controller, and the state of theirs that the
// pass resets on its first run. Each poller works on the current controller and gets its
// family's phase byte; 0 or -1 (the pass prints the row's message and goes on).
#pragma once

#include <cstdint>

#include "agents/array/identify.h"
#include "common/obj.h"

// Controller side.
int poll_ctlr(uint8_t phase);
int poll_ctlr_perf(uint8_t phase);
int poll_accel(uint8_t phase);
// The box on bus_number (from 1), whose bus-parameter record is bus_rec.
int poll_storage_box(uint8_t phase, int bus_number, const uint8_t* bus_rec);

// Drive side (primary controller of a pair only).
int poll_phys_all(uint8_t phase);
int poll_threshold_all(uint8_t phase);
int poll_logdrv_all(uint8_t phase);
int poll_spare_all(uint8_t phase);
int poll_tape_all(uint8_t phase);

// Read the data of every present drive of the current controller (called by identify_ctlr
// on a primary controller from pass 2 on).
void read_phys_drive_info();

// The LED blink: the countdown is marked due at the start of every pass; the set handler of
// nvxDaPhyDrvBlinkTime.
void mark_blink_countdown_due();
int set_blink_time(int op, reg_obj* obj, obj_attr* attr, const uint8_t* value, int len);

// Storage-box previous states per slot and bus position, reset on the first pass.
struct box_state {
    uint8_t fan;
    uint8_t temp;
    uint8_t side_panel;
    uint8_t power;
    uint8_t condition;
};
extern box_state box_states[ARX_MAX_SLOTS][ARX_MAX_BUSES];
constexpr uint8_t BOX_STATE_RESET = 2;
constexpr uint8_t BOX_CONDITION_RESET = 0xFF;

// Tape state tables, one per slot: all bytes 0xFF and word 0 = 0 after the first pass.
constexpr int TAPE_TABLES = 32;
constexpr int TAPE_TABLE_WORDS = 1576 / 4;
extern uint32_t tape_state[TAPE_TABLES][TAPE_TABLE_WORDS];

// The pass-1 reset of the two tables above.
void reset_poller_tables();
