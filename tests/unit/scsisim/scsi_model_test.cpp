// The emulated SCSI disk and tape against replies written out by hand from the command
// layouts, and the kernel's /proc texts the machine's SCSI hosts give.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "sim/sim.h"

namespace {

using bytes = std::vector<uint8_t>;

// The base disk, which tests copy before changing a field. The last block is written as
// hexadecimal text and the block length as a plain number.
const sim_json kDisk = {
    {"node", "/dev/sda"}, {"model", "scsidisk"}, {"vendor", "NORVEX"}, {"product", "VXD18 Ultra"},
    {"rev", "B012"},      {"serial", "3BT0A1C2"}, {"ansi", 3},         {"last_lba", "0x021EB48F"},
    {"block_length", 512}};

// Log pages are keyed by page number in hexadecimal, and a value's text also fixes its length:
// "0005" becomes 2 bytes and the 16-digit value 8. The entry under results makes the call for page
// 02 return 34 in place of 0.
const sim_json kTape = {
    {"node", "/dev/nst0"}, {"model", "scsitape"}, {"vendor", "NORVEX"}, {"product", "TDX7000"},
    {"rev", "V130"}, {"serial", "TNX4400123"}, {"vendor_page", "DLT 35/70 Loader"},
    {"cleaning", {{"required", true}}},
    {"log_pages", {{"02", {{{"code", 2}, {"value", "0005"}}, {{"code", 0x0106}, {"value", "0000000000000001"}}}}}},
    {"results", {{"log_02", 34}}}};

struct answer {
    int result;
    bytes reply;  // the block from byte 8
};

// One pass-through request: lengths 0 and outlen, the command from byte 8.
answer ask(sim_json dev, bytes cdb, uint32_t outlen)
{
    // The block is an 8-byte header and 256 bytes that carry the command in and the reply out, so
    // the reply overwrites the command. The output length is little-endian from byte 4, and
    // setting its two low bytes covers lengths up to 65535.
    bytes blk(8 + 256, 0);
    blk[4] = uint8_t(outlen);
    blk[5] = uint8_t(outlen >> 8);
    std::memcpy(&blk[8], cdb.data(), cdb.size());
    hw_wire_request req;
    req.kind = HW_WIRE_REQUEST;
    req.code = 1;
    // One buffer with no parent, marked by -1. The request refers to blk and does not copy it,
    // which is why the reply can be read from blk after sim_answer returns.
    req.descs = {{uint32_t(blk.size()), -1, 0}};
    req.bufs.emplace_back(blk);
    std::string node = dev["node"];
    sim_json machine = sim_json::object();
    sim_call c{node, dev, machine, req, 0, 0, -1, 0, {}};
    sim_answer(c);
    // The 300-byte request below asks for more than the block holds; without this limit the copy
    // of the reply would run past its end.
    size_t n = std::min<size_t>(outlen, blk.size() - 8);
    return {c.result, bytes(blk.begin() + 8, blk.begin() + 8 + n)};
}

// Makes a fixed-width field padded with blanks. A longer string is cut at n, and no terminator is
// added.
bytes text(const char* s, size_t n)
{
    bytes b(n, ' ');
    std::memcpy(b.data(), s, std::min(n, std::strlen(s)));
    return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ScsiSim, InquiryAndVitalProductPages)
{
    auto a = ask(kDisk, {0x12, 0, 0, 0, 0x60, 0}, 96);
    ASSERT_EQ(a.result, 0);
    // Byte 2 is the ANSI level from the description, and 91 is the 96-byte reply less its first 5
    // bytes. The header and the three texts fill 36 bytes; the remainder of the requested length
    // must be zero.
    bytes want = cat({{0x00, 0x00, 0x03, 0x02, 91, 0, 0, 0}, text("NORVEX", 8), text("VXD18 Ultra", 16),
                      text("B012", 4)});
    want.resize(96, 0);
    EXPECT_EQ(a.reply, want);

    a = ask(kDisk, {0x12, 0x01, 0x80, 0, 0x40, 0}, 64);
    want = cat({{0x00, 0x80, 0x00, 0x08}, text("3BT0A1C2", 8)});
    want.resize(64, 0);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.reply, want);

    a = ask(kTape, {0x12, 0x01, 0xCC, 0, 0x24, 0}, 36);
    // The page length of 28 covers 4 zero bytes and the 24-character name, so the name starts at
    // byte 8, where decode_vendor_page looks for it.
    want = cat({{0x01, 0xCC, 0x00, 28, 0, 0, 0, 0}, text("DLT 35/70 Loader", 24)});
    want.resize(36, 0);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.reply, want);
    // A disk has no vendor page.
    EXPECT_NE(ask(kDisk, {0x12, 0x01, 0xCC, 0, 0x24, 0}, 36).result, 0);
}

TEST(ScsiSim, CapacityTenAndSixteen)
{
    auto a = ask(kDisk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.reply, (bytes{0x02, 0x1E, 0xB4, 0x8F, 0, 0, 0x02, 0x00}));
    sim_json big = kDisk;
    big["last_lba"] = "0x1FFFFFFFF";
    big["block_length"] = 4096;
    a = ask(big, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    // A last block number that needs more than 32 bits is given as FFFFFFFF by the ten-byte
    // command, while the block length stays correct. The sixteen-byte command that follows returns
    // the real number, 0x1FFFFFFFF, in 8 bytes.
    EXPECT_EQ(a.reply, (bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0x00}));
    a = ask(big, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32);
    bytes want = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0};
    want.resize(32, 0);
    EXPECT_EQ(a.reply, want);
}

TEST(ScsiSim, InformationalExceptionsPageWithAndWithoutBlockDescriptor)
{
    sim_json d = kDisk;
    d["dexcpt"] = true;
    auto a = ask(d, {0x1A, 0, 0x1C, 0, 24, 0}, 24);
    EXPECT_EQ(a.result, 0);
    // The 24 bytes are a 4-byte header, an 8-byte descriptor and the 12-byte page, so byte 0 is
    // 23. The descriptor's block count has 24 bits, too few for this disk, and holds FFFFFF; its
    // last three bytes are the block length, 0x000200.
    EXPECT_EQ(a.reply, (bytes{23, 0, 0, 8, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0x00,
                              0x1C, 0x0A, 0x08, 0x04, 0, 0, 0, 0, 0, 0, 0, 1}));
    d["dexcpt"] = false;
    // With no descriptor the page moves up to byte 4 and the reply shrinks to 16 bytes, so byte 0
    // becomes 15 and byte 3 becomes 0.
    d["block_descriptor"] = false;
    a = ask(d, {0x1A, 0, 0x1C, 0, 24, 0}, 24);
    bytes want = {15, 0, 0, 0, 0x1C, 0x0A, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 1};
    want.resize(24, 0);
    EXPECT_EQ(a.reply, want);
    EXPECT_NE(ask(kTape, {0x1A, 0, 0x1C, 0, 24, 0}, 24).result, 0);
}

TEST(ScsiSim, LogPagesAsParameterLists)
{
    // The low six bits of the third command byte select the page, so 0x42 asks for page 02 and the
    // later 0x7E for page 3E.
    auto a = ask(kTape, {0x4D, 0, 0x42, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
    // A non-zero result does not suppress the data: the full page is still compared below.
    EXPECT_EQ(a.result, 34);
    // The page length of 18 is 4 + 2 for the first parameter and 4 + 8 for the second. Code 0x0106
    // is stored with its high byte first.
    bytes want = {0x02, 0, 0, 18, 0x00, 0x02, 0, 2, 0x00, 0x05, 0x01, 0x06, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1};
    want.resize(255, 0);
    EXPECT_EQ(a.reply, want);
    // The vendor page's parameter 1 carries the cleaning bits.
    a = ask(kTape, {0x4D, 0, 0x7E, 0, 0, 0, 0, 0, 0xFF, 0x40}, 255);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(bytes(a.reply.begin(), a.reply.begin() + 12), (bytes{0x3E, 0, 0, 8, 0, 1, 0, 4, 0x02, 0, 0, 0}));
    // Page 03 is not in the description, so it fails rather than coming back empty.
    EXPECT_NE(ask(kTape, {0x4D, 0, 0x43, 0, 0, 0, 0, 0, 0xFF, 0}, 255).result, 0);
}

TEST(ScsiSim, MalformedRequestsAreRefused)
{
    sim_json dev = kDisk;
    hw_wire_request req;
    req.kind = HW_WIRE_REQUEST;
    req.code = 1;
    // This request is built by hand because ask always sends a full block. Ten bytes leave two
    // after the 8-byte header, too few for a command.
    bytes tiny(10, 0);
    req.descs = {{10, -1, 0}};
    req.bufs.emplace_back(tiny);
    std::string node = "/dev/sda";
    sim_json machine = sim_json::object();
    sim_call c{node, dev, machine, req, 0, 0, -1, 0, {}};
    sim_answer(c);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.err, EINVAL);
    // An output length beyond the block.
    EXPECT_EQ(ask(kDisk, {0x12, 0, 0, 0, 0x60, 0}, 300).result, -1);
}

TEST(ScsiSim, ProcTextsOfTheHosts)
{
    // The tape is listed before the disk but sits on a higher host, so the expected listing shows
    // that devices are ordered by host and not by their place in the description. The tape also
    // omits its ANSI level, which then reads 02, and both omit channel and LUN, which read 00.
    sim_json m = {
        {"scsi_hosts", {{{"host", 0}, {"driver", "sym53c8xx"}, {"io", "0xe800"}},
                        {{"host", 2}, {"driver", "aic7xxx"}, {"pci", {{"bus", 0}, {"dev", 12}, {"fn", 0}}}},
                        {{"host", 3}, {"driver", "aic7xxx"}, {"pci_line", false}}}},
        {"devices", {{{"node", "/dev/nst0"}, {"model", "scsitape"}, {"host", 2}, {"id", 4}, {"vendor", "NORVEX"},
                      {"product", "TDX7000"}, {"rev", "V130"}},
                     {{"node", "/dev/sda"}, {"model", "scsidisk"}, {"host", 0}, {"id", 1}, {"vendor", "NORVEX"},
                      {"product", "VXD18 Ultra"}, {"rev", "B012"}, {"ansi", 3}}}}};
    // Each generator appends path and text pairs to one shared list, which is then turned into a
    // map so the checks can look files up by path.
    std::vector<std::pair<std::string, std::string>> files;
    for (auto gen : sim_machine_files_fns())
        gen(m, files);
    std::map<std::string, std::string> f(files.begin(), files.end());
    EXPECT_EQ(f["/proc/scsi/scsi"],
              "Attached devices: \n"
              "Host: scsi0 Channel: 00 Id: 01 Lun: 00\n"
              "  Vendor: NORVEX   Model: VXD18 Ultra      Rev: B012\n"
              "  Type:   Direct-Access                    ANSI SCSI revision: 03\n"
              "Host: scsi2 Channel: 00 Id: 04 Lun: 00\n"
              "  Vendor: NORVEX   Model: TDX7000          Rev: V130\n"
              "  Type:   Sequential-Access                ANSI SCSI revision: 02\n");
    // The description gives just the first port; the listed range spans 128 ports, from e800 to
    // e87f.
    EXPECT_NE(f["/proc/ioports"].find("e800-e87f : sym53c8xx\n"), std::string::npos);
    // The PCI numbers are printed in hexadecimal, so device 12 appears as 0c. Host 3 sets pci_line
    // to false and its text must not mention PCI.
    EXPECT_NE(f["/proc/scsi/aic7xxx/2"].find("PCI 00/0c/00"), std::string::npos);
    EXPECT_EQ(f["/proc/scsi/aic7xxx/3"].find("PCI"), std::string::npos);
    EXPECT_TRUE(f.count("/proc/scsi/sym53c8xx/0"));
}

}  // namespace
