#include "agents/array/tape_decode.h"

#include <cstring>

#include "agents/array/reply.h"
#include "common/bytes.h"

namespace {

// The maker's branded name for its one tape drive model.
constexpr const char* BRANDED_TAPE = "NORVEX NVT-40";

// dst needs 26 bytes at most: 8 vendor characters, a blank, 16 product characters and the NUL.
// room only sets how much is cleared.
void join_name(char* dst, size_t room, std::span<const uint8_t> b, size_t vendor_off, size_t product_off) {
    std::memset(dst, 0, room);
    char part[17];
    rd_text(part, sizeof part, b, vendor_off, 8);
    std::strcpy(dst, part);
    rtrim_spaces(dst);
    std::strcat(dst, " ");
    rd_text(part, sizeof part, b, product_off, 16);
    std::strcat(dst, part);
    rtrim_spaces(dst);
}

}  // namespace

char* rtrim_spaces(char* text) {
    for (size_t n = std::strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = '\0';
    return text;
}

// The match is exact, so name must be joined and trimmed the way join_name does it.
int tape_type_of(const char* name) { return std::strcmp(name, BRANDED_TAPE) == 0 ? 15 : 1; }

tape_identity decode_inquiry(std::span<const uint8_t> inq) {
    tape_identity t{};
    t.device_type = le8(inq, INQ_STD) & INQ_TYPE_MASK;
    t.fw_subtype = le8(inq, INQ_STD + INQ_STD_FW_SUBTYPE);
    join_name(t.name, sizeof t.name, inq, INQ_STD + INQ_STD_VENDOR, INQ_STD + INQ_STD_PRODUCT);
    rd_text(t.serial, sizeof t.serial, inq, INQ_SERIAL_BLOCK + INQ_SERIAL, INQ_SERIAL_LEN);
    rd_text(t.fw_rev, sizeof t.fw_rev, inq, INQ_IDENT + INQ_IDENT_REVISION, 4);
    join_name(t.type_name, sizeof t.type_name, inq, INQ_IDENT + INQ_IDENT_VENDOR, INQ_IDENT + INQ_IDENT_PRODUCT);
    return t;
}

int find_log_param(std::span<const uint8_t> page, uint16_t code, int32_t* result, bool present) {
    *result = 0;
    if (!present) {
        *result = -1;
        return -1;
    }
    const size_t limit = page.size() < LOG_PAGE_SIZE ? page.size() : LOG_PAGE_SIZE;
    size_t len = be16(page, LOG_PAGE_LENGTH);
    if (len > LOG_PAGE_SIZE) len = LOG_PAGE_SIZE;
    const size_t end = LOG_PARAMS + len;
    size_t pos = LOG_PARAMS;
    while (pos < end) {
        if (pos + LOG_PARAM_HEAD > limit) break;
        const uint16_t pcode = be16(page, pos + LOG_PARAM_CODE);
        const size_t n = le8(page, pos + LOG_PARAM_LENGTH);
        if (pos + LOG_PARAM_HEAD + n > limit) break;
        if (pcode == code) {
            const uint8_t* v = &page[pos + LOG_PARAM_HEAD];
            if (n == 8) {
                v += 4;
            } else if (n < 1 || n > 4) {
                return -1;
            }
            const size_t m = n == 8 ? 4 : n;
            uint32_t x = 0;
            for (size_t i = 0; i < m; ++i) x = x << 8 | v[i];
            *result = static_cast<int32_t>(x);
            return 0;
        }
        pos += LOG_PARAM_HEAD + n;
    }
    *result = -1;
    return -1;
}

tape_counters sum_tape_counters(std::span<const uint8_t> p2, std::span<const uint8_t> p3) {
    auto param = [](std::span<const uint8_t> p, uint16_t code) {
        int32_t v;
        find_log_param(p, code, &v, true);
        return static_cast<uint32_t>(v);
    };
    tape_counters c{};
    const uint32_t w2 = param(p2, 2), w3 = param(p2, 3), w5 = param(p2, 5), w6 = param(p2, 6);
    const uint32_t r2 = param(p3, 2), r3 = param(p3, 3), r5 = param(p3, 5), r6 = param(p3, 6);
    c.rewrites = w2;
    c.rereads = r2;
    c.total_uncorrectable = w6 + r6;
    // With w3 = 4, r3 = 3, w6 = 1 and r6 = 0 the total is 8, of which 1 is uncorrectable.
    c.total_errors = w3 + r3 + w6 + r6;
    c.total_bytes = w5 + r5;
    return c;
}

void tape_cleaning(std::span<const uint8_t> p, int32_t* clean_repl, int32_t* clean_req, int32_t* clean_count) {
    int32_t v;
    if (find_log_param(p, 1, &v, true) == 0) {
        // The flags sit in the top byte of a 4-byte value: 0x02000000 gives f = 2, so clean_repl
        // becomes 3 and clean_req 2.
        const uint8_t f = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 24);
        *clean_repl = (f & 1) ? 2 : 3;
        *clean_req = (f & 6) ? 2 : 3;
    }
    *clean_count = find_log_param(p, 3, &v, true) == 0 ? v : 0;
}
