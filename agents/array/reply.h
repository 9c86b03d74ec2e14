// Byte helpers beside the little-endian readers of identify.h: big-endian SCSI fields, words
// in the pollers' own buffers, and text taken from a reply. A field that would pass the end
// of the reply reads as 0, so a short or cut reply never reads past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline uint16_t be16(std::span<const uint8_t> b, size_t off) {
    return off + 2 <= b.size() ? static_cast<uint16_t>(b[off] << 8 | b[off + 1]) : 0;
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Copies at most n bytes of the reply from off into dst (room bytes, always NUL-terminated)
// and stops at a NUL; returns dst.
char* rd_text(char* dst, size_t room, std::span<const uint8_t> b, size_t off, size_t n);
