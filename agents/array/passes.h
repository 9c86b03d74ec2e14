// Where the agent stands in its poll schedule: the poll alarms counted, the divisor that makes
// every eighth alarm (every alarm while a drive's LEDs blink) a full pass, and the passes run.
// Identification and the blink read and set them; the schedule drives them.
#pragma once

#include <cstdint>

extern uint32_t poll_tick;
extern uint32_t poll_divisor;  // 8; 1 while a drive's LEDs blink
extern uint8_t pass_count;     // 1 on the first pass, stops at 9

constexpr uint32_t FULL_PASS_DIVISOR = 8;
constexpr int QUICK_PASSES = 5;
