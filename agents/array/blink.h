// The LED blink's countdown step; the set handler and the per-pass mark are in pollers.h.
#pragma once

// Once per present drive of a performance-capable board, right after its identify data: on
// the controller whose drive blinks, reads the remaining time (17h) and, once per pass,
// publishes it less 150 x poll_divisor; a remaining time of 0 ends the every-alarm passes.
void blink_countdown_step();
