// Controller performance: per slot the two subsystem texts (the controller's and its
// accelerator's serial numbers) and whether performance monitoring was started (slot_state.h),
// and the last controller's performance data (one buffer serves every controller, arxstate.h).
// Each pass reads them after identification and before the pollers that publish them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "agents/array/ctlr_context.h"

// The first pass's reset: no texts, no read failure told.
void reset_performance();
// Pass 2 of a performance-capable controller: its subsystem texts on the boards that have them,
// then monitoring stopped and started again.
void start_performance(const ctlr_context& c);
// Every pass from pass 2 on: the performance data, when monitoring runs on this
// performance-capable controller; a failed read is told once a slot.
void read_performance(const ctlr_context& c);
