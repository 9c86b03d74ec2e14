/*
 * Checks how the text of /proc/nvxpci becomes a table of PCI devices and their slots, and how the
 * array, IDE and SCSI agents differ in reading it. Most tests go through read_and_find, which puts
 * the text under a temporary hardware root, reads the table with standard error captured and looks
 * up one device. The agents differ in table size, in the answer for an unknown device and in their
 * warnings. The last test checks the order of sources: the routing table first, this table second.
 */
#include "agent/devices/healthpci.h"
#include "agent/devices/pcibios.h"
#include "hwroot.h"

namespace {

// The tests index their expected values by position in this array, so its order must match theirs.
constexpr health_agent kAgents[] = {HEALTH_ARRAY, HEALTH_IDE, HEALTH_SCSI};

struct read_result {
    int rc;
    int slot;
    size_t records;
    std::string err;
};

// No text means that the file does not exist at all, which is a different case from an empty file.
// The lookup runs even when reading failed, so the not-found answer can be checked too.
read_result read_and_find(health_agent agent, const std::optional<std::string>& text, int bus,
                          int dev)
{
    sim_json m = {{"files", sim_json::object()}};
    if (text)
        m["files"]["/proc/nvxpci"] = *text;
    hw_root_dir root(m);
    root.use();
    health_pci_table t{agent, {}};
    testing::internal::CaptureStderr();
    int rc = read_health_pci_table(t);
    std::string err = testing::internal::GetCapturedStderr();
    return {rc, health_slot_of(t, bus, dev), t.recs.size(), err};
}

const std::string kHeader = "Bus Dev Func VendorID DeviceID Slot\n";

// Device numbers are written in hexadecimal and slots in decimal: device 17 appears as "11" with
// slot 17. Each device thus has its own number as slot, and a lookup shows at once whether its
// line was kept.
std::string many_lines(int n)
{
    std::string s = kHeader;
    char line[64];
    for (int d = 0; d < n; ++d) {
        std::snprintf(line, sizeof line, "00  %02x  0    4e56     0046    %2d\n", d, d);
        s += line;
    }
    return s;
}

// Slots are read from the last two digits, so 123 gives 23. An unknown device gives 0 for array
// and IDE but -1 for SCSI. A last line without a newline is dropped by the array agent alone,
// though all three log it. Device 17 of 40 lies beyond the array agent's table.
TEST(HealthTable, ReaderCasesForEachAgent)
{
    struct Case {
        const char* name;
        std::optional<std::string> text;
        int bus, dev;
        int slot[3];  // array, IDE, SCSI
        std::string err;
    } cases[] = {
        {"blank and 5", kHeader + "00  05  0    4e56     0046     5\n", 0, 5, {5, 5, 5}, ""},
        {"123 gives 23", "00 05 0 4e56 0046 123\n", 0, 5, {23, 23, 23}, ""},
        {"first of two wins", "00 05 0 1 1  3\n00 05 1 1 1  7\n", 0, 5, {3, 3, 3}, ""},
        {"function not compared", "00 05 3 1 1  4\n", 0, 5, {4, 4, 4}, ""},
        {"lines with parentheses or Bus skipped",
         "00 05 0 1 1  8 (x)\n00 05 0 1 1  9 )\nBus 00 05 0 1 1 10\n00 05 0 1 1 11\n",
         0,
         5,
         {11, 11, 11},
         ""},
        {"no match", "00 05 0 1 1  3\n", 0, 6, {0, 0, -1}, ""},
        {"last line without newline",
         "00 05 0 4e56 0046 12",
         0,
         5,
         {0, 12, 12},
         "line not ended with a CR\n"},
        {"over-long line is one record",
         "00 05 0 4e56 0046" + std::string(150, ' ') + " 9\n00 06 0 1 1  2\n",
         0,
         6,
         {2, 2, 2},
         ""},
        {"more lines than the table holds", many_lines(40), 0, 17, {0, 17, 17}, ""},
    };
    for (const Case& c : cases) {
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(std::string(c.name) + " agent " + std::to_string(a));
            auto r = read_and_find(kAgents[a], c.text, c.bus, c.dev);
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.slot, c.slot[a]);
            // Only this one message is ruled out, since a case may log something else, such as
            // records beyond the table.
            if (c.err.empty())
                EXPECT_EQ(r.err.find("line not ended"), std::string::npos) << r.err;
            else
                EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
}

TEST(HealthTable, RecordCounts)
{
    EXPECT_EQ(read_and_find(HEALTH_ARRAY, many_lines(40), 0, 0).records, 16u);
    EXPECT_EQ(read_and_find(HEALTH_IDE, many_lines(80), 0, 0).records, 71u);
    EXPECT_EQ(read_and_find(HEALTH_SCSI, many_lines(40), 0, 0).records, 32u);
    // A damaged file is one log line per reading, not one per line.
    auto damaged = read_and_find(HEALTH_ARRAY, "x\ny\n00 05\n\n00 05 0 1 1  4\n", 0, 5);
    EXPECT_EQ(damaged.records, 1u);
    EXPECT_NE(damaged.err.find("3 lines without six fields ignored\n"), std::string::npos);
    // The first and the last match are the same place, so the message appears once.
    EXPECT_EQ(damaged.err.find("six fields"), damaged.err.rfind("six fields")) << damaged.err;
    EXPECT_NE(read_and_find(HEALTH_ARRAY, many_lines(40), 0, 0)
                  .err.find("24 records beyond the 16 the table holds ignored\n"),
              std::string::npos);
    auto longline =
        read_and_find(HEALTH_ARRAY, "00 05 0 4e56 0046" + std::string(150, ' ') + " 9\n", 0, 5);
    EXPECT_EQ(longline.records, 1u);
    EXPECT_EQ(longline.slot, 9);
}

TEST(HealthTable, MissingFileWarnsPerAgent)
{
    const char* msg[] = {"WARNING: Norvex health driver not installed.\n",
                         "vxaided: Norvex health driver not properly installed.\n",
                         "vxascsid: Norvex health driver not installed.\n"};
    const int none[] = {0, 0, -1};
    for (int a = 0; a < 3; ++a) {
        SCOPED_TRACE(a);
        auto r = read_and_find(kAgents[a], std::nullopt, 0, 5);
        EXPECT_EQ(r.rc, -1);
        // The whole captured text must match, so the warning is the only output.
        EXPECT_EQ(r.err, msg[a]);
        EXPECT_EQ(r.slot, none[a]);
    }
}

// Device 5 is in both tables, and the routing table's 3 wins over 7. Device 9 is only in the
// health table and gets 8. Device 11 is in neither and gets 255.
TEST(HealthTable, UsedOnlyWhenTheRoutingTableHasNoSlot)
{
    sim_json m = {
        {"pci",
         {{{"bus", 0}, {"dev", 5}, {"vendor", 1}, {"device", 2}, {"class", "0x010400"}},
          {{"bus", 0}, {"dev", 9}, {"vendor", 1}, {"device", 2}, {"class", "0x010400"}}}},
        {"pir", {{"entries", {{{"bus", 0}, {"dev", 5}, {"slot", 3}}}}}},
        {"nvxpci", {{{"bus", 0}, {"dev", 5}, {"slot", 7}}, {{"bus", 0}, {"dev", 9}, {"slot", 8}}}}};
    hw_root_dir root(m);
    auto r = in_child(root, [] {
        // The table is handed over empty, and the test itself never reads the file into it.
        health_pci_table t{HEALTH_SCSI, {}};
        int a = controller_slot(t, 0, 5, 0);
        int b = controller_slot(t, 0, 9, 0);
        int c = controller_slot(t, 0, 11, 0);
        std::printf("%d %d %d\n", a, b, c);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3 8 255\n");
}

}  // namespace
