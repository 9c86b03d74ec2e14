// The family pollers the pass calls for each controller, each on the current controller with
// its family's phase byte; 0 or -1 (the pass prints the row's message and goes on).
#pragma once

#include "agents/array/box_poll.h"
#include "agents/array/ctlr_poll.h"
#include "agents/array/logdrv_poll.h"
#include "agents/array/phys_poll.h"
#include "agents/array/spare_poll.h"
#include "agents/array/tape_poll.h"
#include "agents/array/threshold_poll.h"
