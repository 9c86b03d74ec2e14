// Logical drives (trap 3008), their performance objects, spares (trap 3017) and the spare
// status map's lookups. The family loops work on the primary controller of a pair with their
// family's phase byte: 0, or -1 when a logical drive's status cannot be read.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

int poll_logdrv_all(ctlr_context& c, uint8_t phase);
// Multibus boards and boards whose model number's low byte is 0x10 only.
int poll_spare_all(ctlr_context& c, uint8_t phase);

// The status of the (slot, logical drive, spare) record, or -1 after its message.
int GetSpareStatus(int slot, int logdrv, int spare);
// 5 building, 6 active or 4 inactive, from every record of the spare drive number, of any
// slot and logical drive.
int spare_usage(int spare);
