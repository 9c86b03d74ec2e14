// The enclosure decoders against pages built by hand from the documented layouts, and the
// backplane id string.
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "agents/fca/enclosure.h"

namespace {

// Builds a page of 252 zero bytes and then sets the listed offsets, so a test names only the bytes
// it cares about. Offsets are not checked and must stay below 252.
std::vector<uint8_t> page(std::initializer_list<std::pair<size_t, uint8_t>> bytes)
{
    std::vector<uint8_t> p(252, 0);
    for (auto [at, v] : bytes)
        p[at] = v;
    return p;
}

// Gives each test a fresh box. The backplanes carry index 1 to 4 in array positions 0 to 3, and
// supply 0 starts with texts so that a test can see whether decoding cleared them.
storage_box box()
{
    storage_box b{};
    b.time = 1234;
    for (int i = 0; i < 4; ++i)
        b.backplanes[i].index = uint8_t(i + 1);
    std::strcpy(b.power[0].serial, "PS-1");
    std::strcpy(b.power[0].fw_rev, "1.00");
    std::strcpy(b.power[0].board_rev, "000001");
    return b;
}

TEST(Enclosure, PowerSupplies)
{
    // p1 and p2 are the pages read over the two buses, and an empty one means that bus gave no
    // page. The other columns are what supply 0, supply 1 and the whole box must show.
    struct row {
        const char* what;
        std::optional<std::vector<uint8_t>> p1, p2;
        uint8_t status0, cond0, bay0, status1, cond1, box_cond;
    };
    // Byte 2 describes supply 0 and byte 4 supply 1: 0x40 is present, 0xC0 present and failed.
    // With two pages a failure counts only if both report it, so 0xC0 against 0x40 gives status 3,
    // while a lone page decides by itself. The box goes to 3 with one failed supply and to 4 with
    // both. In the short page byte 4 lies past the end, so supply 1 counts as absent (status 2).
    const row rows[] = {
        {"both present, fine", page({{2, 0x40}, {4, 0x41}}), std::nullopt, 3, 2, 2, 3, 2, 2},
        {"absent", page({{2, 0x02}, {4, 0x41}}), std::nullopt, 2, 1, 1, 3, 2, 2},
        {"failed, one page", page({{2, 0xC0}, {4, 0x41}}), std::nullopt, 4, 4, 2, 3, 2, 3},
        {"pages disagree", page({{2, 0xC0}, {4, 0x41}}), page({{2, 0x40}, {4, 0x41}}), 3, 2, 2,
         3, 2, 2},
        {"both pages agree", page({{2, 0xC0}, {4, 0xC1}}), page({{2, 0xC0}, {4, 0xC1}}), 4, 4, 2,
         4, 4, 4},
        {"bus 2 page alone", std::nullopt, page({{2, 0xC3}, {4, 0x40}}), 4, 4, 1, 3, 2, 3},
        {"short page", std::vector<uint8_t>{0, 0, 0x40}, std::nullopt, 3, 2, 2, 2, 1, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        storage_box b = box();
        // The views only borrow the vectors held in rows, and one left unset stands for a missing
        // page.
        page_view v1, v2;
        if (r.p1)
            v1 = std::span<const uint8_t>(*r.p1);
        if (r.p2)
            v2 = std::span<const uint8_t>(*r.p2);
        decode_power(&b, v1, v2);
        EXPECT_EQ(b.power[0].status, r.status0);
        EXPECT_EQ(b.power[0].condition, r.cond0);
        EXPECT_EQ(b.power[0].bay, r.bay0);
        EXPECT_EQ(b.power[1].status, r.status1);
        EXPECT_EQ(b.power[1].condition, r.cond1);
        EXPECT_EQ(b.pwr_condition, r.box_cond);
        EXPECT_EQ(b.power[0].time, 1234u);
        // The same for every row, so it does not depend on the supply's presence or failure.
        EXPECT_EQ(b.power[0].ups_status, 1);
        // An absent supply loses its texts until the next build fills them.
        EXPECT_EQ(b.power[0].serial[0] == 0, r.status0 == 2);
        EXPECT_EQ(b.power[0].fw_rev[0] == 0, r.status0 == 2);
    }
    storage_box b = box();
    decode_power(&b, std::nullopt, std::nullopt);
    EXPECT_EQ(b.power[0].status, 0);  // nothing changes without a page
}

TEST(Enclosure, Fan)
{
    // Bit 0x40 marks the fan present, 0x80 adds a problem, and 0x08 on top raises that from status
    // 4 to 5. The low bits choose the location: 7 gives 2, while 0 gives 1.
    const std::pair<uint8_t, std::array<uint8_t, 3>> rows[] = {
        // byte 4 -> status, location, condition
        {0x00, {2, 1, 1}}, {0x47, {3, 2, 2}}, {0xC0, {4, 1, 3}}, {0xC8, {5, 1, 4}},
    };
    for (auto [f, want] : rows) {
        storage_box b = box();
        decode_fan(&b, page({{4, f}}));
        // The cast makes a failure print the byte as a number, since a uint8_t would be streamed
        // as a character.
        EXPECT_EQ(b.fan.status, want[0]) << int(f);
        EXPECT_EQ(b.fan.location, want[1]) << int(f);
        EXPECT_EQ(b.fan.condition, want[2]) << int(f);
        EXPECT_EQ(b.fan_condition, want[2]);
    }
}

TEST(Enclosure, TemperatureKeepsItsBandUntilTheReadingFalls)
{
    // last is the status from the previous poll, which the decoder needs to choose between the two
    // switching points.
    struct row {
        uint8_t last, reading, status;
    };
    // limit 60, hysteresis 55: a sensor at 3 stays at 3 above 55 - 5 = 50.
    const row rows[] = {{3, 52, 3}, {3, 50, 2}, {2, 52, 2}, {2, 55, 3}, {0, 56, 3}};
    // A sensor not yet at 3 gets there when the reading reaches 55, so 52 stays at 2 and 55 gives
    // 3. Coming from 3 it must fall to 50 before it returns to 2. A last status of 0, as on a
    // first poll, follows the rising rule: 56 gives 3.
    for (const row& r : rows) {
        storage_box b = box();
        b.temps[0].last_status = r.last;
        // Each sensor takes four bytes from offset 2: presence and location, reading, limit,
        // hysteresis. Sensor 1 therefore starts at byte 6, which is zero here.
        decode_temperature(&b, page({{2, 0x45}, {3, r.reading}, {4, 60}, {5, 55}}));
        EXPECT_EQ(b.temps[0].status, r.status) << int(r.last) << " " << int(r.reading);
        EXPECT_EQ(b.temps[0].location, 1);
        EXPECT_EQ(b.temps[1].status, 1);  // not present
        EXPECT_EQ(b.temp_condition, r.status == 3 ? 3 : 2);
    }
    storage_box b = box();
    // Sensor 1 has 0xC2 but no reading or limit, so status 4 comes from the flag byte alone. That
    // one failed sensor sets the condition of the box to 4.
    decode_temperature(&b, page({{6, 0xC2}, {2, 0x47}}));
    EXPECT_EQ(b.temps[1].status, 4);
    EXPECT_EQ(b.temps[1].location, 3);
    EXPECT_EQ(b.temps[0].location, 2);
    EXPECT_EQ(b.temp_condition, 4);
}

TEST(Enclosure, BackplaneIdString)
{
    // text is the id string, ok the return value. The last three columns are compared with out[1]
    // to out[3] only when the string parses.
    struct row {
        const char* text;
        int ok;
        uint8_t version, bays, marks;
    };
    const row rows[] = {
        {"BACKPLANE3 CE DT", 1, 3, 12, 7},
        {"BACKPLANE3 CE DB", 1, 3, 12, 3},
        {"BACKPLANE1 7I", 1, 1, 7, 0},      // exactly 13: no duplex mark
        {"BACKPLANE1 FI X", 1, 1, 15, 0},
        {"BACKPLANE0 CE DT", 0, 0, 0, 0},   // version digit 0
        {"BACKPLANE3 GE DT", 0, 0, 0, 0},   // bays not 1-9, A-F
        {"BACKPLANE3 CX DT", 0, 0, 0, 0},
        {"BACKPLANE3 CE DQ", 0, 0, 0, 0},
        {"BACKPLANE3 CE D", 0, 0, 0, 0},    // type mark past the end
        {"BACKPLANE3 C", 0, 0, 0, 0},       // shorter than 13
    };
    for (const row& r : rows) {
        uint8_t out[4] = {};
        EXPECT_EQ(parse_backplane_id(r.text, out), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(out[0], 1) << r.text;
            EXPECT_EQ(out[1], r.version) << r.text;
            EXPECT_EQ(out[2], r.bays) << r.text;
            EXPECT_EQ(out[3], r.marks) << r.text;
        }
    }
}

TEST(Enclosure, BackplaneFrom65h)
{
    std::vector<uint8_t> r(512, 0);
    // Copies the characters without a terminator, because the reply's text fields have a fixed
    // width and need not end in zero.
    auto put = [&](size_t at, const char* s) { std::memcpy(&r[at], s, std::strlen(s)); };
    put(8, "NORVEX");
    // These 16 characters fill the field completely and run straight into the firmware text at 32,
    // so the model has to be read by its width.
    put(16, "BACKPLANE3 CE DT");
    put(32, "2.10");
    // A non-zero byte right behind the four firmware characters: the "2.10" check below holds only
    // if the text is cut at four.
    r[36] = 1;
    r[133] = 7;
    put(268, "BP-SERIAL-0001");
    // The stored version is the digit in the model plus one, so 3 becomes 4 and 1 becomes 2.
    const std::pair<const char*, std::array<uint8_t, 4>> rows[] = {
        // model -> bays, duplex, version, placement
        {"BACKPLANE3 CE DT", {12, 3, 4, 3}},
        {"BACKPLANE3 CE DB", {12, 4, 4, 3}},
        {"BACKPLANE1 7I", {7, 2, 2, 2}},
    };
    for (auto [model, want] : rows) {
        storage_box b = box();
        std::strcpy(b.name, "Box");
        // The field is wiped first because the models differ in length. Without it "BACKPLANE1 7I"
        // would keep the " DB" of the row before and parse as a duplex model.
        std::memset(&r[16], 0, 16);
        put(16, model);
        // The second argument is the array position, counted from 0, not the backplane's index
        // field.
        decode_backplane_65h(&b, 1, r);
        const backplane_info& bp = b.backplanes[1];
        EXPECT_EQ(bp.drive_bays, want[0]) << model;
        EXPECT_EQ(bp.duplex, want[1]) << model;
        EXPECT_EQ(bp.version, want[2]) << model;
        EXPECT_EQ(bp.placement, want[3]) << model;
        EXPECT_STREQ(bp.vendor, "NORVEX");
        EXPECT_STREQ(bp.fw_rev, "2.10");
        EXPECT_STREQ(bp.serial, "BP-SERIAL-0001");
        EXPECT_STREQ(bp.box_name, "Box");
        EXPECT_EQ(bp.board_rev, 7);
        EXPECT_EQ(b.backplane_from_65h, 1);
    }
    // A model that does not parse leaves the values as they were.
    storage_box b = box();
    // 9 and 1 are values that no model above produces, so an overwrite would show.
    b.backplanes[0].drive_bays = 9;
    b.backplanes[0].duplex = 1;
    std::memset(&r[16], 0, 16);
    put(16, "PLAIN");
    decode_backplane_65h(&b, 0, r);
    EXPECT_EQ(b.backplanes[0].drive_bays, 9);
    EXPECT_EQ(b.backplanes[0].duplex, 1);
}

TEST(Enclosure, BackplaneFrom87h)
{
    // Byte 6 without 0x40 gives duplex 2. With it, 0x04 gives 3, 0x08 gives 4, and neither gives
    // 1.
    const std::pair<uint8_t, uint8_t> rows[] = {{0x00, 2}, {0x44, 3}, {0x48, 4}, {0x40, 1}};
    for (auto [d, duplex] : rows) {
        storage_box b = box();
        // Four characters with no terminator; the decoder has to add one for the string comparison
        // below to hold.
        const uint8_t fw[4] = {'1', '.', '2', '3'};
        decode_backplane_87h(&b, page({{4, 14}, {6, d}}), 2, fw);
        EXPECT_EQ(b.backplanes[2].drive_bays, 14);
        EXPECT_EQ(b.backplanes[2].duplex, duplex) << int(d);
        EXPECT_STREQ(b.backplanes[2].fw_rev, "1.23");
    }
}

TEST(Enclosure, BackplaneStatus)
{
    // a to d are the raw status bytes in the order of the call. The second line holds the expected
    // status of each part and the condition made from them.
    struct row {
        uint8_t index, a, b, c, d;
        uint8_t fan, power, temp, cond;
    };
    // Byte a says which parts are there: 0 gives 2 for all three and condition 1, while 0x0B gives
    // 3 for all when nothing is wrong. The worst part sets the condition, so a fan at 5 gives 4,
    // and a fan or temperature at 4 gives 3. The last row sets the same fault bits as the rows
    // above, yet index 2 overrides them.
    const row rows[] = {
        {1, 0x00, 0x00, 0x00, 0x00, 2, 2, 2, 1},
        {1, 0x0B, 0x00, 0x00, 0x00, 3, 3, 3, 2},
        {1, 0x0B, 0x01, 0x00, 0x00, 5, 3, 3, 4},
        {1, 0x0B, 0x00, 0x00, 0x01, 4, 3, 3, 3},
        {1, 0x0B, 0x08, 0x02, 0x00, 3, 4, 5, 4},
        {3, 0x0B, 0x00, 0x01, 0x00, 3, 3, 4, 3},
        {2, 0x0B, 0x09, 0x03, 0x01, 6, 6, 6, 1},  // backplane 2 reports nothing
    };
    for (const row& r : rows) {
        backplane_info bp{};
        bp.index = r.index;
        backplane_status(&bp, r.a, r.b, r.c, r.d);
        EXPECT_EQ(bp.fan_status, r.fan);
        EXPECT_EQ(bp.power_status, r.power);
        EXPECT_EQ(bp.temp_status, r.temp);
        EXPECT_EQ(bp.condition, r.cond);
    }
}

}  // namespace
