// The kernel's SCSI device listing as the agent reads it: device paths by type and order,
// fields read label by label, malformed lines skipped.
#include <gtest/gtest.h>

#include <string>

#include "agents/scsi/procscsi.h"

// The framework's hooks, which these tests never call.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

const char* TWO_DISKS_TAPE_CHANGER =
    "Attached devices: \n"
    "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n"
    "  Vendor: NORVEX   Model: VXD18 Ultra      Rev: B012\n"
    "  Type:   Direct-Access                    ANSI SCSI revision: 03\n"
    "Host: scsi0 Channel: 00 Id: 01 Lun: 00\n"
    "  Vendor: NORVEX   Model: VXD18            Rev: B012\n"
    "  Type:   Direct-Access                    ANSI SCSI revision: 03\n"
    "Host: scsi1 Channel: 00 Id: 04 Lun: 00\n"
    "  Vendor: NORVEX   Model: TDX7000          Rev: V130\n"
    "  Type:   Sequential-Access                ANSI SCSI revision: 02\n"
    "Host: scsi12 Channel: 01 Id: 05 Lun: 01\n"
    "  Vendor: NORVEX   Model: LIB 8            Rev: 0100\n"
    "  Type:   Medium Changer                   ANSI SCSI revision: 02\n";

TEST(ProcScsi, PathsFollowTypeAndOrderAndFieldsKeepTheirLabels)
{
    auto nodes = parse_proc_scsi(TWO_DISKS_TAPE_CHANGER);
    ASSERT_EQ(nodes.size(), 4u);
    struct want {
        const char *host, *path, *model, *rev, *type;
        int channel, id, lun;
    } rows[] = {
        // A model of two words is stored as its first word and keeps its revision.
        {"scsi0", "/dev/sda", "VXD18", "B012", "Direct-Access", 0, 0, 0},
        {"scsi0", "/dev/sdb", "VXD18", "B012", "Direct-Access", 0, 1, 0},
        // The type is held in 16 characters.
        {"scsi1", "/dev/nst0", "TDX7000", "V130", "Sequential-Acces", 0, 4, 0},
        // Host numbers keep all their digits.
        {"scsi12", "/dev/sg3", "LIB", "0100", "Changer", 1, 5, 1},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(nodes[i].host, rows[i].host);
        EXPECT_STREQ(nodes[i].dev_path, rows[i].path);
        EXPECT_STREQ(nodes[i].vendor, "NORVEX");
        EXPECT_STREQ(nodes[i].model, rows[i].model);
        EXPECT_STREQ(nodes[i].rev, rows[i].rev);
        EXPECT_STREQ(nodes[i].type, rows[i].type);
        EXPECT_EQ(nodes[i].channel, rows[i].channel);
        EXPECT_EQ(nodes[i].id, rows[i].id);
        EXPECT_EQ(nodes[i].lun, rows[i].lun);
    }
    EXPECT_STREQ(nodes[0].ansi_rev, "03");
}

TEST(ProcScsi, MalformedAndStrayLinesAreSkippedAndFieldsStayInTheirWidths)
{
    std::string text =
        "  Vendor: STRAY    Model: BEFORE           Rev: 0001\n"  // before any Host line
        "Host: scsi0 Channel: xx Id: 00 Lun: 00\n"                // malformed: no node
        "  Vendor: LOST     Model: LOST             Rev: 0001\n"
        "  Type:   Direct-Access                    ANSI SCSI revision: 02\n"
        "Host: scsi0 Channel: 00 Id: 02 Lun: 00\n"
        "  Vendor: VERYLONGVENDORNAME Model: AN-EXTREMELY-LONG-MODEL-NAME Rev: REVISION9\n"
        "  Type:   Direct-Access                    ANSI SCSI revision: 0203040506070809\n"
        "Host: scsi123456789012 Channel: 00 Id: 03 Lun: 00\n"     // host name too long
        "Host: scsi1 Channel: 00 Id: 03\n";                       // no Lun: label
    auto nodes = parse_proc_scsi(text);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].id, 2);
    EXPECT_STREQ(nodes[0].vendor, "VERYLONG");
    EXPECT_STREQ(nodes[0].model, "AN-EXTREMELY-LON");
    EXPECT_STREQ(nodes[0].rev, "REVI");
    EXPECT_STREQ(nodes[0].ansi_rev, "0203040");
    // The malformed Host line's devices take no letter: the first disk is still sda.
    EXPECT_STREQ(nodes[0].dev_path, "/dev/sda");
}

TEST(ProcScsi, NoDevicePathAfterSdz)
{
    std::string text;
    for (int i = 0; i < 28; ++i)
        text += "Host: scsi0 Channel: 00 Id: " + std::to_string(i) +
                " Lun: 00\n  Vendor: V Model: M Rev: R\n  Type:   Direct-Access ANSI SCSI revision: 02\n";
    auto nodes = parse_proc_scsi(text);
    ASSERT_EQ(nodes.size(), 28u);
    EXPECT_STREQ(nodes[25].dev_path, "/dev/sdz");
    EXPECT_STREQ(nodes[26].dev_path, "");
    EXPECT_STREQ(nodes[27].dev_path, "");
}

TEST(ProcScsi, CopyTrimmedDropsLeadingBlanksAndFits)
{
    char buf[6];
    copy_trimmed("   \tabcdefgh", buf, sizeof buf);
    EXPECT_STREQ(buf, "abcde");
    copy_trimmed("    ", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

}  // namespace
