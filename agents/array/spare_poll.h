// Spare drives (trap 3017) and the spare status map through which a spare's use is told. The
// family loop works on the primary controller of a pair, on multibus boards and boards whose
// model number's low byte is 0x10 only, with its family's phase byte: 0, or -1 when a logical
// drive's status cannot be read or a spare's object cannot be found.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

int poll_spare_all(ctlr_context& c, uint8_t phase);

// ---- the spare status map ------------------------------------------------------------------

// Updates the record with the same first three fields or appends one; -1 (with a message)
// when the map is full.
int put_spare_status(int slot, int logdrv, int spare, int status);
// The status of the (slot, logical drive, spare) record, or -1 after its message.
int GetSpareStatus(int slot, int logdrv, int spare);
// 5 building, 6 active or 4 inactive, from every record of the spare drive number, of any
// slot and logical drive.
int spare_usage(int spare);
// The highest rebuild percentage among the slot's logical drives whose spare word is exactly the
// drive's bit (within its bus on the controller c with big maps); -1 when none.
int spare_rebuild_percent(const ctlr_context& c, int slot, int drive);
