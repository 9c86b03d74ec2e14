// Text taken from a reply: a field that would pass the end of the reply is cut there, so a
// short or cut reply never reads past its buffer. The byte readers are common/bytes.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Copies at most n bytes of the reply from off into dst (room bytes, always NUL-terminated)
// and stops at a NUL; returns dst.
char* rd_text(char* dst, size_t room, std::span<const uint8_t> b, size_t off, size_t n);
