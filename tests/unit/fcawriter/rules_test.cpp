// The refresh's status and condition rules, each as a table of cases.
#include <gtest/gtest.h>

#include "agents/fca/conditions.h"

namespace {

TEST(FcaRules, BatteryStatus) {
    // present and failed are bit masks with one bit for each of the n batteries.
    struct Case {
        uint16_t n, present, failed;
        // A failed share of 25 % still gives 5 and 33 % gives 4. With none failed, 75 % present is
        // enough for 2, but 50 % gives 3.
        uint8_t want;
    } cases[] = {
        {4, 0xF, 0x0, 2},  // all present, none failed
        {4, 0xF, 0x1, 5},  // one of four failed (25 %)
        {3, 0x7, 0x1, 4},  // one of three failed (33 %)
        {4, 0x3, 0x0, 3},  // two of four present
        {0, 0x0, 0x0, 6},  // no battery
        {4, 0x7, 0x0, 2},  // three of four present is 75 %
        {2, 0x3, 0x3, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(battery_status(c.n, c.present, c.failed), c.want) << c.n << " " << c.present << " " << c.failed;
}

TEST(FcaRules, AcceleratorStatusBadDataErrorCodeAndCondition) {
    // Codes 1, 2 and 4 are the known ones; 0 and 3 fall back to 1. When the first argument is
    // false the code is not looked at.
    EXPECT_EQ(accel_status(true, 1), 3);
    EXPECT_EQ(accel_status(true, 2), 4);
    EXPECT_EQ(accel_status(true, 4), 5);
    EXPECT_EQ(accel_status(true, 0), 1);
    EXPECT_EQ(accel_status(true, 3), 1);
    EXPECT_EQ(accel_status(false, 2), 2);  // byte 8 not 0: data not valid
    // Only bit 0x10 counts: all four lower bits together still give 2.
    EXPECT_EQ(accel_bad_data(0x10), 3);
    EXPECT_EQ(accel_bad_data(0x0F), 2);
    struct Code {
        uint32_t flags;
        uint16_t code;
        // With flags 0 or 0x4 the result is 2 or 12 even though a code is given. Bit 0x2 brings
        // the code into play and is not overruled by 0x4, as 0x6 with code 9 gives 16. Codes
        // outside the table, such as 10 and 999, give 1.
        uint8_t want;
    } codes[] = {{0x0, 5, 2},   {0x2, 0, 3},   {0x4, 5, 12},  {0x6, 9, 16}, {0x2, 16, 8},
                 {0x2, 19, 11}, {0x2, 20, 17}, {0x2, 21, 19}, {0x2, 10, 1}, {0x2, 999, 1}};
    for (const auto& c : codes) EXPECT_EQ(accel_error_code(c.flags, c.code), c.want) << c.code;

    // Degraded is tested before other: status 2 alone gives 1, but together with bad data 3 it
    // gives 3.
    struct Cond {
        uint8_t battery, status, bad_data, want;
    } conds[] = {
        {4, 3, 2, 4}, {2, 5, 2, 4},                              // failed battery or status 5
        {3, 3, 2, 3}, {5, 3, 2, 3}, {2, 3, 3, 3}, {2, 4, 2, 3},  // degraded
        {1, 3, 2, 1}, {2, 1, 2, 1}, {2, 2, 2, 1},                // not valid or unknown: other
        {2, 3, 2, 2}, {6, 3, 2, 2}, {2, 2, 3, 3},                // byte 8 not 0 still degrades on bad data
    };
    for (const auto& c : conds)
        EXPECT_EQ(accel_condition(c.battery, c.status, c.bad_data), c.want)
            << int(c.battery) << " " << int(c.status) << " " << int(c.bad_data);
    // The worse of the two values wins, and 1 ranks lowest, so 2 with 1 stays 2.
    EXPECT_EQ(ctlr_condition(4, 2), 4);
    EXPECT_EQ(ctlr_condition(2, 3), 3);
    EXPECT_EQ(ctlr_condition(1, 1), 1);
    EXPECT_EQ(ctlr_condition(2, 1), 2);
}

TEST(FcaRules, PairsHostsAndRedundancy) {
    EXPECT_EQ(pair_condition(4, 4), 4);
    // One failed half only degrades the pair, in whichever place it stands; it takes both at 4 to
    // give 4.
    EXPECT_EQ(pair_condition(4, 2), 3);
    EXPECT_EQ(pair_condition(2, 4), 3);
    EXPECT_EQ(pair_condition(3, 2), 3);
    EXPECT_EQ(pair_condition(1, 2), 2);
    // Each row is a host status and its condition. Values outside 1 to 6, here 0 and 7, give 2.
    const uint8_t host[][2] = {{3, 4}, {4, 4}, {6, 4}, {5, 3}, {1, 1}, {2, 2}, {0, 2}, {7, 2}};
    for (auto& h : host) EXPECT_EQ(host_condition(h[0]), h[1]) << int(h[0]);
    EXPECT_EQ(redundancy_type(1), 3);
    EXPECT_EQ(redundancy_type(2), 4);
    EXPECT_EQ(redundancy_type(0), 2);
    EXPECT_EQ(redundancy_error(0), 2);
    // Raw codes are shifted up by two, so 0 becomes 2 and 10 becomes 12; the first code past the
    // range gives 1. log_status below follows the same pattern up to 12.
    EXPECT_EQ(redundancy_error(10), 12);
    EXPECT_EQ(redundancy_error(11), 1);
}

TEST(FcaRules, LogicalDriveStatusRebuildAndCondition) {
    EXPECT_EQ(log_status(0), 2);
    EXPECT_EQ(log_status(12), 14);
    EXPECT_EQ(log_status(13), 1);
    // The whole depends on the status: 7 measures against rebuild and 12 against blocks. So 250
    // left of 1000 is 75 % done, and 10 left of 40 is also 75 %. Any other status, or a whole of
    // 0, gives 255 for no value.
    struct Pct {
        uint8_t status;
        uint32_t left, rebuild, blocks;
        uint8_t want;
    } pcts[] = {
        {7, 250, 1000, 0, 75}, {7, 0, 1000, 0, 100},
        {7, 5, 0, 1000, 255},  // no rebuild blocks
        {12, 10, 0, 40, 75},   {2, 10, 100, 100, 255},
        {7, 3000, 1000, 0, 0},  // more left than the whole: clamped, not wrapped
        {7, 333, 1000, 0, 66},  // truncated toward zero
    };
    for (const auto& p : pcts)
        EXPECT_EQ(percent_rebuild(p.status, p.left, p.rebuild, p.blocks), p.want) << int(p.status) << " " << p.left;
    // The drive's own status decides first. With status 2, a worst value of 3 or 4 gives no more
    // than 3, so a failed member degrades the logical drive without failing it. Status 1 takes 2
    // when worst is 2.
    struct Cond {
        uint8_t status, worst, want;
    } conds[] = {{3, 1, 4},  {4, 1, 4}, {8, 1, 4}, {9, 1, 4}, {11, 1, 4}, {5, 1, 3}, {7, 1, 3},
                 {14, 1, 3}, {2, 3, 3}, {2, 4, 3}, {1, 1, 1}, {1, 2, 2},  {2, 1, 2}, {2, 2, 2}};
    for (const auto& c : conds) EXPECT_EQ(log_condition(c.status, c.worst), c.want) << int(c.status);
}

TEST(FcaRules, SparesAndPhysicalDrives) {
    EXPECT_EQ(spare_condition(3), 4);
    EXPECT_EQ(spare_condition(1), 1);
    EXPECT_EQ(spare_condition(4), 2);
    EXPECT_EQ(spare_condition(5), 2);
    // With the first argument false the flag bits are ignored. Otherwise 0x20 must be set before
    // 0x10 means anything.
    EXPECT_EQ(threshold_flag(false, 0x30), 3);
    EXPECT_EQ(threshold_flag(true, 0x10), 3);  // not monitored
    EXPECT_EQ(threshold_flag(true, 0x20), 1);
    EXPECT_EQ(threshold_flag(true, 0x30), 2);  // threshold passed
    // The first argument outranks the second, and the second outranks the rest: all set gives 6,
    // and without the first it is 4. Only then do the last two count, where 3 with true gives 5
    // but 1 with true gives 3.
    EXPECT_EQ(phys_status(true, true, 3, true), 6);
    EXPECT_EQ(phys_status(false, true, 3, true), 4);
    EXPECT_EQ(phys_status(false, false, 3, true), 5);
    EXPECT_EQ(phys_status(false, false, 2, false), 2);
    EXPECT_EQ(phys_status(false, false, 1, true), 3);
    const uint8_t cond[][2] = {{6, 4}, {4, 3}, {5, 3}, {1, 1}, {2, 1}, {3, 2}};
    for (auto& c : cond) EXPECT_EQ(phys_condition(c[0]), c[1]) << int(c[0]);
}

TEST(FcaRules, FunctionalTestPercentages) {
    // The result is 100 + ((y - x) * 640 / (t - y)) / 32 in whole numbers, held between 0 and 100.
    // For x 20, y 10, t 30 that is -10 * 640 / 20 = -320, then -10, so 90. In the first row y
    // becomes 0: -40 * 640 / 30 = -853, then -26, so 74.
    struct Case {
        uint32_t x, y, t, monitored;
        // At x = t the formula gives 80 for any y below t, and the row with y also at t keeps that
        // 80 instead of the 100 for y = t. 255 stands for no value.
        uint8_t want;
    } cases[] = {
        {40, 50, 30, 1, 74},                             // y above t counts as 0: 100 + (-853)/32
        {40, 50, 30, 0, 255},                            // not monitored
        {40, 50, 0, 1, 255},                             // no threshold
        {30, 30, 30, 1, 80},                             // x at the threshold
        {10, 30, 30, 1, 100},                            // y = t gives 100
        {20, 10, 30, 1, 90},      {10, 20, 30, 1, 100},  // 100 + (10*640/10)/32 = 120 -> 100
        {0xFFFF, 10, 30, 1, 255},                        // no value
        {200, 0, 30, 1, 0},                              // far below: 0, and x above t keeps it
    };
    for (const auto& c : cases)
        EXPECT_EQ(functest_percent(c.x, c.y, c.t, c.monitored), c.want) << c.x << " " << c.y << " " << c.t;
}

TEST(FcaRules, EventsThatAskForARebuild) {
    // s1 and s2 matter only for class 5, subclass 0, and there as a pair: 4 as s2 asks for a
    // rebuild when s1 is 4 but not when it is 3. Class 1 asks for one even with subclass 7 and
    // detail 9, while class 0 needs subclass 1 with detail 0.
    struct Case {
        uint16_t cls, sub, detail;
        uint8_t s1, s2;
        bool want;
    } cases[] = {
        {5, 0, 0, 2, 3, true},  {5, 0, 0, 3, 2, true},  {5, 0, 0, 3, 12, true}, {5, 0, 0, 4, 4, true},
        {5, 0, 0, 3, 4, false}, {5, 1, 0, 2, 2, false}, {1, 7, 9, 0, 0, true},  {6, 0, 0, 0, 0, true},
        {0, 1, 0, 0, 0, true},  {0, 1, 1, 0, 0, false}, {2, 0, 0, 0, 0, false}, {0, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(event_requests_rebuild(c.cls, c.sub, c.detail, c.s1, c.s2), c.want) << c.cls << "." << c.sub;
}

}  // namespace
