/*
 * Turns raw status bytes, flag words and counters into small numeric codes, with no state and no
 * I/O, so a result depends on the arguments alone. The functions chain: accelerator status,
 * bad-data and battery codes feed the accelerator's condition, which feeds the controller's, and a
 * drive's status code feeds its own condition. Input with no mapping of its own falls to a default
 * code instead of raising an error.
 */
#include "agents/fca/conditions.h"

#include <algorithm>

uint8_t host_condition(uint8_t status) {
    switch (status) {
    case 3:
    case 4:
    case 6:
        return 4;
    case 5:
        return 3;
    case 1:
        return 1;
    default:
        return 2;
    }
}

uint8_t pair_condition(uint8_t a, uint8_t b) {
    if (a == 4 && b == 4) return 4;
    if (a == 4 || b == 4) return 3;
    return std::max(a, b);
}

uint8_t redundancy_type(uint8_t mode) { return mode == 1 ? 3 : mode == 2 ? 4 : 2; }
uint8_t redundancy_error(uint8_t err) { return err < 11 ? static_cast<uint8_t>(err + 2) : 1; }

uint8_t accel_status(bool valid, uint32_t flags) {
    if (!valid) return 2;
    switch (flags & 7) {
    case 1:
        return 3;
    case 2:
        return 4;
    case 4:
        return 5;
    default:
        return 1;
    }
}

uint8_t accel_bad_data(uint32_t flags) { return (flags & 0x10) ? 3 : 2; }

uint8_t accel_error_code(uint32_t flags, uint16_t code) {
    // Bits 1 and 2 are the ones accel_status turns into 4 and 5; with neither set, the code is
    // ignored.
    if ((flags & 0x6) == 0) return 2;
    static const uint8_t low[] = {3, 4, 5, 6, 7, 12, 13, 14, 15, 16};
    if (code <= 9) return low[code];
    switch (code) {
    case 16:
        return 8;
    case 17:
        return 9;
    case 18:
        return 10;
    case 19:
        return 11;
    case 20:
        return 17;
    case 21:
        return 19;
    default:
        return 1;
    }
}

// Shares are whole percentages, rounded down. With four batteries, one failed gives 25, just under
// the limit of 26, so the result is 5 if at least three are present; two failed give 50 and so 4.
// Zero batteries must be caught first because the count is the divisor.
uint8_t battery_status(uint16_t batteries, uint16_t present, uint16_t failed) {
    if (batteries == 0) return 6;
    unsigned n = batteries;
    unsigned p = static_cast<unsigned>(__builtin_popcount(present));
    unsigned f = static_cast<unsigned>(__builtin_popcount(failed));
    if (f * 100 / n >= 26) return 4;
    if (p * 100 / n < 75) return 3;
    if (f == 0) return 2;
    return 5;
}

uint8_t accel_condition(uint8_t battery, uint8_t status, uint8_t bad_data) {
    if (battery == 4 || status == 5) return 4;
    if (battery == 3 || battery == 5 || bad_data == 3 || status == 4) return 3;
    if (battery == 1 || status == 1 || status == 2) return 1;
    return 2;
}

uint8_t ctlr_condition(uint8_t status, uint8_t accel_cond) {
    if (status == 3 || status == 4) return 4;
    // Even a failed accelerator only degrades a working controller: status 2 with accelerator
    // condition 4 gives 3.
    if (accel_cond == 3 || accel_cond == 4) return 3;
    if (status == 1 && accel_cond == 1) return 1;
    return 2;
}

uint8_t log_status(uint8_t state) { return state < 13 ? static_cast<uint8_t>(state + 2) : 1; }

uint8_t percent_rebuild(uint8_t status, uint32_t blocks_left, uint32_t rebuild_blocks, uint32_t blocks) {
    // Status 7 and status 12 measure against different totals. With 250 blocks left of 1000 the
    // result is 75; a total of 0 leaves before the division.
    uint32_t total = status == 7 ? rebuild_blocks : status == 12 ? blocks : 0;
    if (total == 0) return 255;
    double p = 100.0 - (static_cast<double>(blocks_left) / total) * 100.0;
    // More blocks left than the whole would give a negative share; the field holds 0..100.
    if (p < 0) return 0;
    if (p > 100) return 100;
    return static_cast<uint8_t>(p);
}

uint8_t log_condition(uint8_t status, uint8_t worst_spare) {
    switch (status) {
    case 3:
    case 4:
    case 8:
    case 9:
    case 11:
        return 4;
    case 5:
    case 6:
    case 7:
    case 10:
    case 12:
    case 13:
    case 14:
        return 3;
    default:
        break;
    }
    if (worst_spare > 2) return 3;
    if (status == 1 && worst_spare == 1) return 1;
    return 2;
}

uint8_t spare_condition(uint8_t status) { return status == 3 ? 4 : status == 1 ? 1 : 2; }

uint8_t threshold_flag(bool a4h_ok, uint8_t byte) {
    // Bit 5 decides whether bit 4 counts: 0x20 gives 1, 0x30 gives 2, and 0x10 gives 3.
    if (!a4h_ok || !(byte & 0x20)) return 3;
    return static_cast<uint8_t>(((byte >> 4) & 1) + 1);
}

uint8_t phys_status(bool failed, bool threshold_passed, uint8_t prefail_flag, bool used) {
    // The first match wins, so a failed drive reports 6 whatever its thresholds say.
    if (failed) return 6;
    if (threshold_passed) return 4;
    if (prefail_flag == 3) return 5;
    if (!used) return 2;
    return 3;
}

uint8_t phys_condition(uint8_t status) {
    switch (status) {
    case 6:
        return 4;
    case 4:
    case 5:
        return 3;
    case 1:
    case 2:
        return 1;
    default:
        return 2;
    }
}

uint8_t functest_percent(uint32_t x, uint32_t y, uint32_t t, uint32_t monitored) {
    if (monitored == 0 || t == 0) return 255;
    int64_t p;
    if (y == t) {
        p = 100;
    } else {
        int64_t yy = y > t ? 0 : y;
        // The scale puts the threshold at 80. With y 0 and t 100, x 50 gives 90, x 100 gives 80
        // and x 200 gives 60. The y == t case is split off above because the divisor would be 0.
        p = 100 + ((yy - static_cast<int64_t>(x)) * 640 / (static_cast<int64_t>(t) - yy)) / 32;
    }
    if (p < 1) p = 0;
    if (p > 100) p = 100;
    // Keeps the result on the right side of 80 whatever the rounding or baseline did: above it
    // while x is under the threshold, below it once x is past.
    if (x == t) p = 80;
    else if (x > t && p > 79) p = 79;
    else if (x < t && p < 81) p = 81;
    if (x == 0xFFFF) return 255;
    return static_cast<uint8_t>(p);
}

bool event_requests_rebuild(uint16_t cls, uint16_t subclass, uint16_t detail, uint8_t s1, uint8_t s2) {
    if (cls == 5 && subclass == 0 && detail == 0) return s1 == 2 || s2 == 2 || s2 == 12 || s1 == s2;
    if (cls == 1 || cls == 6) return true;
    return cls == 0 && subclass == 1 && detail == 0;
}
