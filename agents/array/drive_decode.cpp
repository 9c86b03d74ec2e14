/*
 * Translates the raw bytes of drive replies into the numbers, texts and records that the drive
 * objects publish. Nothing here keeps state: each function works from its arguments and constant
 * tables. Fields are picked out by the offsets in the header, and the tables tie an offset to an
 * attribute number, so decode_monitor and decode_thresholds return arrays indexed by attribute.
 * Those numbers have to agree with the row order of the tables in families.cpp.
 */
#include "agents/array/drive_decode.h"

#include <cmath>

#include "agents/array/reply.h"
#include "common/bytes.h"

int logdrv_status_of(uint8_t u, const char** text) {
    static const char* const TEXTS[] = {"OK.", "Failed.", "Unconfigured.", "Recovering.", "Ready for rebuilt.",
                                        "Rebuilding.", "Wrong drive.", "Bad connect.", "Overheating.", "Shutdown.",
                                        "Expanding.", "NotAvailable.", "QueuedForExpansion."};
    // The bound matches the 13 texts. Known statuses are shifted up by 2, which keeps 1 free for
    // unknown: 5 gives 7 and "Rebuilding.", 13 gives 1.
    if (u <= 12) {
        *text = TEXTS[u];
        return u + 2;
    }
    *text = "Unknown status.";
    return 1;
}

// Mode 4 has no case of its own and gives 1, like any other unlisted mode.
int logdrv_fault_tol(uint16_t m) {
    switch (m) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 3;
    case 3: return 5;
    case 5: return 7;
    default: return 1;
    }
}

// Takes the shifted status from logdrv_status_of, not the raw byte: raw 1, "Failed.", arrives as 3
// and gives 4, and raw 5, "Rebuilding.", arrives as 7 and gives 3.
int logdrv_condition(int s, bool degraded) {
    switch (s) {
    case 3: case 4: case 8: case 9: case 11: return 4;
    case 5: case 6: case 7: case 10: case 12: case 13: case 14: return 3;
    case 2: return degraded ? 3 : 2;
    default: return 1;
    }
}

int32_t rebuild_percent(uint32_t left, uint32_t total) {
    if (total == 0) return -1;
    // The product is taken in 64 bits because left times 100 passes 32 bits from about 43 million
    // blocks. With 250 of 1000 left the result is 75. The quotient is cut off, so 1 of 1000 left
    // already reads as 100.
    const int64_t p = 100 - static_cast<int64_t>(static_cast<uint64_t>(left) * 100 / total);
    return static_cast<int32_t>(p);
}

uint32_t logdrv_size_mb(std::span<const uint8_t> cfg) {
    // Cylinders times heads times sectors, with 2048 sectors of 512 bytes to the megabyte: 1024 x
    // 255 x 32 gives 4080.
    return static_cast<uint32_t>(static_cast<uint64_t>(le16(cfg, CFG_CYLINDERS)) * le8(cfg, CFG_HEADS) *
                                 le8(cfg, CFG_SECTORS) / 2048);
}

// The wider fields start at odd offsets (1, 421, 539), so they are read one by one and not by
// laying a struct over the reply.
logdrv_status_rec decode_logdrv_status(std::span<const uint8_t> s) {
    logdrv_status_rec r{};
    r.unit_status = le8(s, LDS_UNIT_STATUS);
    r.failed = le32(s, LDS_FAILED);
    r.blocks_left = le32(s, LDS_BLOCKS_LEFT);
    r.spare_status = le8(s, LDS_SPARE_STATUS);
    for (size_t i = 0; i < 32; ++i) r.replaced[i] = le8(s, LDS_REPLACED + i);
    for (size_t b = 0; b < 8; ++b) r.failed_per_bus[b] = le16(s, LDS_FAILED_PER_BUS + 2 * b);
    return r;
}

int spare_usage_of(std::span<const uint8_t> statuses) {
    bool active = false;
    // Building wins over active whatever the order: 0x15 is only noted and the search goes on, so
    // {0x15, 0x11} gives 5. An empty list gives 4.
    for (uint8_t s : statuses) {
        if (s == 0x11 || s == 0x13) return 5;
        if (s == 0x15) active = true;
    }
    return active ? 6 : 4;
}

int spare_status(bool failed, int usage, const char** text) {
    // Failure is tested first, so it hides any usage. The usage values are those spare_usage_of
    // returns.
    if (failed) { *text = "Failed."; return 3; }
    if (usage == 5) { *text = "Building."; return 5; }
    if (usage == 6) { *text = "Active."; return 6; }
    *text = "Inactive.";
    return 4;
}

bool threshold_passed(std::span<const uint8_t> a3, int drive) {
    // The sign is tested before the cast, which would turn a negative drive number into a huge
    // offset.
    return drive >= 0 && (le8(a3, static_cast<size_t>(drive)) & THRESH_PASSED);
}

namespace {
// Attribute numbers of the physical-drive object: the counters, and the values decode_monitor
// works out.
constexpr int PHYS_REF_HOURS = 8, PHYS_SPINUP_TIME = 21, PHYS_FUNCT_TEST1 = 22;
// Each entry is attribute, offset, width. The attribute is a row of PHYS_ROWS and must stay below
// 57, the size of the arrays in monitor_values: {6, 142, 4} fills nvxDaPhyDrvFactReallocs.
constexpr monitor_counter COUNTERS[] = {
    {6, 142, 4},  {7, 146, 4},  {9, 76, 4},   {10, 72, 4},  {11, 100, 4}, {12, 96, 4},  {13, 116, 4},
    {14, 112, 4}, {15, 80, 4},  {16, 84, 4},  {17, 104, 4}, {18, 108, 4}, {19, 124, 4}, {20, 120, 4},
    {25, 150, 2}, {26, 152, 2}, {27, 156, 2}, {28, 158, 2}, {29, 160, 2}, {30, 162, 2}, {31, 164, 2},
    {32, 166, 4}, {33, 170, 4}, {46, 174, 4}, {45, 178, 4}, {37, 182, 4}, {38, 198, 2}, {39, 200, 2},
    {40, 202, 2}, {41, 204, 2}, {42, 206, 2},
};
}  // namespace

std::span<const monitor_counter> monitor_counters() { return COUNTERS; }

uint32_t monitor_counter_value(std::span<const uint8_t> b, const monitor_counter& c) {
    if (c.width == 2) {
        const uint16_t w = le16(b, c.offset);
        // A 16-bit field of all ones is widened to 32 bits of ones, so both widths show the same
        // missing value; otherwise it would read as 65535.
        return w == 0xFFFF ? 0xFFFFFFFFu : w;
    }
    return le32(b, c.offset);
}

monitor_values decode_monitor(std::span<const uint8_t> b1, std::span<const uint8_t> b2,
                              std::span<const uint8_t> ctl) {
    monitor_values m{};
    for (const auto& c : COUNTERS) {
        m.attr[c.attr] = monitor_counter_value(b1, c);
        m.has[c.attr] = true;
    }
    // The drive counts minutes and the attribute holds hours: 130 gives 2.
    m.attr[PHYS_REF_HOURS] = le32(b1, MON_REF_HOURS) / 60;
    m.has[PHYS_REF_HOURS] = true;
    const uint16_t spin = le16(b2, MON_SPINUP);
    m.attr[PHYS_SPINUP_TIME] = spin == 0xFFFF ? 0xFFFFFFFFu : spin;
    m.has[PHYS_SPINUP_TIME] = true;
    for (int i = 0; i < 3; ++i) {
        // The same offset is used in all three blocks: the control word, v from the first monitor
        // block and x from the second.
        m.ft[i] = funct_test(le16(ctl, MON_FUNCT_TEST[i]), le16(b1, MON_FUNCT_TEST[i]), le16(b2, MON_FUNCT_TEST[i]));
        m.attr[PHYS_FUNCT_TEST1 + i] = static_cast<uint32_t>(m.ft[i]);
        m.has[PHYS_FUNCT_TEST1 + i] = true;
    }
    // m starts zeroed and both texts are one byte longer than what is copied, so they end in a
    // zero.
    for (size_t i = 0; i < MON_SERIAL_LEN; ++i) m.serial[i] = static_cast<char>(le8(b1, MON_SERIAL + i));
    for (size_t i = 0; i < 4; ++i) m.fw_rev[i] = static_cast<char>(le8(b2, MON_FW_REV + i));
    return m;
}

int32_t funct_test(uint16_t control, uint16_t v, uint16_t x) {
    if (!(control & CTL_MONITORED) || v == 0) return -1;
    if (x == 0) return 100;
    // Must come before the division below, whose divisor is zero at 80.
    if (v == 80) return 80;
    // For v = 100 and x = 90 this is 100 + 200 / -20 = 90. For v = 60 and x = 50 it is 110, held
    // to 100 below.
    double r = std::trunc(100.0 + 20.0 * (static_cast<double>(v) - x) / (80.0 - v));
    if (!(r >= 80.0)) r = 80.0;  // also catches a NaN
    if (r > 100.0) r = 100.0;
    return static_cast<int32_t>(r);
}

int phys_current_width(std::span<const uint8_t> id) { return (le8(id, PD_WIDTH_SPEED) & 0x04) ? 3 : 2; }

int phys_current_speed(std::span<const uint8_t> id) {
    const uint8_t b = le8(id, PD_WIDTH_SPEED);
    // The tests run in order of priority. The flag wins over the other byte, a clear 0x08 gives 2
    // whatever the high bits say, and 0x80 is looked at before 0x40, so 0xC8 gives 5 and 0x48
    // gives 4.
    if (le8(id, PD_SPEED_FLAGS) & 1) return 6;
    if (!(b & 0x08)) return 2;
    if (b & 0x80) return 5;
    if (b & 0x40) return 4;
    return 3;
}

uint32_t phys_size_mb(std::span<const uint8_t> id) {
    // Dividing by 128 and then by 8192 makes one megabyte, 1048576 bytes. With 512-byte blocks,
    // 2097152 of them give 4 x 2097152 / 8192 = 1024. The 64-bit product keeps large drives from
    // wrapping.
    return static_cast<uint32_t>(static_cast<uint64_t>(le16(id, PD_BLOCK_SIZE) / 128) * le32(id, PD_BLOCKS) / 8192);
}

namespace {
// attr is a row of THRESHOLD_ROWS, control an offset into the control data and field an offset
// into the thresholds data. minutes marks a value to be turned into hours.
struct threshold_row {
    int attr;
    uint16_t control;
    uint16_t field;  // 0: no threshold field
    uint8_t width;
    bool minutes;
};
// Threshold object attribute numbers; HSeekErrs (8) and SeekErrs (9) are handled apart.
constexpr int THR_ATTR_HSEEK_ERRS = 8, THR_ATTR_SEEK_ERRS = 9;
// The control offsets equal those of the matching counters in the monitor block: row 14 uses 150,
// as attribute 25 does in COUNTERS.
constexpr threshold_row THRESHOLDS[] = {
    {3, 68, 2, 4, true},    {4, 80, 6, 4, false},   {5, 84, 10, 4, false},  {6, 104, 22, 4, false},
    {7, 108, 26, 4, false}, {14, 150, 56, 2, false}, {15, 152, 58, 2, false}, {16, 156, 62, 2, false},
    {17, 158, 64, 2, false}, {18, 160, 66, 2, false}, {19, 162, 68, 2, false}, {20, 164, 70, 2, false},
    {21, 166, 72, 4, false}, {22, 170, 76, 4, false}, {35, 174, 80, 4, false}, {34, 178, 84, 4, false},
    {23, 182, 88, 4, false}, {24, 198, 96, 2, false}, {25, 200, 98, 2, false}, {26, 202, 100, 2, false},
    {27, 204, 102, 2, false}, {28, 206, 104, 2, false},
};
// The five items without a field: threshold attribute, violation attribute, control word.
struct violation_row {
    int thr_attr, vi_attr;
    uint16_t control;
};
// The order fixes the index in threshold_values::violated, so entries cannot be swapped freely.
constexpr violation_row VIOLATIONS[5] = {{2, 29, 146}, {10, 30, 132}, {11, 31, 136}, {12, 32, 138}, {13, 33, 140}};
}  // namespace

threshold_values decode_thresholds(std::span<const uint8_t> t, std::span<const uint8_t> c, const uint32_t* keep) {
    threshold_values v{};
    // keep, when given, must point to 36 values. Without it the kept items start at 0.
    for (int i = 0; i < 36; ++i) v.thr[i] = keep ? keep[i] : 0;
    for (const auto& row : THRESHOLDS) {
        if (!(le16(c, row.control) & CTL_MONITORED)) {
            v.thr[row.attr] = 0xFFFFFFFFu;
            continue;
        }
        uint32_t x = row.width == 2 ? le16(t, row.field) : le32(t, row.field);
        v.thr[row.attr] = row.minutes ? x / 60 : x;
    }
    // Both seek-error words must be unmonitored for the pair to be blanked; one monitored word is
    // enough to publish both thresholds.
    if (!(le16(c, CTL_HSEEK_ERRS) & CTL_MONITORED) && !(le16(c, CTL_SEEK_ERRS) & CTL_MONITORED)) {
        v.thr[THR_ATTR_HSEEK_ERRS] = v.thr[THR_ATTR_SEEK_ERRS] = 0xFFFFFFFFu;
    } else {
        v.thr[THR_ATTR_HSEEK_ERRS] = le32(t, THR_HSEEK_ERRS);
        v.thr[THR_ATTR_SEEK_ERRS] = le32(t, THR_SEEK_ERRS);
    }
    for (int i = 0; i < 5; ++i) {
        const uint16_t w = le16(c, VIOLATIONS[i].control);
        if (!(w & CTL_MONITORED)) {
            // A monitored item is left at its kept value, since the thresholds data has no field
            // for it. An unmonitored one is blanked and counts as not violated.
            v.thr[VIOLATIONS[i].thr_attr] = 0xFFFFFFFFu;
            v.violated[i] = 1;
        } else {
            v.violated[i] = (w & CTL_VIOLATED) ? 2 : 1;
        }
        v.thr[VIOLATIONS[i].vi_attr] = v.violated[i];
    }
    return v;
}
