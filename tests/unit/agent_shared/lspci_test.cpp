// The lspci scanner both PCI-scanning agents use: headers picked by the agent's filter, the
// rows after a header read by position, widths and line ends respected.
#include <gtest/gtest.h>

#include <string>

#include "agent/lspci.h"

namespace {

// Builds lspci hex dumps as text, runs them through parse_lspci_x with a filter, and checks which
// devices come back and which words were read from their rows. The two filters here see the header
// text of a line and decide by substring whether the device counts. The dump constants are joined
// into one listing that different filters scan, so one text yields different device sets. Further
// cases feed damaged, cut or over-long text, and lspci_lines is checked on its own for line width,
// line ends and NUL bytes.
bool ide_or_raid(std::string_view h)
{
    return h.find("IDE") != std::string_view::npos || h.find("RAID") != std::string_view::npos;
}
bool scsi(std::string_view h) { return h.find("SCSI") != std::string_view::npos; }

// The first two bytes, 01 e8, read low byte first give the 0xE801 that bar0_low is checked
// against.
const char* const ROW10 = "10: 01 e8 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
const char* const ROW30 = "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";

// Puts together one device as lspci prints it, closed by an empty line. Twelve zero bytes precede
// sub in row 20, so its four bytes land at offset 0x2C, where PCI configuration space keeps the
// subsystem ids.
std::string dump(const std::string& header, const std::string& row00, const std::string& sub)
{
    return header + "\n" + row00 + "\n" + ROW10 + "20: 00 00 00 00 00 00 00 00 00 00 00 00 " + sub + "\n" +
           ROW30 + "\n";
}

const std::string HOST = dump("00:00.0 Host bridge: Some bridge", "00: 86 80 90 71 07 00 10 02 03 00 00 06 00 40 00 00",
                              "00 00 00 00");
const std::string RAID = dump("00:04.0 RAID bus controller: Maker 0069", "00: 56 4e 69 00 07 00 10 02 00 00 04 01 00 40 00 00",
                              "56 4e 7e 00");
const std::string IDE = dump("00:0f.1 IDE interface: Maker IDE", "00: 56 4e 12 02 07 00 10 02 00 8a 01 01 00 40 00 00",
                             "56 4e 5d 00");
const std::string SCSI = dump("02:04.1 SCSI storage controller: Some SCSI", "00: 00 10 0f 00 07 00 10 02 00 00 00 01 00 40 00 00",
                              "56 4e 21 40");

TEST(Lspci, FilterPicksHeadersAndRowsGiveTheWords)
{
    std::string out = HOST + RAID + IDE + SCSI;
    auto ide = parse_lspci_x(out, ide_or_raid);
    ASSERT_EQ(ide.size(), 2u);
    EXPECT_EQ(ide[0].bus, 0);
    EXPECT_EQ(ide[0].device, 4);
    EXPECT_EQ(ide[0].function, 0);
    // The identity is one little-endian 32-bit word: 56 4e 69 00 becomes 0x00694E56.
    EXPECT_EQ(ide[0].id_word, 0x00694E56u);
    // The subsystem word is put together differently: each 16-bit half is little-endian, but the
    // first half goes on top. 56 4e 7e 00 gives 0x4E56 and 0x007E, hence 0x4E56007E.
    EXPECT_EQ(ide[0].subsys_word, 0x4E56007Eu);
    EXPECT_EQ(ide[1].device, 0x0f);
    EXPECT_EQ(ide[1].function, 1);
    EXPECT_EQ(ide[1].subsys_word, 0x4E56005Du);
    EXPECT_NE(ide[1].header.find("IDE interface"), std::string::npos);

    auto sc = parse_lspci_x(out, scsi);
    ASSERT_EQ(sc.size(), 1u);
    EXPECT_EQ(sc[0].bus, 2);
    EXPECT_EQ(sc[0].device, 4);
    EXPECT_EQ(sc[0].function, 1);
    EXPECT_EQ(sc[0].id_word, 0x000F1000u);
    EXPECT_EQ(sc[0].bar0_low, 0xE801);
    EXPECT_EQ(sc[0].subsys_word, 0x4E564021u);
}

TEST(Lspci, EdgesOfTheText)
{
    // Count is the number of devices expected; the two flags tell whether the first one carries
    // its identity and subsystem words. A bad row leaves the device in the list without the word,
    // while a bad location drops it: 3f is beyond 1f, the highest PCI device number.
    struct Case {
        const char* what;
        std::string text;
        size_t count;
        bool has_id;
        bool has_subsys;
    } cases[] = {
        {"no controller line", HOST, 0, false, false},
        {"empty output", "", 0, false, false},
        // The last row lacks its line end: it may be cut, so the subsystem is not taken.
        {"missing line end", "00:04.0 RAID bus controller: x\n00: 56 4e 69 00\n" + std::string(ROW10) +
                                 "20: 00 00 00 00 00 00 00 00 00 00 00 00 56 4e 7e 00",
         1, true, false},
        {"header is the last line", "00:0f.1 IDE interface: x", 1, false, false},
        // Rows after a header are its own even when they look like a header.
        {"row that names RAID", "00:0f.1 IDE interface: x\n00: RAID\n", 1, false, false},
        {"malformed location", "zz:0f.1 IDE interface: x\n00: 56 4e 12 02\n", 0, false, false},
        {"device out of range", "00:3f.1 IDE interface: x\n", 0, false, false},
        {"domain prefix", "0000:00:0f.1 IDE interface: x\n00: 56 4e 12 02\n", 1, true, false},
        {"short identity row", "00:0f.1 IDE interface: x\n00: 56 4e\n", 1, false, false},
        {"over-wide byte", "00:0f.1 IDE interface: x\n00: 56 4e 123 02\n", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = parse_lspci_x(c.text, ide_or_raid);
        // A fatal check, because f[0] below would be out of bounds on an empty result.
        ASSERT_EQ(f.size(), c.count);
        if (c.count == 0)
            continue;
        EXPECT_EQ(f[0].id_word.has_value(), c.has_id);
        EXPECT_EQ(f[0].subsys_word.has_value(), c.has_subsys);
    }
}

TEST(Lspci, LinesAreCutToTheirWidthAndTheRestDropped)
{
    std::string longname(300, 'x');
    // The cut-off rest would hold "IDE": it must not become a header of its own.
    std::string text = "00:00.0 Host bridge: " + longname + " IDE\n" + IDE;
    auto lines = lspci_lines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), LSPCI_LINE_MAX);
    // A cut line still counts as ended, since its newline was found beyond the width.
    EXPECT_TRUE(lines[0].ended);
    auto f = parse_lspci_x(text, ide_or_raid);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].device, 0x0f);

    // The explicit length of 9 keeps the embedded NUL and what follows it; without it the string
    // would stop at "ab".
    const std::string with_nul("ab\0IDE\ncd", 9);
    auto nul = lspci_lines(with_nul);
    ASSERT_EQ(nul.size(), 2u);
    EXPECT_EQ(nul[0].text, "ab");
    // The text "cd" has no newline after it, so its line is reported as not ended.
    EXPECT_FALSE(nul[1].ended);
}

}  // namespace
