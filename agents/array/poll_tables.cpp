/*
 * Zero-initialised storage for the roll-up tables; no condition is computed here.
 */
#include "agents/array/poll_tables.h"

uint8_t logdrv_condition_of[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
uint8_t spare_condition_of[ARX_MAX_SLOTS];
uint8_t violation[5][ARX_MAX_SLOTS][ARX_MAX_DRIVES];
uint8_t slot_condition[ARX_CONDITION_SLOTS];
