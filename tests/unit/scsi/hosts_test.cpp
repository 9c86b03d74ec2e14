// Controllers and kernel hosts: model codes, I/O bases from the scan, host numbers from the
// drivers' directories and their mapping by I/O range or PCI location.
#include <gtest/gtest.h>

#include <cstring>

#include "agent/lspci.h"
#include "agents/scsi/hosts.h"
#include "vxa_config.h"

namespace {

// Stands in for the slot lookup: device 12 gets 0xFF and any other device gets slot 2.
int slot_by_device(int, int dev, int) { return dev == 12 ? 0xFF : 2; }

TEST(ScsiHosts, ModelCodesByIdentityWord)
{
    struct {
        uint32_t vendor, device;
        int model;
    } rows[] = {
        {0x1000, 0x0001, 4}, {0x1000, 0x0003, 6}, {0x1000, 0x000A, 11}, {0x1000, 0x000B, 11},
        {0x1000, 0x000C, 10}, {0x1000, 0x000F, 8}, {0x9005, 0x0080, 12}, {0x9005, 0x00C0, 12},
        {MAKER_PCI_VENDOR_SWAPPED, 0x1044, 2}, {MAKER_PCI_VENDOR_SWAPPED, 0x3144, 5},
        {MAKER_PCI_VENDOR, 0x1044, 1}, {0x1000, 0x0010, 1}, {0x8086, 0x000F, 1},
    };
    // The identity word has the device in its upper half and the vendor in its lower half, so
    // 1000:000F is 0x000F1000. Pairs without their own code give 1, and 8086:000F shows that the
    // device number alone does not decide.
    for (auto& r : rows)
        EXPECT_EQ(scsi_model_code(r.device << 16 | r.vendor), r.model) << std::hex << r.vendor << ":" << r.device;
}

TEST(ScsiHosts, ScanGivesSlotModelAndOnlyIoBases)
{
    // The bytes are little-endian: "00 10 0f 00" is vendor 0x1000, device 0x000F. The base "01 e8
    // 00 00" reads 0x0000E801; its lowest bit marks an I/O range and is cleared to give 0xe800.
    // The second function's base has that bit clear.
    const char* out =
        "00:06.0 SCSI storage controller: Example 53c875 (rev 04)\n"
        "00: 00 10 0f 00 07 00 10 02 04 00 00 01 00 40 80 00\n"
        "10: 01 e8 00 00 00 e0 bf fe 00 00 00 00 00 00 00 00\n"
        "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "00:0c.0 SCSI storage controller: Example U160 (rev 01)\n"
        "00: 05 90 c0 00 07 00 10 02 01 00 00 01 00 40 00 00\n"
        "10: 00 e0 bf fe 00 00 00 00 00 00 00 00 00 00 00 00\n"  // a memory range: no I/O base
        "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    auto table = scsi_pci_entries(parse_lspci_x(out, scsi_header), slot_by_device);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].slot, 2);
    EXPECT_EQ(table[0].model, 8);
    EXPECT_EQ(table[0].io_base, 0xe800u);
    EXPECT_EQ(table[1].slot, 0xFF);
    EXPECT_EQ(table[1].model, 12);
    EXPECT_EQ(table[1].io_base, 0u);
}

TEST(ScsiHosts, TwoHostsOfOneDriverFollowTheIoportsOrder)
{
    const char* ioports =
        "0000-001f : dma1\n"
        "  d000-d0ff : aic7xxx\n"
        "ec00-ec7f : sym53c8xx\n"
        "e800-e87f : sym53c8xx\n"
        "zzzz-e87f : sym53c8xx\n";  // unreadable: skipped
    // Only the named driver's ranges are returned, in the order of the listing and not by address.
    // The pairing with host numbers below depends on that.
    auto starts = read_ioports(ioports, "sym53c8xx");
    ASSERT_EQ(starts, (std::vector<uint32_t>{0xec00, 0xe800}));
    std::vector<scsi_pci_entry> table(2);
    table[0].io_base = 0xe800;
    table[1].io_base = 0xec00;
    auto hosts = host_numbers({"1", "0", "README"});
    ASSERT_EQ(hosts, (std::vector<std::string>{"0", "1"}));
    // Hosts and ranges are paired by position, so host "0" gets 0xec00 and host "1" gets 0xe800.
    for (size_t k = 0; k < hosts.size(); ++k)
        set_host_name_by_io(table, starts[k], hosts[k]);
    // Host 0 drives the first range listed, which is the second function's.
    EXPECT_STREQ(table[1].host, "scsi0");
    EXPECT_STREQ(table[0].host, "scsi1");
    // No entry has this I/O base, so nothing is named and -1 comes back.
    EXPECT_EQ(set_host_name_by_io(table, 0x1234, "7"), -1);
}

TEST(ScsiHosts, HostNumbersAreWholeNumbersInNumberOrder)
{
    // The order is numeric, so "10" comes after "3", where sorting as text would put it first.
    // Names that are empty, contain a letter or have seven digits are dropped.
    EXPECT_EQ(host_numbers({"10", "2", "12a", "", "1234567", "3"}), (std::vector<std::string>{"2", "3", "10"}));
    std::vector<scsi_pci_entry> table(1);
    // The entry's bus, device and function are all zero, which is location 0.
    set_host_name_by_location(table, 0, "12");
    EXPECT_STREQ(table[0].host, "scsi12");
}

TEST(ScsiHosts, AicHostsByPciLocationElseTheFirstUnnamedEntry)
{
    // The hexadecimal bus, device and function are packed one byte each, and the first matching
    // line wins over the later 00/00/00. A text without such a line gives no value, which differs
    // from the valid location 0.
    EXPECT_EQ(aic7xxx_pci_location("Adapter\nPCI 02/0c/01, interrupt 10\nPCI 00/00/00\n"), 0x020C01u);
    EXPECT_FALSE(aic7xxx_pci_location("Adapter\nno bus line\n"));
    EXPECT_FALSE(aic7xxx_pci_location("PCI bus 2\n"));

    std::vector<scsi_pci_entry> table(3);
    table[0].bus = 0, table[0].device = 6;
    table[1].bus = 0, table[1].device = 12;
    table[2].bus = 2, table[2].device = 3;
    // The first entry already has a name, so the fallback below must pass over it.
    std::strcpy(table[0].host, "scsi0");
    EXPECT_EQ(set_host_name_by_location(table, 0x000C00, "2"), 0);
    EXPECT_STREQ(table[1].host, "scsi2");
    // A host file without its PCI line: the first entry still without a host name.
    EXPECT_EQ(set_host_name_by_location(table, 0x0F0F0F, "3"), 0);
    EXPECT_STREQ(table[2].host, "scsi3");
    // Every entry has a host name by now, so the fallback finds none and the call fails.
    EXPECT_EQ(set_host_name_by_location(table, 0x0F0F0F, "4"), -1);
}

TEST(ScsiHosts, ControllersTakeTheirOwnEntrysHostOrKeepScsi0)
{
    // Replaces the global table, so entries left by another test cannot take part. The controller
    // list is built from it and needs it filled first.
    scsi_pci_table.assign(3, scsi_pci_entry{});
    scsi_pci_table[0] = {0, 6, 0, 2, 8, "", 0};        // no I/O range, no host
    scsi_pci_table[1] = {0, 6, 1, 2, 8, "scsi1", 0};   // no I/O range, mapped by location
    scsi_pci_table[2] = {0, 12, 0, 5, 12, "scsi2", 0xd000};
    // With 0 the list stays empty although the table has three entries.
    build_cntlr_list(0);
    EXPECT_TRUE(scsi_cntlrs.empty());
    build_cntlr_list(1);
    ASSERT_EQ(scsi_cntlrs.size(), 3u);
    EXPECT_STREQ(scsi_cntlrs[0].host, "scsi0");
    EXPECT_STREQ(scsi_cntlrs[1].host, "scsi1");
    EXPECT_STREQ(scsi_cntlrs[2].host, "scsi2");
    // Controller indexes count from 1, so the second entry has index 2.
    EXPECT_EQ(scsi_cntlrs[1].index, 2);
    EXPECT_EQ(scsi_cntlrs[1].bus_index, 2);
    EXPECT_EQ(scsi_cntlrs[2].io_base, 0xd000u);
    EXPECT_EQ(scsi_cntlrs[2].condition, 2);
    // The result points into the global list itself, so rebuilding the list can invalidate it.
    EXPECT_EQ(find_cntlr_by_host("scsi1"), &scsi_cntlrs[1]);
    EXPECT_EQ(find_cntlr_by_host("scsi9"), nullptr);
}

}  // namespace
