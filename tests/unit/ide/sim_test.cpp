// The IDE device models, pinned to the same hand-made bytes as the agent's decoders.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/models/ide.h"
#include "vectors.h"

namespace {

// One request on the RAID node; the call's result, the block as answered in *block.
int answer(const sim_json& dev, std::vector<uint8_t>& block)
{
    std::string node = "/dev/sda";
    sim_json machine = sim_json::object();
    sim_json d = dev;
    hw_wire_request req;
    req.kind = HW_WIRE_REQUEST;
    req.code = 1;
    // The request views the caller's vector without copying it, so the reply lands in block
    // itself, which must keep its size and storage until sim_answer returns.
    req.bufs.push_back(std::span<uint8_t>(block));
    req.descs.push_back({uint32_t(block.size()), -1, 0});
    sim_call call{node, d, machine, req, 0, 0, -1, 0, {}};
    sim_answer(call);
    return call.result;
}

std::vector<uint8_t> reply_of(const sim_json& dev, std::vector<uint8_t> block)
{
    EXPECT_EQ(answer(dev, block), 0);
    return block;
}

// Mirrors the hand-made vectors: stripe 65536 is their 00 00 01 00, state 14 their 0x0E. Member 0
// has no transfer_mode, state, capacity or smart, so missing keys must come out as zero.
const sim_json RAID = sim_json::parse(R"({
  "model": "ideraid",
  "inquiry": {"vendor": "AMI", "product": "IDE RAID", "revision": "1.00"},
  "controllers": [{"number": 0, "major": 2, "minor": 10}, {"number": 1, "major": 3, "minor": 1}],
  "logical_drives": [{"number": 1, "raid_level": 1, "state": 2, "stripe": 65536, "capacity": 2097152,
    "members": [{"id": 0, "model": "DISK A", "serial": "SER0", "firmware": "F1"},
                {"id": 2, "model": "DISK B", "serial": "SER2", "firmware": "F2", "transfer_mode": 4,
                 "state": 14, "capacity": 1048576, "smart": 1}]}],
  "spares": [{"id": 3, "serial": "SPARE3"}]
})");

TEST(IdeSim, RaidRepliesAreTheDocumentedBytes)
{
    EXPECT_EQ(sim_ideraid_ctlr_info(RAID), ide_vectors::ctlr_info());
    EXPECT_EQ(sim_ideraid_spare_pool(RAID), ide_vectors::spare_pool());
    EXPECT_EQ(sim_ideraid_inquiry(RAID), ide_vectors::raid_inquiry());
    // The hand-made model is blank-padded; the driver's records are NUL-padded.
    auto want = ide_vectors::raid_info();
    // Member 1 starts at 185 and its model follows the 4-byte id, at 189. After the 6 letters of
    // DISK B, the 75 blanks at 195 to 269 become zeros; the serial at 270 stays as it is.
    std::memset(&want[189 + 6], 0, 81 - 6);
    EXPECT_EQ(sim_ideraid_raid_info(RAID), want);
}

TEST(IdeSim, RaidRequestsThroughTheNode)
{
    auto blk = reply_of(RAID, ide_vectors::raid_info_request());
    auto want = ide_vectors::raid_info();
    std::memset(&want[189 + 6], 0, 81 - 6);
    EXPECT_EQ(std::vector<uint8_t>(blk.begin() + 28, blk.begin() + 28 + 2579), want);

    // 8 bytes of lengths, then 36 bytes of room for the reply. The command sits at 8 (0x12 is SCSI
    // INQUIRY, inq[12] its allocation length) and the reply overwrites it.
    std::vector<uint8_t> inq(44, 0);
    inq[4] = 36;
    inq[8] = 0x12;
    inq[12] = 36;
    blk = reply_of(RAID, inq);
    EXPECT_EQ(std::vector<uint8_t>(blk.begin() + 8, blk.end()), ide_vectors::raid_inquiry());

    // An ordinary disk at the node refuses the vendor command.
    sim_json disk = RAID;
    // The flag is the one difference from the device that answered above, so the refusal must come
    // from it and not from the model name.
    disk["raid"] = false;
    auto req_block = ide_vectors::raid_info_request();
    EXPECT_NE(answer(disk, req_block), 0);
}

TEST(IdeSim, IdentifyBlockAndText)
{
    // 2^32 sectors do not fit in 32 bits: the 1 shows up in the upper word pair, at byte 204. Keys
    // under "words" count 16-bit words, so 88 is byte 176; keys under "bytes" are byte offsets.
    sim_json dev = sim_json::parse(R"({"node": "/dev/hde", "model": "idedrive", "media": "disk",
        "ident": {"model": "MODEL X", "serial": "SN12345678", "firmware": "FW01", "sectors": 1000,
                  "sectors48": 4294967296, "words": {"88": "0x203f"}, "bytes": {"103": 4}}})");
    auto b = sim_ide_identify_block(dev);
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 40), "SN12345678          ");
    EXPECT_EQ(std::string(b.begin() + 46, b.begin() + 54), "FW01    ");
    EXPECT_EQ(std::string(b.begin() + 54, b.begin() + 61), "MODEL X");
    EXPECT_EQ(sim_get32(b, 120), 1000u);
    EXPECT_EQ(sim_get16(b, 166), 1u << 10);
    EXPECT_EQ(sim_get32(b, 204), 1u);
    EXPECT_EQ(sim_get16(b, 176), 0x203Fu);
    EXPECT_EQ(b[103], 4);
    std::string text = sim_ide_identify_text(b);
    // The first six lines (words 0-47) as the hand-made text has them.
    std::string first;
    size_t at = 0;
    for (int i = 0; i < 6; ++i)
        at = text.find('\n', at) + 1;
    EXPECT_EQ(text.substr(0, at), ide_vectors::identify_text());
    // At 8 words a line, the 256 words of a 512-byte block take 32 lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
}

}  // namespace
