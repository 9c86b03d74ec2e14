// The external storage box on each bus of a multibus board: its object (traps 8008 to 8013 and
// 8015) and its condition, which the controller poller rolls up.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

// The box on bus_number (from 1), whose bus-parameter record is bus_rec, on the current
// controller with the box phase byte: 0, or -1 when its object cannot be created or found.
int poll_storage_box(ctlr_context& c, uint8_t phase, int bus_number, const uint8_t* bus_rec);

// The first pass's reset of the boxes' previous states.
void reset_box_states();
