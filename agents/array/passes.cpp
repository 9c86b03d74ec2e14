/*
 * Sets the starting schedule: no alarms counted, first pass, normal divisor.
 */
#include "agents/array/passes.h"

uint32_t poll_tick = 0;
uint32_t poll_divisor = FULL_PASS_DIVISOR;
uint8_t pass_count = 1;
