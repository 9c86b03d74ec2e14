// Lookups over the spare status map, beside the logical-drive and spare pollers of pollers.h.
#pragma once

// The status of the (slot, logical drive, spare) record, or -1 after its message.
int GetSpareStatus(int slot, int logdrv, int spare);
// 5 building, 6 active or 4 inactive, from every record of the spare drive number, of any
// slot and logical drive.
int spare_usage(int spare);
