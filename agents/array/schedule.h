// The poll schedule, the pass over all controllers, the family phase bytes and the scalar
// object arx/misc with the overall condition.
#pragma once

#include <cstdint>

#include "agents/array/passes.h"
#include "agents/array/startup.h"  // the steps before the first pass
#include "common/obj.h"

// Family phase bytes: 1 fill the previous-state tables, 2 create, 3 or more update (the
// controller byte: nonzero create, 0 find).
struct family_phases {
    uint8_t phys = 1;
    uint8_t logdrv = 1;
    uint8_t spare = 1;
    uint8_t ctlr = 1;  // controller and controller performance
    uint8_t accel = 1;
    uint8_t threshold = 1;
    uint8_t box = 1;
    uint8_t tape = 1;
};
extern family_phases phases;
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
