// The poll schedule, the pass over all controllers, the family phase bytes and the scalar
// object arx/misc with the overall condition.
#pragma once

#include <cstdint>

#include "agents/array/arxstate.h"  // the schedule's state and the family phase bytes
#include "agents/array/startup.h"   // the steps before the first pass
#include "common/obj.h"

constexpr int QUICK_PASSES = 5;
// One condition byte per slot (0 to 14) in the overall condition; 0 never written.
constexpr int ARX_CONDITION_SLOTS = 15;

// The phase bytes after a pass from pass 2 on.
void advance_phases(family_phases& p);

// 2, 3 or 4 from the condition bytes.
int overall_condition(const uint8_t* conditions, int count);

// Quick re-arm after the first passes: a fifth of the period, at least 1 second.
unsigned quick_rearm_seconds(uint32_t period);

int first_poll();
int do_arx();
int do_misc();
reg_obj* create_misc_obj();
int set_mib_condition(int condition);
