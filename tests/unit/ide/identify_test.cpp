// Drive identity: the transfer mode table, the capacity, the identify texts' ATAPI anchor and
// serial cut, and the text helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "agents/ide/identify.h"
#include "vectors.h"

namespace {

using block_t = std::array<uint8_t, ATA_IDENTIFY_SIZE>;

void put16(block_t& b, size_t off, uint16_t v)
{
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}

TEST(AtaIdentify, TransferModeTable)
{
    struct Case {
        const char* what;
        uint16_t w53, w88, w63, w64;
        uint8_t pio;
        uint32_t code;
    } cases[] = {
        {"nothing", 0, 0, 0, 0, 0, 1},
        {"UDMA 5 selected", 0x0004, 0x203F, 0, 0, 0, 15},
        {"UDMA 0 selected", 0x0004, 0x013F, 0, 0, 0, 10},
        {"UDMA 2 selected", 0x0006, 0x0407, 0x0407, 3, 0, 12},
        // A selected mode of 64 is not in the list: code 1, not a DMA or PIO code.
        {"UDMA 6 selected", 0x0004, 0x407F, 0x0407, 3, 2, 1},
        {"word 88 without bit 2 of word 53", 0x0002, 0x203F, 0x0407, 0, 0, 9},
        {"multiword DMA 1", 0, 0, 0x0203, 0, 0, 8},
        {"multiword DMA with nothing selected", 0, 0, 0x0007, 3, 4, 4},
        {"PIO byte 16", 0, 0, 0, 3, 16, 6},
        {"PIO byte 1", 0, 0, 0, 1, 1, 2},
        {"PIO byte 3 not listed", 0, 0, 0, 3, 3, 1},
        {"PIO byte without word 64", 0, 0, 0, 0, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        block_t b{};
        put16(b, ID_WORD53, c.w53);
        put16(b, ID_WORD88, c.w88);
        put16(b, ID_WORD63, c.w63);
        put16(b, ID_WORD64, c.w64);
        b[ID_PIO_TIMING] = c.pio;
        EXPECT_EQ(ata_transfer_mode(b), c.code);
    }
}

TEST(AtaIdentify, CapacityAndTexts)
{
    block_t b{};
    put16(b, ID_SECTORS, 0x0000);
    put16(b, ID_SECTORS + 2, 0x0FFF);  // 0x0FFF0000 sectors
    EXPECT_EQ(ata_capacity_mb(b), 0x0FFF0000u >> 11);
    // Word 83 bit 10: the 48-bit count, 0x1_0000_0000 sectors.
    put16(b, ID_WORD83, 1 << 10);
    b[ID_SECTORS48 + 4] = 1;
    EXPECT_EQ(ata_capacity_mb(b), 0x100000000ull >> 11);
    b[ID_SECTORS48 + 7] = 0xFF;  // far beyond 32 bits of megabytes
    EXPECT_EQ(ata_capacity_mb(b), UINT32_MAX);

    std::memcpy(&b[ID_SERIAL], "SERIAL-0123456789ABC", 20);
    std::memcpy(&b[ID_MODEL], "MODEL", 5);
    ata_identity id = decode_ata_identify(b);
    ASSERT_TRUE(id.serial);
    EXPECT_EQ(*id.serial, "SERIAL-0123456789ABC");  // 20 characters, no terminator in the block
    EXPECT_FALSE(id.firmware);
    ASSERT_TRUE(id.model);
    EXPECT_EQ(*id.model, "MODEL");
}

TEST(IdentifyText, SerialNumber)
{
    EXPECT_EQ(decode_ide_serial(ide_vectors::identify_text()), "SN12345678");
    struct Case {
        const char* what;
        std::string serial_words;  // words 10-19
        std::string want;
    } cases[] = {
        {"starts with a blank", "2041 4243 4445 4647 4849 4a4b 4c4d 4e4f 5051 5253", ""},
        {"20 characters without a blank", "4142 4344 4546 4748 494a 4b4c 4d4e 4f50 5152 5354", "ABCDEFGHIJKLMNO"},
        {"ends at a zero byte", "4142 4300 4546 4748 494a 4b4c 4d4e 4f50 5152 5354", "ABC"},
        {"a pair that is no number", "4142 zz43 4546 4748 494a 4b4c 4d4e 4f50 5152 5354", "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "0040 0000 0000 0000 0000 0000 0000 0000\n0000 0000 " + c.serial_words + "\n";
        EXPECT_EQ(decode_ide_serial(text), c.want);
    }
    EXPECT_EQ(decode_ide_serial(""), "");
    EXPECT_EQ(decode_ide_serial("0040\n"), "");
}

TEST(IdentifyText, AtapiAnchorModelAndFirmware)
{
    // A CD-ROM: general configuration 85C0h is not printable, so the anchor is the serial's first
    // byte (20) and firmware and model come from bytes 46 and 54.
    std::string text = ide_vectors::identify_text();
    text.replace(0, 4, "85c0");
    atapi_identity id = decode_atapi_identify(text);
    EXPECT_EQ(id.firmware, "FW01    ");
    EXPECT_EQ(id.model, "MODEL X         ");

    // Nothing printable: the anchor is 0 and the fields come from bytes 26 and 34 (blanks).
    id = decode_atapi_identify("85c0 0000 0000 0000 0000 0000 0000 0000\n"
                               "0000 0000 0000 0000 0000 0000 0000 0000\n"
                               "0000 0000 0000 0000 0000 0000 0000 0000\n");
    EXPECT_EQ(id.firmware, "        ");
    EXPECT_EQ(id.model, "              ");  // only 14 bytes exist from 34 on

    // A short or empty text gives empty fields, never a read past its end.
    id = decode_atapi_identify("85c0 4142");
    EXPECT_EQ(id.firmware, "");
    EXPECT_EQ(id.model, "");
}

TEST(IdentifyText, Helpers)
{
    EXPECT_EQ(strip_blanks(" a b\nc \n"), "abc");
    struct Case {
        const char* in;
        size_t len;
        const char* want;
    } cases[] = {
        {"ABC   ", 6, "ABC"},      // the last byte becomes the terminator
        {"ABCDEF", 6, "ABCDE"},    // a full field loses its last character, never more
        {"AB \0 \0", 6, "AB"},
        {"      ", 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[8];
        std::memset(buf, 'X', sizeof buf);
        std::memcpy(buf, c.in, c.len);
        rtrim_spaces(buf, c.len);
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(buf[c.len], 'X');  // nothing written past the field
    }
    size_t bad = 0;
    EXPECT_EQ(decode_identify_hex("4142zz43", 100, &bad), std::string("AB\0C", 4));
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(decode_identify_hex("414243", 4, &bad), "AB");
}

}  // namespace
