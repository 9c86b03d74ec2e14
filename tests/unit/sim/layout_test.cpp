/*
 * Checks the files and byte tables that stand in for a machine's hardware, built from JSON
 * descriptions. The first two tests call the table builders directly and compare single bytes with
 * the PCI layouts. The others pass whole descriptions to sim_layout, which writes a tree under a
 * temporary root, and read the files back or expect a refusal with an error text.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "sim/sim.h"
#include "tests/support/tempdir.h"

namespace {

// The member dir is initialised from tmp, so tmp has to be declared first. A file that cannot be
// opened reads as an empty vector, which the size checks then catch.
struct tmp_root {
    vxa::test::TempDir tmp{"simlayout"};
    std::string dir = tmp.path;
    std::vector<uint8_t> read(const std::string& rel) const
    {
        std::ifstream in(dir + rel, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST(Layout, RoutingTableBytes)
{
    auto t = sim_build_pir({{"entries", {{{"bus", 2}, {"dev", 5}, {"slot", 6}}}}});
    // A 32-byte header and one 16-byte entry. The entry starts at byte 32 with the bus, then the
    // device number shifted left by 3 (5 becomes 0x28), and has the slot at its byte 14.
    ASSERT_EQ(t.size(), 48u);
    EXPECT_EQ(std::string(t.begin(), t.begin() + 4), "$PIR");
    EXPECT_EQ(t[4], 0x00);
    EXPECT_EQ(t[5], 0x01);
    EXPECT_EQ(t[6], 48);
    EXPECT_EQ(t[32], 2);
    EXPECT_EQ(t[33], 0x28);
    EXPECT_EQ(t[46], 6);
    uint8_t sum = 0;
    for (uint8_t b : t)
        sum = uint8_t(sum + b);
    // The checksum byte is chosen so that the whole table adds up to zero modulo 256.
    EXPECT_EQ(sum, 0);
}

TEST(Layout, ConfigurationHeaders)
{
    auto dev = sim_config_space({{"vendor", "0x4E56"},
                                 {"device", "0x0046"},
                                 {"class", "0x010400"},
                                 {"subsys_vendor", "0x4E56"},
                                 {"subsys_id", "0x4070"},
                                 {"irq", 11}});
    EXPECT_EQ((std::vector<uint8_t>(dev.begin(), dev.begin() + 4)),
              (std::vector<uint8_t>{0x56, 0x4E, 0x46, 0x00}));
    // The class code is stored low byte first, so 0x010400 reads 00, 04, 01 from byte 9.
    EXPECT_EQ(dev[9], 0x00);
    EXPECT_EQ(dev[10], 0x04);
    EXPECT_EQ(dev[11], 0x01);
    EXPECT_EQ(dev[14], 0x00);
    EXPECT_EQ((std::vector<uint8_t>(dev.begin() + 44, dev.begin() + 48)),
              (std::vector<uint8_t>{0x56, 0x4E, 0x70, 0x40}));
    EXPECT_EQ(dev[60], 11);
    auto bridge = sim_config_space({{"bus", 0}, {"class", "0x060400"}, {"secondary_bus", 2}});
    // Class 0x0604 selects the bridge header, type 1. Bytes 24 to 26 are then the primary,
    // secondary and subordinate bus; the last equals the secondary bus when the description gives
    // no other.
    EXPECT_EQ(bridge[14], 0x01);
    EXPECT_EQ(bridge[24], 0);
    EXPECT_EQ(bridge[25], 2);
    EXPECT_EQ(bridge[26], 2);
}

TEST(Layout, MachineTree)
{
    tmp_root r;
    sim_json m = {
        {"pci", {{{"bus", 0}, {"dev", 5}, {"vendor", 1}, {"device", 2}, {"irq", 10}}}},
        {"pir", {{"entries", {{{"bus", 0}, {"dev", 5}, {"slot", 3}}}}, {"at", "0xF0100"}}},
        {"files", {{"/proc/devices", "104 nciss\n"}}},
        {"devices",
         {{{"node", "/dev/nciss/c0d0"}, {"model", "nciss"}},
          {{"node", "/dev/nciss/c1d0"}, {"model", "nciss"}, {"present", false}}}}};
    std::string err;
    ASSERT_EQ(sim_layout(r.dir, m, &err), 0) << err;
    auto devices = r.read("/proc/bus/pci/devices");
    // The first field is the bus followed by device and function in one byte: device 5 gives 5 <<
    // 3, or 0x28. The interrupt is hexadecimal too, so 10 is written as a.
    EXPECT_EQ(std::string(devices.begin(), devices.begin() + 16), "0028\t00010002\ta\t");
    EXPECT_EQ(r.read("/proc/bus/pci/00/05.0").size(), 256u);
    auto mem = r.read("/dev/mem");
    // The memory file covers the first megabyte, so the table's physical address is also its
    // offset in the file.
    ASSERT_EQ(mem.size(), 0x100000u);
    EXPECT_EQ(std::string(mem.begin() + 0xF0100, mem.begin() + 0xF0104), "$PIR");
    // The second controller is marked as not present and gets no node.
    EXPECT_EQ(sim_device_nodes(m).size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(r.dir + "/dev/nciss"));
}

TEST(Layout, BadMachinesAreRefused)
{
    // The second path starts with the permitted /proc/ but climbs out with "..", so a check of the
    // prefix alone would let it through.
    struct Case {
        const char* name;
        sim_json m;
    } cases[] = {
        {"file outside the hardware trees", {{"files", {{"/etc/passwd", "x"}}}}},
        {"file climbing out", {{"files", {{"/proc/../../etc/x", "x"}}}}},
        {"file that is not text", {{"files", {{"/proc/x", 5}}}}},
        {"unknown model", {{"devices", {{{"node", "/dev/x"}, {"model", "nothing"}}}}}},
        {"node outside /dev", {{"devices", {{{"node", "/var/x"}, {"model", "nciss"}}}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tmp_root r;
        std::string err;
        EXPECT_EQ(sim_layout(r.dir, c.m, &err), -1);
        EXPECT_FALSE(err.empty());
        EXPECT_FALSE(std::filesystem::exists(r.dir + "/etc"));
    }
}

}  // namespace
