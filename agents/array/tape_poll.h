// Tape drives on the controller's buses: the tape-drive objects (traps 3022 to 3024), their
// counters, and tape drives that disappear.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

// On the primary controller of a pair that has devices other than disks, with the tape phase
// byte; always 0.
int poll_tape_all(ctlr_context& c, uint8_t phase);

// The first pass's reset of the tape state tables.
void reset_tape_tables();
