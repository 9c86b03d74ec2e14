// Decoding of the drive-side replies and the value tables of the logical-drive, spare,
// physical-drive and threshold objects: pure functions over the reply bytes.
#pragma once

#include <cstdint>
#include <span>

// ---- Logical drives (12h status, 50h configuration) ----

// nvxDaLogDrvStatus and its text from the 12h unit status.
int logdrv_status_of(uint8_t unit_status, const char** text);
// nvxDaLogDrvFaultTol from the configuration's fault-tolerance mode.
int logdrv_fault_tol(uint16_t mode);
// nvxDaLogDrvCondition from Status; degraded is whether a drive of the logical drive is
// marked failed or past a threshold (it only matters for Status 2).
int logdrv_condition(int status, bool degraded);
// 100 - blocks left x 100 / total, in 64 bits; -1 when the total is 0 (identification left
// it unknown) so no division by zero.
int32_t rebuild_percent(uint32_t blocks_left, uint32_t total);
// Size in megabytes from the configuration's geometry.
uint32_t logdrv_size_mb(std::span<const uint8_t> cfg);
// 12h fields.
inline constexpr size_t LDS_UNIT_STATUS = 0, LDS_FAILED = 1, LDS_BLOCKS_LEFT = 421, LDS_SPARE_STATUS = 498,
                        LDS_REPLACED = 499, LDS_FAILED_PER_BUS = 539;
struct logdrv_status_rec {
    uint8_t unit_status;
    uint32_t failed;  // one bit per drive number
    uint32_t blocks_left;
    uint8_t spare_status;
    uint8_t replaced[32];  // by the spare's drive number
    uint16_t failed_per_bus[8];
};
logdrv_status_rec decode_logdrv_status(std::span<const uint8_t> s12);
// 50h fields; the maps per bus are 8 words, one a bus.
inline constexpr size_t CFG_INTERFACE = 4, CFG_FAULT_TOL = 12, CFG_CYLINDERS = 30, CFG_HEADS = 32, CFG_SECTORS = 44,
                        CFG_DRIVE_MAP = 46, CFG_STRIPE_BLOCKS = 50, CFG_SPARE_MAP = 52, CFG_BLOCK_TOTAL = 78,
                        CFG_DRIVE_MAP_PER_BUS = 98, CFG_SPARE_MAP_PER_BUS = 114;
// 10h fields.
inline constexpr size_t IDL_BLOCK_SIZE = 0, IDL_BLOCKS = 2;

// ---- Spares ----

// A spare status map record's status, as spare_usage keeps it: 0x11 and 0x13 building,
// 0x15 active.
int spare_usage_of(std::span<const uint8_t> statuses);
// nvxDaSpareStatus and its text: 3 failed, else by the usage.
int spare_status(bool failed, int usage, const char** text);

// ---- Physical drives (15h, A0h, A3h, A4h) ----

// 15h fields, and the bits of the monitoring byte.
inline constexpr size_t PD_BLOCK_SIZE = 2, PD_BLOCKS = 4, PD_MODEL = 12, PD_WIDTH_SPEED = 103, PD_MONITORING = 104,
                        PD_SPEED_FLAGS = 106;
inline constexpr size_t PD_MODEL_LEN = 39;
inline constexpr uint8_t PD_MONITORED = 0x01, PD_SMART_TRIPPED = 0x02;
// A3h: one byte per drive number; this bit is set when a monitored threshold of the drive is passed.
inline constexpr uint8_t THRESH_PASSED = 0x01;
bool threshold_passed(std::span<const uint8_t> a3, int drive);

// The two A0h block values and the drive command block for drive address a.
constexpr uint32_t drive_block(uint8_t a) { return static_cast<uint32_t>(a) << 24; }
constexpr uint32_t monitor_block1(uint8_t a) { return drive_block(a) | 0x200; }
constexpr uint32_t monitor_block2(uint8_t a) { return drive_block(a) | 0x10200; }

// One counter of the first monitor block: its attribute number in the physical-drive
// object, offset and width (16-bit fields of 0xFFFF read as -1).
struct monitor_counter {
    int attr;
    uint16_t offset;
    uint8_t width;
};
std::span<const monitor_counter> monitor_counters();
uint32_t monitor_counter_value(std::span<const uint8_t> block1, const monitor_counter& c);
// The serial number (first block) and firmware revision (second block); RefHours: the 32-bit
// word at 68, in minutes.
inline constexpr uint16_t MON_SERIAL = 0, MON_SERIAL_LEN = 39, MON_FW_REV = 20, MON_REF_HOURS = 68, MON_SPINUP = 132;
inline constexpr uint16_t MON_FUNCT_TEST[3] = {136, 138, 140};
// A control word's bits: the item is monitored; its threshold is violated.
inline constexpr uint16_t CTL_MONITORED = 0x2000, CTL_VIOLATED = 0x1000;
// The seek-error items: either control word (the counters' offsets) makes both thresholds
// published, from their 32-bit fields in the thresholds data.
inline constexpr uint16_t CTL_HSEEK_ERRS = 120, CTL_SEEK_ERRS = 124, THR_HSEEK_ERRS = 34, THR_SEEK_ERRS = 30;

// The monitor data of one drive, by the physical-drive object's attribute number: the
// counters, RefHours, SpinupTime and the three functional tests (the last also as ft[]).
struct monitor_values {
    uint32_t attr[57];
    bool has[57];
    int32_t ft[3];
    char serial[40];
    char fw_rev[5];
};
monitor_values decode_monitor(std::span<const uint8_t> block1, std::span<const uint8_t> block2,
                              std::span<const uint8_t> controls);

// Functional-test percentage: -1 when the item is not monitored or v is 0; 100 when x is 0;
// else 100 + 20 (v - x) / (80 - v) truncated and held to 80..100. v = 80 gives 80.
int32_t funct_test(uint16_t control, uint16_t v, uint16_t x);
// nvxDaPhyDrvCurrentWidth and nvxDaPhyDrvCurrentSpeed from the 15h data.
int phys_current_width(std::span<const uint8_t> id);
int phys_current_speed(std::span<const uint8_t> id);
// Size in megabytes from the 15h data.
uint32_t phys_size_mb(std::span<const uint8_t> id);

// ---- Thresholds (A2h thresholds, A4h controls) ----

struct threshold_values {
    uint32_t thr[36];  // by the threshold object's attribute number (0 and 1 left to the caller)
    uint8_t violated[5];  // used reallocations, spin-up time, functional tests 1-3: 2 or 1
};
// Fills every threshold attribute from 2 on. keep holds the object's current values: an item
// without a threshold field keeps its value while it is monitored.
threshold_values decode_thresholds(std::span<const uint8_t> thresholds, std::span<const uint8_t> controls,
                                   const uint32_t* keep);
