// The IDE agent's controller table from the lspci scan: which headers count, what raid_flag
// says afterwards, and what an entry keeps when the dump does not give a word.
#include <gtest/gtest.h>

#include <string>

#include "agents/ide/idepci.h"
#include "agents/ide/ideobjs.h"

namespace {

// One controller as lspci -x prints it: the header line, then three rows of 16 configuration
// bytes. The id is the first four bytes of row 00 and subsys the last four of row 20, offset 0x2C.
// With ended false the last row has no line end.
std::string function(const std::string& header, const std::string& id, const std::string& subsys, bool ended = true)
{
    return header + "\n00: " + id + " 07 00 10 02 00 00 04 01 00 40 00 00\n" +
           "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n" +
           "20: 00 00 00 00 00 00 00 00 00 00 00 00 " + subsys + (ended ? "\n" : "");
}

const std::string RAID = function("00:04.0 RAID bus controller: Maker", "56 4e 69 00", "56 4e 7e 00");
const std::string FOREIGN_RAID = function("00:05.0 RAID bus controller: Other", "11 11 22 22", "11 11 01 00");
const std::string IDE = function("00:1f.1 IDE interface: Maker", "56 4e 12 02", "56 4e 45 00");
const std::string IDE2 = function("00:1f.2 IDE interface: Other", "86 80 11 24", "00 00 00 00");

// Takes the place of the slot lookup, so that the table can be built without a machine. Only
// device 0x1f has a slot.
int slot_by_device(int, int device, int) { return device == 0x1f ? 4 : 0; }

struct Case {
    const char* what;
    std::string text;
    int count;
    int raid_flag;
    // The subsystem word of entry 0, which shows which controller took the first place.
    uint32_t subsys0;
};

TEST(IdePciTable, HeadersCountAndRaidFlag)
{
    // The raid_flag result is the RAID controller's place in the table: 0 when it comes first, 1
    // after an IDE controller. It is also 0 when there is none, so the flag alone does not prove a
    // RAID controller.
    const Case cases[] = {
        {"no IDE or RAID line", "", 0, 0, 0},
        {"RAID then IDE", RAID + IDE, 2, 0, SUBSYS_RAID},
        {"IDE then RAID", IDE + RAID, 2, 1, SUBSYS_ATA100},
        // A foreign RAID takes no number: the next controller takes its entry.
        {"foreign RAID then IDE", FOREIGN_RAID + IDE, 1, 0, SUBSYS_ATA100},
        {"IDE then foreign RAID", IDE + FOREIGN_RAID, 1, 0, SUBSYS_ATA100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Table and flag start zeroed for each case, so nothing is carried over and an untouched
        // entry reads 0.
        pci_ctrl_entry table[IDE_PCI_MAX] = {};
        int raid_flag = 0;
        auto fns = parse_lspci_x(c.text, ide_header);
        EXPECT_EQ(build_ide_pci_table(fns, table, &raid_flag, slot_by_device), c.count);
        EXPECT_EQ(raid_flag, c.raid_flag);
        EXPECT_EQ(table[0].subsys_word, c.subsys0);
    }
}

TEST(IdePciTable, EntryFields)
{
    pci_ctrl_entry table[IDE_PCI_MAX] = {};
    int raid_flag = 0;
    auto fns = parse_lspci_x(RAID + IDE, ide_header);
    ASSERT_EQ(build_ide_pci_table(fns, table, &raid_flag, slot_by_device), 2);
    EXPECT_EQ(table[1].bus, 0);
    // Locations are hexadecimal: 00:1f.1 is device 31, which is also what slot_by_device compares.
    EXPECT_EQ(table[1].device, 0x1f);
    EXPECT_EQ(table[1].function, 1);
    EXPECT_EQ(table[1].slot, 4);
    // Words are put together low byte first: 56 4e 12 02 becomes 0x02124E56.
    EXPECT_EQ(table[1].id_word, 0x02124E56u);
    EXPECT_EQ(table[1].subsys_word, SUBSYS_ATA100);
    EXPECT_EQ(table[2].subsys_word, 0u);  // beyond the count: as never written

    // The last row without its line end: the entry keeps the subsystem it had.
    table[0].subsys_word = 0x12345678;
    // All the digits are there, but a row counts only with its line end, so the subsystem word is
    // missing. The id comes from the complete row 00 and is replaced as usual.
    fns = parse_lspci_x(function("00:1f.2 IDE interface: x", "86 80 11 24", "56 4e 45 00", false), ide_header);
    ASSERT_EQ(build_ide_pci_table(fns, table, &raid_flag, slot_by_device), 1);
    EXPECT_EQ(table[0].subsys_word, 0x12345678u);
    EXPECT_EQ(table[0].id_word, 0x24118086u);
}

TEST(IdePciTable, AtMostThirtyTwoControllers)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += IDE2;
    // The table has room for exactly IDE_PCI_MAX entries, so with 40 controllers the builder must
    // stop there, or it would write past the end.
    pci_ctrl_entry table[IDE_PCI_MAX] = {};
    int raid_flag = 0;
    EXPECT_EQ(build_ide_pci_table(parse_lspci_x(text, ide_header), table, &raid_flag, slot_by_device), IDE_PCI_MAX);
}

TEST(IdePciTable, MalformedHeaderIsToldAsAPlainLine)
{
    testing::internal::CaptureStderr();
    // The text names an IDE interface but has no location in front, so no function can be made of
    // it; it is reported and dropped.
    auto fns = parse_lspci_x("IDE interface: no location\n", ide_header);
    EXPECT_TRUE(fns.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "lspci: controller line without bus:device.function skipped: IDE interface: no location\n");
}

}  // namespace
