// The controller-side pollers: controller (role, redundancy, condition; traps 3015, 3016),
// controller performance and accelerator (traps 3012 to 3014); the storage boxes are
// box_poll.h's. Each works on the current controller with its family's phase byte: 0, or -1
// when its object cannot be created or found.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

int poll_ctlr(ctlr_context& c, uint8_t phase);
int poll_ctlr_perf(ctlr_context& c, uint8_t phase);
int poll_accel(ctlr_context& c, uint8_t phase);
