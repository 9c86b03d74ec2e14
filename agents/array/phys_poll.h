// Physical drives: the family loop, the drive objects with their monitor data (traps 3018 and
// 3019), and drives that disappeared. The drives' data is read at identification
// (read_phys_drive_info, identify.h).
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

// On the primary controller of a pair, with the family's phase byte: 0, or -1 when a present
// drive's object cannot be created or found.
int poll_phys_all(ctlr_context& c, uint8_t phase);
