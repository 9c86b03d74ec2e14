// The controller-side pollers: controller (role, redundancy, condition; traps 3015, 3016),
// controller performance, accelerator (traps 3012 to 3014) and the external storage box on
// each bus (traps 8008 to 8013 and 8015). Each works on the current controller with its
// family's phase byte: 0, or -1 when its object cannot be created or found.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

int poll_ctlr(ctlr_context& c, uint8_t phase);
int poll_ctlr_perf(ctlr_context& c, uint8_t phase);
int poll_accel(ctlr_context& c, uint8_t phase);
// The box on bus_number (from 1), whose bus-parameter record is bus_rec.
int poll_storage_box(ctlr_context& c, uint8_t phase, int bus_number, const uint8_t* bus_rec);

// The first pass's reset of the boxes' previous states.
void reset_box_states();
