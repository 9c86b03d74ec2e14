// Previous-state and roll-up tables that one poller writes and another reads, per slot
// (0 to 13) and drive or logical drive.
#pragma once

#include <cstdint>

#include "agents/array/identify.h"

// Controller and accelerator (poll_ctlr, poll_accel).
extern uint8_t prev_board_status[ARX_MAX_SLOTS];
extern uint8_t prev_ctlr_role[ARX_MAX_SLOTS];
extern uint8_t prev_accel_status[ARX_MAX_SLOTS];
extern uint8_t prev_accel_bad_data[ARX_MAX_SLOTS];
extern uint8_t prev_battery[ARX_MAX_SLOTS];
extern uint8_t accel_condition_of[ARX_MAX_SLOTS];

// Logical drives and spares (read by the controller condition and the spare poller).
extern uint8_t prev_logdrv_status[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
extern uint8_t logdrv_condition_of[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
extern int32_t rebuilding_spare_word[ARX_MAX_SLOTS];
extern int32_t last_listed_spare[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
extern uint8_t prev_spare_status[ARX_MAX_SLOTS][ARX_MAX_DRIVES];
extern uint8_t spare_condition_of[ARX_MAX_SLOTS];

// Physical drives: the monitor-data mark, and the five violation tables the threshold
// poller fills (used reallocations, spin-up time, functional tests 1 to 3; 2 violated).
extern uint8_t monitor_data_mark[ARX_MAX_SLOTS];
extern uint8_t violation[5][ARX_MAX_SLOTS][ARX_MAX_DRIVES];

// The LED blink: per object slot and drive id, 0 nothing, 1 stopped by a newer blink and due
// for a rewrite, 2 rewritten.
constexpr int BLINK_STOP_DRIVES = 255;
extern uint8_t blink_stop[ARX_MAX_SLOTS][BLINK_STOP_DRIVES];

// Slot and drive numbers inside these tables.
inline bool slot_ok(int slot) { return slot >= 0 && slot < ARX_MAX_SLOTS; }
inline bool drive_ok(int drive) { return drive >= 0 && drive < ARX_MAX_DRIVES; }
