// The build's reply decoders against replies written by hand from the documented layouts
// (66h, ID_CTLR, 64h, 15h, A2h; little-endian).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "agents/fca/model.h"

namespace {

using bytes = std::vector<uint8_t>;

// Copies without the terminator, relying on the zero-filled reply to end the string. Neither form
// of put checks bounds, so the offset plus the length must fit in b.
void put(bytes& b, size_t at, const char* s)
{
    std::memcpy(&b[at], s, std::strlen(s));
}

void put(bytes& b, size_t at, std::initializer_list<uint8_t> v)
{
    std::copy(v.begin(), v.end(), b.begin() + long(at));
}

// Each field has a distinct value, so a decoder reading a wrong offset shows up as a wrong string
// or number.
bytes reply66()
{
    bytes r(512, 0);
    r[0] = 1;
    put(r, 4, "BOX-SERIAL-0001");
    put(r, 36, {0x50, 0x00, 0x4E, 0x56, 0x00, 0x00, 0x01, 0x11});
    put(r, 44, "CTLR-SERIAL");
    put(r, 76, "ACCEL-SERIAL");
    put(r, 180, "SYSBOARD");
    put(r, 203, {0x01, 0x02, 0x03});
    put(r, 244, "SCSIBOARD");
    put(r, 276, "FANBOARD");
    put(r, 299, {0x00, 0x00, 0x07});
    put(r, 308, "PS-ONE");
    put(r, 334, {3, 7});
    put(r, 340, "PS-TWO");
    put(r, 420, {0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x11, 0x22, 0x33});
    return r;
}

bytes id_ctlr(uint32_t board, uint8_t geometry, uint8_t buses, uint8_t bays)
{
    bytes r(512, 0);
    put(r, 5, "2.34");
    // Stores the board number lowest byte first: 0xE0014E56 becomes 56 4E 01 E0 at bytes 26 to 29.
    for (int i = 0; i < 4; ++i)
        r[26 + i] = uint8_t(board >> (8 * i));
    r[40] = 'C';
    r[41] = geometry;
    r[44] = buses;
    r[53] = bays;
    r[105] = 1;  // a redundant pair; byte 107 bit 2 clear: this is the standby
    return r;
}

TEST(Decoders, BoxIdentityFrom66hAndIdCtlr)
{
    struct row {
        uint32_t board;
        uint8_t geometry, buses, bays;
        uint8_t model, conn, slot_type, ext, want_buses, want_bays;
    };
    // With geometry 0x80, 12 buses and 40 bays come out as 8 and 16, while 4 and 10 pass
    // unchanged. With geometry 0, 9 and 40 come out as 2 and 7. The last board number is one the
    // decoder does not recognise.
    const row rows[] = {
        {0xE0014E56, 0x00, 9, 40, 2, 2, 4, 0, 2, 7},
        {0xE0114E56, 0x80, 12, 40, 4, 3, 5, 1, 8, 16},  // clamped to what a box holds
        {0x12344E56, 0x80, 4, 10, 1, 1, 2, 1, 4, 10},
    };
    for (const row& w : rows) {
        storage_box b{};
        // Values set beforehand show what an unknown board does: the third row expects model 1,
        // connection 1 and slot type 2 to survive, while the other rows overwrite them.
        b.model = b.conn_type = 1;
        b.io_slots[1].ctlr_type = 2;
        decode_box_identity(&b, reply66(), id_ctlr(w.board, w.geometry, w.buses, w.bays));
        EXPECT_STREQ(b.serial, "BOX-SERIAL-0001");
        EXPECT_STREQ(b.sysboard_serial, "SYSBOARD");
        EXPECT_STREQ(b.sysboard_rev, "010203");
        EXPECT_STREQ(b.scsiboard_serial, "SCSIBOARD");
        EXPECT_STREQ(b.wwn, "AABBCCDD00112233");
        EXPECT_EQ(b.model, w.model);
        EXPECT_EQ(b.conn_type, w.conn);
        EXPECT_EQ(b.io_slots[1].ctlr_type, w.slot_type);
        EXPECT_EQ(b.io_slots[0].ctlr_type, 0);
        EXPECT_EQ(b.extended, w.ext);
        EXPECT_EQ(b.buses, w.want_buses);
        EXPECT_EQ(b.bays, w.want_bays);
    }
}

TEST(Decoders, BoxNameAndParts)
{
    storage_box b{};
    // Order matters: the identity fills the serial that an empty name falls back to, and the name
    // must be set before decode_box_parts copies it into the temperature entries.
    decode_box_identity(&b, reply66(), id_ctlr(0, 0, 0, 0));
    bytes r64(512, 0);
    decode_box_name(&b, r64);
    EXPECT_STREQ(b.name, "BOX-SERIAL-0001");  // an empty name gives the serial
    // 40 characters with no terminator inside the field; the name must stop at 32 and not run on
    // into the following bytes.
    std::memset(&r64[82], 'N', 40);
    decode_box_name(&b, r64);
    EXPECT_EQ(std::strlen(b.name), 32u);
    decode_box_parts(&b, reply66());
    EXPECT_STREQ(b.power[0].serial, "PS-ONE");
    // Bytes 3 and 7 at offset 334 become "3.07", the second number padded to two digits. The
    // second supply has zeros there and gets an empty revision.
    EXPECT_STREQ(b.power[0].fw_rev, "3.07");
    EXPECT_STREQ(b.power[1].fw_rev, "");
    EXPECT_STREQ(b.fan.serial, "FANBOARD");
    EXPECT_STREQ(b.fan.board_rev, "000007");
    EXPECT_STREQ(b.temps[2].box_name, b.name);
    EXPECT_EQ(b.temps[2].index, 3);
}

TEST(Decoders, ControllerIdentity)
{
    array_ctlr c{};
    decode_ctlr_identity(&c, reply66(), id_ctlr(0xE0104E56, 0, 0, 0));
    EXPECT_EQ(c.slot, 2);
    EXPECT_EQ(c.accel.slot, 2);
    EXPECT_EQ(c.model, 3);
    EXPECT_EQ(c.accel.model, 3);
    EXPECT_STREQ(c.fw_rev, "2.34");
    EXPECT_STREQ(c.product_rev, "C");
    EXPECT_STREQ(c.wwn, "50004E5600000111");
    EXPECT_STREQ(c.serial, "CTLR-SERIAL");
    EXPECT_STREQ(c.accel.serial, "ACCEL-SERIAL");
    EXPECT_EQ(c.standby, 1);
    // The same reply with another board number gives no controller WWN, although the bytes at
    // offset 36 are filled. Byte 40 is now 0x40 instead of a letter, so the product revision is
    // empty too.
    array_ctlr four{};
    bytes id = id_ctlr(0xE0114E56, 0, 0, 0);
    id[40] = 0x40;
    // Byte 107 has bit 2 set while byte 105 still reports a pair, so standby changes from 1 to 0.
    id[107] = 4;  // the active one
    decode_ctlr_identity(&four, reply66(), id);
    EXPECT_STREQ(four.wwn, "");
    EXPECT_STREQ(four.product_rev, "");
    EXPECT_EQ(four.standby, 0);
}

TEST(Decoders, PhysicalDriveIdentityAndThresholds)
{
    storage_box b{};
    b.index = 3;
    b.alt_bay = 1 << 1;
    drvmap_init(0, 2, 7, 1u << 8, nullptr, &b.external_map);
    bytes r(256, 0);
    // Byte 0 is the bus counted from zero, reported as 2. Byte 1 holds a different bay, 2, so the
    // expected 5 proves that byte 115 was used.
    r[0] = 1, r[1] = 2, r[115] = 5;
    // The size is 512 times 0x400000 blocks, which is 2147483648 bytes or 2048 MB.
    put(r, 2, {0x00, 0x02, 0x00, 0x00, 0x40, 0x00});  // 512-byte blocks, 4 Mi blocks
    put(r, 12, "NORVEX DISK");
    put(r, 52, "DRIVE-SERIAL");
    put(r, 92, "FW12");
    r[101] = 1, r[103] = 0x4D, r[104] = 4;
    phys_drive d{};
    decode_phys_identity(&d, &b, 8, r);
    EXPECT_EQ(d.bus_number, 2);
    EXPECT_EQ(d.bay, 5);  // bus 1 takes its bay from byte 115
    EXPECT_STREQ(d.model, "NORVEX DISK");
    EXPECT_STREQ(d.serial, "DRIVE-SERIAL");
    EXPECT_STREQ(d.fw_rev, "FW12");
    EXPECT_EQ(d.size_mb, 2048u);
    EXPECT_EQ(d.has_monitor, 2);
    EXPECT_EQ(d.placement, 3);
    EXPECT_EQ(d.prefail_monitoring, 3);
    EXPECT_EQ(d.current_width, 3);
    EXPECT_EQ(d.current_speed, 4);
    EXPECT_EQ(d.spinup_time, 0xFFFF);
    EXPECT_EQ(d.blink_time, -1);
    EXPECT_EQ(d.status, 2);
    EXPECT_EQ(d.thresh.box_index, 3);

    bytes a2(160, 0);
    // The 16-bit value 5 is kept in raw_functest and reported as 80 in functest, while 0xFFFF
    // gives 255.
    put(a2, 42, {0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00});
    thresh_info t{};
    decode_thresholds(&t, a2);
    EXPECT_EQ(t.spinup, 0x10);
    EXPECT_EQ(t.functest[0], 255);
    EXPECT_EQ(t.functest[1], 80);
    EXPECT_EQ(t.raw_functest[1], 5);
    EXPECT_EQ(t.used_reallocs, 0x40u);
    // Reusing t shows that an empty reply overwrites earlier results with the all-ones values
    // instead of leaving 80 and 0x10 behind.
    decode_thresholds(&t, {});
    EXPECT_EQ(t.functest[1], 255);
    EXPECT_EQ(t.spinup, 0xFFFF);
    EXPECT_EQ(t.used_reallocs, 0xFFFFFFFFu);
    // A short reply reads as zeros past its end.
    phys_drive s{};
    // Only bytes 0 and 1 exist. Bus byte 0 takes the bay from byte 1, giving 3, and the missing
    // block size and count read as zero, giving size 0.
    decode_phys_identity(&s, &b, 0, bytes{0, 3});
    EXPECT_EQ(s.bay, 3);
    EXPECT_EQ(s.size_mb, 0u);
}

}  // namespace
