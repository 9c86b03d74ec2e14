/*
 * Copies reply text within three bounds: the count, the room less one, and the reply's end.
 */
#include "agents/array/reply.h"

char* rd_text(char* dst, size_t room, std::span<const uint8_t> b, size_t off, size_t n) {
    if (room == 0) return dst;
    size_t k = 0;
    while (k < n && k + 1 < room && off + k < b.size() && b[off + k] != 0) {
        dst[k] = static_cast<char>(b[off + k]);
        ++k;
    }
    dst[k] = '\0';
    return dst;
}
