// The pollers' decoders against hand-made replies: model and redundancy tables, accelerator
// and battery cases, storage-box bits, logical-drive and spare tables, the monitor counters,
// the functional-test formula, threshold rules and the LOG SENSE walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/array/arxcmd.h"
#include "agents/array/ctlr_decode.h"
#include "agents/array/drive_decode.h"
#include "agents/array/tape_decode.h"

namespace {

// Builds a fake reply: a zero-filled buffer whose setters return the object, so that fields can be
// chained in one expression. u16 and u32 store through u8, and u8 uses at(), so an offset past the
// end throws instead of writing outside the buffer. text() checks its first offset alone and
// copies no NUL, so the string has to fit as given.
struct bytes {
    std::vector<uint8_t> b;
    explicit bytes(size_t n) : b(n, 0) {}
    bytes& u8(size_t off, uint8_t v) { b.at(off) = v; return *this; }
    bytes& u16(size_t off, uint16_t v) { u8(off, v & 0xFF); return u8(off + 1, v >> 8); }
    // Low half first, so the bytes come out little-endian: 0x12345678 at offset 32 is stored as 78
    // 56 34 12. be16 is the opposite order, for the tape log pages.
    bytes& u32(size_t off, uint32_t v) { u16(off, v & 0xFFFF); return u16(off + 2, v >> 16); }
    bytes& be16(size_t off, uint16_t v) { u8(off, v >> 8); return u8(off + 1, v & 0xFF); }
    bytes& text(size_t off, const char* s) { std::memcpy(&b.at(off), s, std::strlen(s)); return *this; }
    // The view does not own the bytes. Called on a temporary builder it lasts until the end of the
    // full expression, so the decoder has to finish with it inside that one call.
    std::span<const uint8_t> span() const { return b; }
};

constexpr uint16_t V = MAKER_PCI_VENDOR;

struct board { uint16_t vendor, model; };
constexpr board mb(uint16_t model) { return {V, model}; }

// ---- Controller ----

TEST(ArrayCtlrDecode, BoardIdsGiveModelAndInterface) {
    // id40 and prod0 are further inputs that can change the model for the same pair of ids; model
    // and intr are the expected results.
    struct row { board b; uint8_t id40; char prod0; int model; int intr; };
    // Order within the pair matters. With the maker as vendor, 0x4030 is model 7, or 11 when id40
    // is 'C'. With the two swapped it is model 6, id40 has no effect, and a 'C' in prod0 gives 11.
    // Ids outside the table give model 1.
    const row rows[] = {
        {mb(0x4001), 0, 0, 2, 2},   {mb(0x4002), 0, 0, 4, 2},
        {mb(0x4010), 0, 0, 3, 5},   {mb(0x4020), 0, 0, 5, 5},
        {mb(0x4030), 0, 0, 7, 5},   {mb(0x4030), 'C', 0, 11, 5},
        {mb(0xAE10), 'C', 0, 11, 5}, {board{0x4030, V}, 0, 0, 6, 5},
        {board{0x4030, V}, 'C', 0, 6, 5}, {board{0x4030, V}, 0, 'C', 11, 5},
        {mb(0x4031), 0, 0, 8, 5},   {mb(0x4032), 0, 0, 10, 5},
        {mb(0x4033), 0, 0, 9, 5},   {mb(0x4034), 0, 0, 12, 5},
        {mb(0x4040), 0, 0, 15, 5},  {mb(0x4048), 0, 0, 18, 5},
        {mb(0x4050), 0, 0, 14, 5},  {mb(0x4051), 0, 0, 13, 5},
        {mb(0x4058), 0, 0, 16, 5},  {mb(0x4070), 0, 0, 17, 5},
        {mb(0x4080), 0, 0, 19, 5},  {mb(0x4082), 0, 0, 20, 5},
        {mb(0x9999), 0, 0, 1, 2},   {board{0x1011, 0x0046}, 0, 0, 1, 2},
    };
    for (const auto& r : rows) {
        // Starts at the value expected for ids outside the table, so rows with 5 prove that the
        // function writes intr, while rows with 2 also pass if it leaves it alone.
        int intr = 2;
        EXPECT_EQ(ctlr_model(r.b.vendor, r.b.model, r.id40, r.prod0, &intr), r.model) << std::hex << r.b.model;
        EXPECT_EQ(intr, r.intr) << std::hex << r.b.model;
    }
    EXPECT_TRUE(board_has_ctlr_serial(V, 0x4030));
    EXPECT_FALSE(board_has_accel_serial(V, 0x4030));
    EXPECT_FALSE(board_has_ctlr_serial(0x4030, V));
}

TEST(ArrayCtlrDecode, RedundancyTables) {
    EXPECT_EQ(redundancy_type(1), 4);
    EXPECT_EQ(redundancy_type(2), 5);
    EXPECT_EQ(redundancy_type(0), 2);
    EXPECT_EQ(redundancy_type(-1), 2);
    EXPECT_EQ(redundancy_type(7), 1);
    // A 9 in status or cond means the output must stay untouched, since both are preset to 9
    // before the call. Reason 0 sets status alone, reason 3 sets both to 4, and the other rows set
    // neither.
    struct row { int reason; int err; int status; int cond; };
    const row rows[] = {{0, 2, 2, 9}, {1, 3, 9, 9}, {2, 4, 9, 9}, {3, 5, 4, 4}, {4, 6, 9, 9},
                        {8, 10, 9, 9}, {9, 1, 9, 9}, {-1, 1, 9, 9}};
    for (const auto& r : rows) {
        int status = 9, cond = 9;
        EXPECT_EQ(redundancy_error(r.reason, 4, &status, &cond), r.err) << r.reason;
        EXPECT_EQ(status, r.status) << r.reason;
        EXPECT_EQ(cond, r.cond) << r.reason;
    }
    int s = 9, c = 9;
    // The second argument matters too: reason 3 gives 5 with a 4 there, as in the table, but 3
    // with a 2.
    EXPECT_EQ(redundancy_error(3, 2, &s, &c), 3);
    EXPECT_STREQ(board_status_text(4), "having cable problem");
    EXPECT_STREQ(board_status_text(1), "unknown");
    // For a first argument of 17 the low bits of the second pick the state, from 3 with none set
    // to 7 with 0x07. Bit 0x40 of the third turns that 7 into 6. A first argument of 15 gives 2.
    EXPECT_EQ(access_module_status(17, 0x00, 0), 3);
    EXPECT_EQ(access_module_status(17, 0x01, 0), 4);
    EXPECT_EQ(access_module_status(17, 0x05, 0), 5);
    EXPECT_EQ(access_module_status(17, 0x07, 0), 7);
    EXPECT_EQ(access_module_status(17, 0x07, 0x40), 6);
    EXPECT_EQ(access_module_status(15, 0x00, 0), 2);
    EXPECT_EQ(daughter_board_type(17, 2), 5);
    EXPECT_EQ(daughter_board_type(17, 3), 1);
    EXPECT_EQ(daughter_board_type(16, 0), 2);
}

// ---- Accelerator ----

TEST(ArrayAccelDecode, StatusFlagsAndTexts) {
    // flags goes to offset 32 and b8 to offset 8, which matters when the low three flag bits are
    // clear: status is 2 either way, and the text tells the cases apart. Bit 0x8 sets bad_data to
    // 3 apart from the status, so 0x9 is still "Enabled.", but 0x8 alone is "Unknown Status." even
    // with b8 at 1.
    struct row { uint32_t flags; uint8_t b8; int status; const char* text; int bad; };
    const row rows[] = {
        {0x1, 0, 3, "Enabled.", 2},          {0x2, 0, 4, "Temporarily disabled.", 2},
        {0x4, 0, 5, "Permanently Disabled.", 2}, {0x0, 1, 2, "Disabled.", 2},
        {0x0, 0, 2, "Unknown Status.", 2},   {0x8, 1, 2, "Unknown Status.", 3},
        {0x9, 0, 3, "Enabled.", 3},
    };
    for (const auto& r : rows) {
        auto v = decode_accel(bytes(512).u32(32, r.flags).u8(8, r.b8).span());
        EXPECT_EQ(v.status, r.status) << r.flags;
        EXPECT_STREQ(v.status_text, r.text) << r.flags;
        EXPECT_EQ(v.bad_data, r.bad) << r.flags;
    }
}

// The code at offset 36 is looked up while flag 0x2 is set, and a code outside the table, such as
// 6, gives 1. With flag 0x1 the code 5 is ignored and the answer is 2, not 12.
TEST(ArrayAccelDecode, ErrorCodeOnlyWhenDisabled) {
    struct row { uint16_t code; int err; };
    const row rows[] = {{0, 3}, {1, 4}, {4, 7}, {5, 12}, {0x10, 8}, {0x13, 11}, {6, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(decode_accel(bytes(512).u32(32, 2).u16(36, r.code).span()).err_code, r.err) << r.code;
    EXPECT_EQ(decode_accel(bytes(512).u32(32, 1).u16(36, 5).span()).err_code, 2);
}

TEST(ArrayAccelDecode, BatteryCases) {
    struct row { uint16_t n, a, b; int battery; const char* text; };
    // A count of 0 gives "NotPresent" whatever the two maps hold. With four batteries and b at 1,
    // the map a decides: 0x0 and 0x3 are still recharging, 0x7 is degraded. In the last row b is
    // 0x10, which counts as an empty map.
    const row rows[] = {
        {0, 0xF, 0xF, 6, "NotPresent"}, {4, 0x0, 0x3, 4, "Failed."},  {4, 0x0, 0x1, 3, "Recharging."},
        {4, 0x7, 0x1, 5, "Degraded."},  {4, 0x3, 0x1, 3, "Recharging."}, {4, 0xF, 0x0, 2, "OK."},
        {2, 0x0, 0x10, 2, "OK."},  // bits above 3 do not count
    };
    for (const auto& r : rows) {
        // Starts as null so that a case which sets no text fails the string comparison instead of
        // passing on the text of the row before.
        const char* text = nullptr;
        EXPECT_EQ(accel_battery(r.n, r.a, r.b, &text), r.battery) << r.n << " " << r.a << " " << r.b;
        EXPECT_STREQ(text, r.text);
    }
}

TEST(ArrayAccelDecode, ConditionAndMemory) {
    // Read with the status, battery and bad-data codes of the tests above. Status 2 gives 1 before
    // a failed battery is even considered. Otherwise a failed battery or a permanent disable gives
    // 4; recharging, bad data or a temporary disable gives 3; and with none of these it is 2.
    EXPECT_EQ(accel_condition(2, 4, 3), 1);
    EXPECT_EQ(accel_condition(3, 4, 2), 4);
    EXPECT_EQ(accel_condition(5, 2, 2), 4);
    EXPECT_EQ(accel_condition(3, 3, 2), 3);
    EXPECT_EQ(accel_condition(3, 2, 3), 3);
    EXPECT_EQ(accel_condition(4, 2, 2), 3);
    EXPECT_EQ(accel_condition(3, 2, 2), 2);
    // The second argument is a power of two: 4 << 10 is 4096. Zero leaves the size as it is, and 3
    // gives 0 instead of 4 << 3.
    EXPECT_EQ(accel_memory(4, 10), 4096u);
    EXPECT_EQ(accel_memory(4, 0), 4u);
    EXPECT_EQ(accel_memory(4, 3), 0u);
    // The unit at offset 217 scales all three sizes: the words 2, 4 and 8 at offsets 4, 6 and 38
    // become 2048, 4096 and 8192.
    auto v = decode_accel(bytes(512).u16(4, 2).u16(6, 4).u16(38, 8).u8(217, 10).u16(44, 7).u16(46, 9).span());
    EXPECT_EQ(v.memory, 4096u);
    EXPECT_EQ(v.read_memory, 2048u);
    EXPECT_EQ(v.total_memory, 8192u);
    EXPECT_EQ(v.read_errs, 7u);
    EXPECT_EQ(v.write_errs, 9u);
}

// ---- Storage box ----

TEST(ArrayBoxDecode, StatusBits) {
    struct row { uint8_t pres, fail, temp, fandeg; int fan, t, side, ps, cond; };
    // A part whose presence bit is clear gets its own code (4 or 5) and does not worsen the
    // condition, so a box with nothing present is still 2. A failed fan or temperature bit 0x02
    // gives condition 4; a degraded fan, temperature bit 0x01, the side panel or the power supply
    // gives 3.
    const row rows[] = {
        {0x0F, 0x00, 0x00, 0x00, 2, 2, 2, 2, 2}, {0x00, 0x00, 0x00, 0x00, 4, 5, 4, 5, 2},
        {0x0F, 0x01, 0x00, 0x00, 3, 2, 2, 2, 4}, {0x0F, 0x00, 0x00, 0x01, 5, 2, 2, 2, 3},
        {0x0F, 0x00, 0x01, 0x00, 2, 3, 2, 2, 3}, {0x0F, 0x00, 0x02, 0x00, 2, 4, 2, 2, 4},
        {0x0F, 0x04, 0x00, 0x00, 2, 2, 3, 2, 3}, {0x0F, 0x08, 0x00, 0x00, 2, 2, 2, 3, 3},
    };
    for (const auto& r : rows) {
        auto v = decode_box(bytes(536).u8(109, r.pres).u8(107, r.fail).u8(108, r.temp).u8(131, r.fandeg).span());
        EXPECT_EQ(v.fan, r.fan);
        EXPECT_EQ(v.temp, r.t);
        EXPECT_EQ(v.side_panel, r.side);
        EXPECT_EQ(v.power_supply, r.ps);
        EXPECT_EQ(v.condition, r.cond) << int(r.pres) << " " << int(r.fail) << " " << int(r.temp);
    }
    // One part with code 1 makes the whole box 1, even though the other three are 2.
    EXPECT_EQ(box_condition(2, 2, 2, 1), 1);
}

TEST(ArrayBoxDecode, IdentificationAndTexts) {
    // The vendor fills offsets 8 to 15 and the identification 25 to 31, each running straight into
    // the next field without a NUL, so the decoder has to cut them by length.
    auto v = decode_box(bytes(536)
                            .text(25, "1 CE DT")
                            .text(8, "NORVEX  ")
                            .text(16, "BOX4200")
                            .text(32, "1.25")
                            .u8(133, 0xFE)
                            .text(268, "SERIAL0123456789ABCDEFGHXYZ")
                            .span());
    EXPECT_EQ(v.backplane_version, 2u);
    // The third character of the identification gives the bays: 'C' is 12, as a hex digit. The
    // fourth gives the placement, 'E' being 3 and an unlisted 'X' 1. The last gives the duplex
    // code: 'T' is 3, 'B' is 4 and a blank is 2.
    EXPECT_EQ(v.total_bays, 12u);
    EXPECT_EQ(v.placement, 3u);
    EXPECT_EQ(v.duplex, 3u);
    // The byte 0xFE is read as signed, hence -2 and not 254.
    EXPECT_EQ(v.board_revision, -2);
    EXPECT_STREQ(v.ident, "1 CE DT");
    EXPECT_STREQ(v.model, "BOX4200");  // the model text's room runs into the identification
    EXPECT_STREQ(v.fw_rev, "1.25");
    EXPECT_STREQ(v.vendor, "NORVEX  ");
    EXPECT_EQ(std::string(v.serial), "SERIAL0123456789ABCDEFGH");  // 24 characters and the NUL
    EXPECT_EQ(decode_box(bytes(536).text(25, "1 8I DB").span()).duplex, 4u);
    EXPECT_EQ(decode_box(bytes(536).text(25, "1 8I D ").span()).duplex, 2u);
    EXPECT_EQ(decode_box(bytes(536).text(25, "1 8X DX").span()).placement, 1u);
}

// A tape drive's hot-plug and placement: from its bus's hot-plug word (bus 1 at 216, bus 2 at
// 218) and the box's placement; nothing without a box, the placement kept for another box.
TEST(ArrayBoxDecode, TapePlacement) {
    struct row { uint8_t has_box; int bus; uint16_t word; char where; int id; bool any; int hot_plug, placement; };
    // The bit tested is 1 << id: 0x0008 is id 3 and 0x8000 is id 15, while id 4 misses 0x0008 and
    // gets 1 for both results. has_box counts as set for any value but 0, as the row with 2 shows.
    // An 'X' keeps hot_plug at 2 but yields no placement, written here as -1.
    const row rows[] = {
        {0, 1, 0xFFFF, 'E', 3, false, 0, 0},  {1, 1, 0x0000, 'E', 3, true, 1, 1},
        {1, 1, 0x0008, 'E', 3, true, 2, 3},   {2, 1, 0x0008, 'I', 3, true, 2, 2},
        {1, 2, 0x8000, 'I', 15, true, 2, 2},  {1, 2, 0x0008, 'I', 4, true, 1, 1},
        {1, 1, 0x0008, 'X', 3, true, 2, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "box " << int(r.has_box) << " bus " << r.bus << " id " << r.id);
        auto bp = bytes(536).u8(36, r.has_box).u8(28, static_cast<uint8_t>(r.where));
        // Two bytes for each bus, counted from 1: bus 2 lands on 218.
        bp.u16(216 + 2 * static_cast<size_t>(r.bus - 1), r.word);
        auto p = decode_tape_place(bp.span(), r.bus, r.id);
        ASSERT_EQ(p.has_value(), r.any);
        // Rows without a box end here, since there is no result to look into.
        if (!p) continue;
        EXPECT_EQ(p->hot_plug, r.hot_plug);
        EXPECT_EQ(p->placement.value_or(-1), r.placement);
    }
}

// ---- Logical drives and spares ----

TEST(ArrayLogDrvDecode, StatusTextAndCondition) {
    struct row { uint8_t unit; int status; const char* text; int cond; };
    // The status is the unit byte plus 2 up to unit 12; from 13 on it is 1 with an unknown text.
    // The condition groups the states: 4 for those that are down, 3 for those in transition or
    // impaired.
    const row rows[] = {
        {0, 2, "OK.", 2},          {1, 3, "Failed.", 4},         {2, 4, "Unconfigured.", 4},
        {3, 5, "Recovering.", 3},  {4, 6, "Ready for rebuilt.", 3}, {5, 7, "Rebuilding.", 3},
        {6, 8, "Wrong drive.", 4}, {7, 9, "Bad connect.", 4},    {8, 10, "Overheating.", 3},
        {9, 11, "Shutdown.", 4},   {10, 12, "Expanding.", 3},    {11, 13, "NotAvailable.", 3},
        {12, 14, "QueuedForExpansion.", 3}, {13, 1, "Unknown status.", 1}, {255, 1, "Unknown status.", 1},
    };
    for (const auto& r : rows) {
        const char* text = nullptr;
        const int s = logdrv_status_of(r.unit, &text);
        EXPECT_EQ(s, r.status) << int(r.unit);
        EXPECT_STREQ(text, r.text);
        EXPECT_EQ(logdrv_condition(s, false), r.cond) << int(r.unit);
    }
    // With the second argument true, a drive whose status is OK still gets condition 3.
    EXPECT_EQ(logdrv_condition(2, true), 3);
    // Pairs of raw value and expected code. The mapping is not in order (1 gives 4, 2 gives 3),
    // and 4 and 6 have no code of their own and give 1.
    const int ft[][2] = {{0, 2}, {1, 4}, {2, 3}, {3, 5}, {4, 1}, {5, 7}, {6, 1}};
    for (const auto& r : ft) EXPECT_EQ(logdrv_fault_tol(r[0]), r[1]) << r[0];
}

TEST(ArrayLogDrvDecode, RebuildPercent) {
    // The first argument is what is left to do: 300 of 1000 left is 70 percent done.
    EXPECT_EQ(rebuild_percent(300, 1000), 70);
    EXPECT_EQ(rebuild_percent(0, 1000), 100);
    EXPECT_EQ(rebuild_percent(1000, 1000), 0);
    EXPECT_EQ(rebuild_percent(0xFFFFFFFF, 0xFFFFFFFF), 0);  // the product needs 64 bits
    EXPECT_EQ(rebuild_percent(5, 0), -1);                   // total unknown: no division
    // The geometry is multiplied out in 512-byte sectors: 1024 * 64 * 32 = 2097152 sectors, which
    // is 1024 MB.
    EXPECT_EQ(logdrv_size_mb(bytes(512).u16(30, 1024).u8(32, 64).u8(44, 32).span()), 1024u);
}

TEST(ArraySpareDecode, UsageAndStatus) {
    // Holds both 0x15, which alone means active, and 0x13; the result must be building. The 0x17
    // in the idle list has the bits of both values yet counts as neither, so whole values are
    // matched and not single bits.
    const uint8_t building[] = {0x15, 0x13, 0x00};
    const uint8_t active[] = {0x01, 0x15};
    const uint8_t idle[] = {0x01, 0x03, 0x17};
    EXPECT_EQ(spare_usage_of(building), 5);
    EXPECT_EQ(spare_usage_of(active), 6);
    EXPECT_EQ(spare_usage_of(idle), 4);
    EXPECT_EQ(spare_usage_of({}), 4);
    const char* text;
    // The failed flag wins over the usage: 5 would otherwise read "Building.". Without it the
    // status equals the usage code.
    EXPECT_EQ(spare_status(true, 5, &text), 3);
    EXPECT_STREQ(text, "Failed.");
    EXPECT_EQ(spare_status(false, 5, &text), 5);
    EXPECT_STREQ(text, "Building.");
    EXPECT_EQ(spare_status(false, 6, &text), 6);
    EXPECT_STREQ(text, "Active.");
    EXPECT_EQ(spare_status(false, 4, &text), 4);
    EXPECT_STREQ(text, "Inactive.");
}

// ---- Physical drives ----

TEST(ArrayPhysDecode, MonitorCountersAllOnesIsMinusOne) {
    bytes b(256);
    // All counters are written before any is read back, and the wide ones get a value that
    // contains their offset, so a wrong offset or two overlapping fields show up as a mismatch.
    for (const auto& c : monitor_counters()) {
        if (c.width == 2) b.u16(c.offset, 0xFFFF);
        else b.u32(c.offset, 0x12345678u + c.offset);
    }
    for (const auto& c : monitor_counters()) {
        const uint32_t want = c.width == 2 ? 0xFFFFFFFFu : 0x12345678u + c.offset;
        EXPECT_EQ(monitor_counter_value(b.span(), c), want) << c.offset;
    }
    bytes small(256);
    // One below all ones is an ordinary count and must not be widened to 0xFFFFFFFF.
    small.u16(150, 0xFFFE);
    EXPECT_EQ(monitor_counter_value(small.span(), {25, 150, 2}), 0xFFFEu);
    // a short reply reads as zeros, not past its end
    EXPECT_EQ(monitor_counter_value(std::span<const uint8_t>(small.b.data(), 100), {6, 142, 4}), 0u);
    // Pins the table's size, so adding or removing a counter means changing this number too.
    EXPECT_EQ(monitor_counters().size(), 31u);
}

TEST(ArrayPhysDecode, FunctionalTestTable) {
    struct row { uint16_t ctl, v, x; int32_t want; };
    // The monitored rows fit 80 + 20 * (80 - x) / (80 - v), held between 80 and 100. For v 60 and
    // x 70 that is 80 + 20 * 10 / 20 = 90; x 100 would give 60 and is raised to 80. A v of 0 gives
    // -1, and a v of 80 would divide by zero, so it must be caught first.
    const row rows[] = {
        {0x0000, 60, 50, -1},  // not monitored
        {0x2000, 0, 50, -1},   {0x2000, 60, 0, 100}, {0x2000, 60, 50, 100}, {0x2000, 60, 70, 90},
        {0x2000, 60, 100, 80}, {0x2000, 80, 50, 80}, {0x2000, 80, 80, 80},
        {0x2000, 81, 50, 80},  // the divisor turns negative: held to 80
        {0x2000, 0xFFFF, 1, 80}, {0x2000, 79, 0xFFFF, 80},
        {0x3000, 60, 60, 100},
    };
    for (const auto& r : rows) EXPECT_EQ(funct_test(r.ctl, r.v, r.x), r.want) << r.v << " " << r.x;
}

TEST(ArrayPhysDecode, WidthSpeedSize) {
    struct row { uint8_t b103, b106; int width, speed; };
    // Width and speed come from separate bits of byte 103: 0x04 sets the width to 3, 0x08 raises
    // the speed to 3, and 0x40 and 0x80 on top of that give 4 and 5. Byte 106 at 1 lifts 5 to 6.
    const row rows[] = {{0x00, 0, 2, 2}, {0x04, 0, 3, 2}, {0x08, 0, 2, 3}, {0x48, 0, 2, 4},
                        {0xC8, 0, 2, 5}, {0xC8, 1, 2, 6}, {0x0C, 0, 3, 3}};
    for (const auto& r : rows) {
        bytes id(128);
        id.u8(103, r.b103).u8(106, r.b106);
        EXPECT_EQ(phys_current_width(id.span()), r.width);
        EXPECT_EQ(phys_current_speed(id.span()), r.speed) << int(r.b103);
    }
    EXPECT_EQ(phys_size_mb(bytes(128).u16(2, 512).u32(4, 8388608).span()), 4096u);
    // The byte count is far beyond 32 bits, and the result is rounded down from just under
    // 2097152.
    EXPECT_EQ(phys_size_mb(bytes(128).u16(2, 512).u32(4, 0xFFFFFFFF).span()), 2097151u);
}

// ---- Thresholds ----

TEST(ArrayThresholdDecode, MonitoredItemsOnly) {
    bytes thr(160), ctl(212);
    // Several values equal their own offset, so an expected 34 or 88 below also tells which field
    // was read.
    thr.u32(2, 6000).u32(6, 11).u32(30, 30).u32(34, 34).u16(56, 56).u32(88, 88).u16(104, 104);
    // In a control word 0x2000 means monitored, and 0x3000 monitored and violated.
    ctl.u16(68, 0x2000).u16(80, 0x2000).u16(124, 0x2000).u16(150, 0x2000).u16(182, 0x2000).u16(206, 0x2000);
    ctl.u16(146, 0x3000).u16(132, 0x2000);  // used reallocations violated, spin-up monitored
    // The values held before the decode. Items 2 and 10 must come through unchanged, because they
    // are monitored but the reply has no threshold for them.
    uint32_t keep[36] = {};
    keep[2] = 5;
    keep[10] = 7;
    auto v = decode_thresholds(thr.span(), ctl.span(), keep);
    EXPECT_EQ(v.thr[3], 100u);  // minutes to hours
    EXPECT_EQ(v.thr[4], 11u);
    EXPECT_EQ(v.thr[5], 0xFFFFFFFFu);  // not monitored
    EXPECT_EQ(v.thr[8], 34u);  // HSeekErrs monitored, SeekErrs not: both shown
    EXPECT_EQ(v.thr[9], 30u);
    EXPECT_EQ(v.thr[14], 56u);
    EXPECT_EQ(v.thr[23], 88u);
    EXPECT_EQ(v.thr[28], 104u);
    EXPECT_EQ(v.thr[2], 5u);  // monitored, no field: keeps its value
    // Entries 29 and 30 repeat violated[0] and violated[1]: 2 when the item is violated, 1 when
    // not. Entry 31 is 1 although its item is not monitored.
    EXPECT_EQ(v.thr[29], 2u);
    EXPECT_EQ(v.violated[0], 2);
    EXPECT_EQ(v.thr[10], 7u);
    EXPECT_EQ(v.thr[30], 1u);
    EXPECT_EQ(v.violated[1], 1);
    EXPECT_EQ(v.thr[11], 0xFFFFFFFFu);  // functional test 1 not monitored
    EXPECT_EQ(v.thr[31], 1u);
    bytes none(212);
    // With every control word zero, neither of the paired seek items is monitored, so both go to
    // all ones.
    auto n = decode_thresholds(thr.span(), none.span(), keep);
    EXPECT_EQ(n.thr[8], 0xFFFFFFFFu);
    EXPECT_EQ(n.thr[9], 0xFFFFFFFFu);
}

// ---- Tapes ----

bytes log_page(std::initializer_list<std::vector<uint8_t>> params, int declared_len = -1) {
    bytes p(1024);
    // Parameters follow the four-byte page header. Each is a big-endian code, a control byte, a
    // length and then the value.
    size_t pos = 4;
    for (const auto& q : params) {
        for (uint8_t x : q) p.u8(pos++, x);
    }
    // By default the page length is the true size of the parameters; a caller can pass another to
    // declare a length that does not match.
    p.be16(2, static_cast<uint16_t>(declared_len < 0 ? pos - 4 : declared_len));
    return p;
}

TEST(ArrayTapeDecode, LogParameterWalk) {
    auto p = log_page({{0, 2, 0, 2, 0x01, 0x02},
                       {0, 3, 0, 8, 0, 0, 0, 1, 0, 0, 0, 2},
                       {0, 5, 0, 4, 0x80, 0, 0, 1},
                       {0, 6, 0, 5, 1, 2, 3, 4, 5},
                       {0, 7, 0, 1, 9}});
    int32_t v;
    EXPECT_EQ(find_log_param(p.span(), 2, &v, true), 0);
    EXPECT_EQ(v, 0x102);
    EXPECT_EQ(find_log_param(p.span(), 3, &v, true), 0);
    EXPECT_EQ(v, 2);  // length 8: its last four bytes
    EXPECT_EQ(find_log_param(p.span(), 5, &v, true), 0);
    // The top bit is set, so v itself is negative; the comparison is made unsigned.
    EXPECT_EQ(static_cast<uint32_t>(v), 0x80000001u);
    // Both failures return -1, and v tells them apart: 0 for a parameter that is there with an
    // unsupported length, -1 for one that is not on the page.
    EXPECT_EQ(find_log_param(p.span(), 6, &v, true), -1);
    EXPECT_EQ(v, 0);  // a length of 5 has no value
    EXPECT_EQ(find_log_param(p.span(), 7, &v, true), 0);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(find_log_param(p.span(), 8, &v, true), -1);
    EXPECT_EQ(v, -1);
    // With the last argument false, even parameter 2, which is on the page, is reported as
    // missing.
    EXPECT_EQ(find_log_param(p.span(), 2, &v, false), -1);
    EXPECT_EQ(v, -1);
}

TEST(ArrayTapeDecode, WalkStaysInsideTheBuffer) {
    // A page length of 2000 is walked over the 1024-byte buffer only.
    bytes p(1024);
    p.be16(2, 2000);
    size_t pos = 4;
    // Fills whole 254-byte parameters at 4, 258, 512 and 766 and stops with pos at 1020, where
    // exactly one header fits and its value would begin at 1024.
    while (pos + 4 + 250 <= 1024) {
        p.be16(pos, 0x10).u8(pos + 3, 250);
        pos += 4 + 250;
    }
    // the last header fits, its value would pass the end
    p.be16(pos, 0x20).u8(pos + 3, 200);
    int32_t v;
    EXPECT_EQ(find_log_param(p.span(), 0x20, &v, true), -1);
    EXPECT_EQ(v, -1);
    // a header cut at the end of the buffer
    bytes q(1024);
    q.be16(2, 2000).be16(4, 0x10).u8(7, 255);
    // Parameters at 4, 263 and 522 end at 781, and zeros follow. Taken as empty parameters of four
    // bytes each, they lead to 1021, where three bytes are left and no full header fits.
    for (size_t k = 4 + 4 + 255; k + 4 + 255 <= 1024; k += 4 + 255) q.be16(k, 0x10).u8(k + 3, 255);
    EXPECT_EQ(find_log_param(q.span(), 0x30, &v, true), -1);
    // a 4-byte value ending exactly at the buffer's end is read
    bytes r(1024);
    // Declared length 1020 plus the header is exactly 1024. The steps go 4, 263, 522, 781, and the
    // length 231 leads to 1016, so the wanted value takes bytes 1020 to 1023.
    r.be16(2, 1020).be16(4, 1).u8(7, 255);
    r.be16(263, 1).u8(266, 255).be16(522, 1).u8(525, 255).be16(781, 1).u8(784, 231);
    r.be16(1016, 9).u8(1019, 4).u8(1023, 7);
    EXPECT_EQ(find_log_param(r.span(), 9, &v, true), 0);
    EXPECT_EQ(v, 7);
}

TEST(ArrayTapeDecode, CountersAndCleaning) {
    auto w = log_page({{0, 2, 0, 2, 0, 5}, {0, 3, 0, 1, 7}, {0, 5, 0, 4, 0, 0, 1, 0}, {0, 6, 0, 1, 1}});
    auto r = log_page({{0, 2, 0, 1, 4}, {0, 3, 0, 1, 2}, {0, 5, 0, 2, 1, 0}, {0, 6, 0, 1, 3}});
    // Write page first, read page second: parameter 2 gives the rewrites from one and the rereads
    // from the other, while parameters 5 and 6 are added across both (1 + 3 = 4 uncorrectable).
    auto c = sum_tape_counters(w.span(), r.span());
    EXPECT_EQ(c.rewrites, 5u);
    EXPECT_EQ(c.rereads, 4u);
    EXPECT_EQ(c.total_uncorrectable, 4u);
    EXPECT_EQ(c.total_errors, 13u);
    EXPECT_EQ(c.total_bytes, 256u + 256u);
    auto missing = sum_tape_counters(log_page({{0, 2, 0, 1, 5}}).span(), r.span());
    // The sum wraps in unsigned arithmetic: -1 + 256 gives 255.
    EXPECT_EQ(missing.total_bytes, static_cast<uint32_t>(-1 + 256));  // a missing parameter counts -1

    int32_t repl = 9, req = 9, count = 9;
    // The top byte of parameter 1 sets both flags in opposite ways: 0x04 gives 3 and 2, 0x01 gives
    // 2 and 3. The count is parameter 3, and it becomes 0 when that is absent.
    tape_cleaning(log_page({{0, 1, 0, 4, 0x04, 0, 0, 0}, {0, 3, 0, 2, 0, 12}}).span(), &repl, &req, &count);
    EXPECT_EQ(repl, 3);
    EXPECT_EQ(req, 2);
    EXPECT_EQ(count, 12);
    tape_cleaning(log_page({{0, 1, 0, 4, 0x01, 0, 0, 0}}).span(), &repl, &req, &count);
    EXPECT_EQ(repl, 2);
    EXPECT_EQ(req, 3);
    EXPECT_EQ(count, 0);
    repl = req = 9;
    tape_cleaning(log_page({{0, 4, 0, 1, 0}}).span(), &repl, &req, &count);
    EXPECT_EQ(repl, 9);  // no parameter 1: both keep their values
    EXPECT_EQ(req, 9);
}

TEST(ArrayTapeDecode, InquiryIdentityAndType) {
    bytes inq(INQUIRY_SIZE);
    // Three INQUIRY replies share the buffer, at 14, 280 and 546. Inside the first and third the
    // vendor is at 8, the product at 16 and the revision at 32; the second holds the serial number
    // from its offset 4.
    inq.u8(14, 0x01).text(14 + 8, "NORVEX  ").text(14 + 16, "NVT-40 TAPE     ").u8(14 + 43, 3);
    inq.text(280 + 4, "SN0042").text(546 + 8, "NORVEX  ").text(546 + 16, "NVT-40          ").text(546 + 32, "4.2A");
    auto t = decode_inquiry(inq.span());
    EXPECT_EQ(t.device_type, 1);
    EXPECT_EQ(t.fw_subtype, 3);
    // The blanks that pad the vendor and the product are trimmed, and the two are joined with a
    // single blank.
    EXPECT_STREQ(t.name, "NORVEX NVT-40 TAPE");
    EXPECT_STREQ(t.serial, "SN0042");
    EXPECT_STREQ(t.fw_rev, "4.2A");
    EXPECT_STREQ(t.type_name, "NORVEX NVT-40");
    EXPECT_EQ(tape_type_of(t.type_name), 15);
    // The type is looked up from the third reply's text: the name with " TAPE" at its end finds no
    // entry and gives 1.
    EXPECT_EQ(tape_type_of(t.name), 1);
    EXPECT_EQ(decode_inquiry(bytes(INQUIRY_SIZE).span()).device_type, 0);  // a zeroed buffer is no tape
    char s[] = "ab  ";
    EXPECT_STREQ(rtrim_spaces(s), "ab");
}

}  // namespace
