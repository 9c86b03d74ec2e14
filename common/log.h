// The log line: "%b %d %H:%M:%S", a blank, the prefix "host prog[pid]: ", then the text.
#pragma once

#include <cstddef>
#include <cstdio>

// Standard output line-buffered and standard error unbuffered, whatever they are connected to, so
// each message reaches a log file, pipe or journal when it is printed. First thing in main().
void line_buffer_output();

// Builds the prefix from argv[0]'s base name, the node name up to its first '.', and the pid.
int agentlog_init(const char* program_path);

// Writes one time stamp and prefix, then the formatted text, and flushes the stream.
int log_printf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The prefix as built (empty before agentlog_init).
const char* log_prefix();

// Formats one whole log line (time stamp, prefix, text) into buffer, cut to fit; for a forked
// child that may only write(2). Returns the length written, or -1.
int log_format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
