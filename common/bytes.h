// Bounded readers of the byte layouts that come from outside: controller replies (little-endian),
// SCSI data (big-endian), board and channel records. A field that does not lie wholly inside the
// buffer reads as 0, so a short or cut reply never reads past its end and never yields half a
// value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace bytes_detail {

inline bool fits(std::span<const uint8_t> b, size_t off, size_t n) { return off <= b.size() && n <= b.size() - off; }

}  // namespace bytes_detail

inline uint8_t le8(std::span<const uint8_t> b, size_t off) { return off < b.size() ? b[off] : 0; }

inline uint16_t le16(std::span<const uint8_t> b, size_t off) {
    if (!bytes_detail::fits(b, off, 2)) return 0;
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

inline uint32_t le32(std::span<const uint8_t> b, size_t off) {
    if (!bytes_detail::fits(b, off, 4)) return 0;
    return uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 | uint32_t{b[off + 3]} << 24;
}

inline uint64_t le64(std::span<const uint8_t> b, size_t off) {
    if (!bytes_detail::fits(b, off, 8)) return 0;
    return uint64_t{le32(b, off)} | uint64_t{le32(b, off + 4)} << 32;
}

inline uint16_t be16(std::span<const uint8_t> b, size_t off) {
    if (!bytes_detail::fits(b, off, 2)) return 0;
    return static_cast<uint16_t>(b[off] << 8 | b[off + 1]);
}

inline uint32_t be32(std::span<const uint8_t> b, size_t off) {
    if (!bytes_detail::fits(b, off, 4)) return 0;
    return uint32_t{b[off]} << 24 | uint32_t{b[off + 1]} << 16 | uint32_t{b[off + 2]} << 8 | uint32_t{b[off + 3]};
}

inline uint64_t be64(std::span<const uint8_t> b, size_t off) {
    if (!bytes_detail::fits(b, off, 8)) return 0;
    return uint64_t{be32(b, off)} << 32 | uint64_t{be32(b, off + 4)};
}

// Little-endian stores into a buffer the caller has sized (request blocks, object values).
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
