// Messages of conditions that last from pass to pass (a spare the spare status map has no room
// for, say): each is told when it begins and once more when it ends, not at every pass, so a
// machine that stays as it is adds nothing to the log.
#pragma once

// Tells the condition's message (formatted as printf does) on standard error, through the log
// line with log_line, unless the same message was told in the pass before and has not ended.
void tell_lasting(bool log_line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Ends a pass: a condition told before and not told again since the last end has ended, and
// its message is told once more after "ended: ".
void end_lasting_pass();
