// Roll-up tables that one unit writes and another reads, per slot (0 to 13) and drive or
// logical drive: the logical-drive and spare conditions (the logical-drive loop's, rolled up
// by the controller poller), the five violation tables (the threshold poller's, which the drive
// poller turns into a predictive-failure status) and each slot's controller condition (the
// controller poller's, rolled up into the overall condition).
#pragma once

#include <cstdint>

#include "agents/array/ctlr.h"
#include "agents/array/identify.h"

extern uint8_t logdrv_condition_of[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
extern uint8_t spare_condition_of[ARX_MAX_SLOTS];

// Used reallocations, spin-up time, functional tests 1 to 3: 2 violated, 1 not.
extern uint8_t violation[5][ARX_MAX_SLOTS][ARX_MAX_DRIVES];

// One condition byte per slot (0 to 14); 0 never written.
constexpr int ARX_CONDITION_SLOTS = 15;
extern uint8_t slot_condition[ARX_CONDITION_SLOTS];

// Drive numbers inside these tables (slot_ok is ctlr.h's).
inline bool drive_ok(int drive) { return drive >= 0 && drive < ARX_MAX_DRIVES; }
