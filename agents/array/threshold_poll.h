// Drive thresholds: the threshold objects and the five violation tables (slot_state.h) that
// the physical-drive poller turns into a predictive-failure status.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

// On the primary controller of a pair whose threshold status is readable, with the family's
// phase byte: 0, or -1 when a present drive's object cannot be created or found.
int poll_threshold_all(ctlr_context& c, uint8_t phase);
