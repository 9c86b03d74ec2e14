// The command layer against a controller node: the request bytes each command puts on the
// wire for both drivers, written out by hand from the drivers' layouts, and the results.
#include <gtest/gtest.h>

#include "agents/array/arxcmd.h"
#include "agents/array/ctlr.h"
#include "fake_ctlr.h"

namespace {

// One command and its expected frame. The first-generation test uses only the code and size; the
// other fields describe the second-generation request.
struct cmd_case {
    uint8_t code;
    size_t size;
    uint8_t cdb0;
    // Goes into the top two bits of block byte 9: 1 where data travels to the controller, 2 for
    // the other commands here.
    uint8_t dir;
    uint8_t cdb_len;
    bool unit_sent;
    bool block_sent;
};

// Every command the agent sends, as the second-generation driver frames it.
const cmd_case COMMANDS[] = {
    {0x10, 512, 0x26, 2, 10, true, false},  {0x11, 512, 0x26, 2, 10, false, false},
    {0x12, 1024, 0x26, 2, 10, true, false}, {0x15, 128, 0x26, 2, 10, false, true},
    {0x16, 512, 0x27, 1, 10, false, false}, {0x17, 512, 0x26, 2, 10, false, false},
    {0x50, 512, 0x26, 2, 10, true, false},  {0x65, 536, 0x26, 2, 10, false, true},
    {0x66, 512, 0x26, 2, 10, false, false}, {0x82, 512, 0x26, 2, 10, false, false},
    {0x92, 802, 0x26, 2, 16, false, true},  {0xA0, 256, 0x26, 2, 10, false, true},
    {0xA2, 160, 0x26, 2, 10, false, true},  {0xA3, 256, 0x26, 2, 10, false, true},
    {0xA4, 212, 0x26, 2, 10, false, true},  {0xA7, 8792, 0x27, 2, 10, false, false},
    {0xA8, 8792, 0x26, 2, 10, false, false}, {0xA9, 8792, 0x27, 2, 10, false, false},
    {0xC1, 512, 0x26, 2, 10, false, false},
};

// A non-zero unit and a block number of four different bytes, so a missing field or a swapped byte
// order shows up in the comparison.
constexpr uint8_t UNIT = 5;
constexpr uint32_t BLOCK = 0x11223344;

class ArrayCmd : public ::testing::Test {
protected:
    fake_root root;
    fake_root::node* node = nullptr;
    int fd = -1;
    arx_link to{-1, DRIVER_VIVEDARU};

    // The ASSERT returns from this helper only, not from the calling test, and in that case the
    // link is left as it was.
    void open_as(int driver, const char* path) {
        node = &root.add_node(path);
        fd = hw_open(path, O_RDONLY);
        ASSERT_GE(fd, 0);
        to = {fd, driver};
    }
    void TearDown() override {
        if (fd >= 0) hw_close(fd);
    }
};

TEST_F(ArrayCmd, FirstGenerationBlockCarriesCommandUnitBlockAndPayload) {
    open_as(DRIVER_VIVEDARU, "/dev/arx/c0d0");
    for (const cmd_case& c : COMMANDS) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(c.code));
        node->clear();
        std::vector<uint8_t> buf(c.size);
        // The step of 7 is odd, so any 256 bytes in a row are all different and a payload copied
        // to the wrong offset cannot match by chance.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(arx_cmd(to, c.code, buf.data(), buf.size(), UNIT, BLOCK), 0);
        auto reqs = node->requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].code, 0x28282929u);
        ASSERT_EQ(reqs[0].bufs.size(), 1u) << "the payload rides in the block";
        // The block is 1296 bytes longer than the data, which starts at 272. For 512 bytes of data
        // the block is 1808 long, with the payload in 272 to 783 and 1024 zero bytes after it.
        std::vector<uint8_t> want(c.size + 1296, 0);
        want[0] = c.code;
        // The unit is sent with the top bit set: 5 becomes 0x85. The block number follows at byte
        // 4, least significant byte first.
        want[2] = UNIT | 0x80;
        want[4] = 0x44, want[5] = 0x33, want[6] = 0x22, want[7] = 0x11;
        for (size_t i = 0; i < c.size; ++i) want[272 + i] = static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(reqs[0].bufs[0], want);
    }
}

TEST_F(ArrayCmd, FirstGenerationCopiesBackOnlyOnSuccess) {
    open_as(DRIVER_VIVEDARU, "/dev/arx/c0d0");
    int result = 0;
    // The handler captures result by reference, so assigning to it below changes the driver's
    // answer without a new handler. It fills the data area even when it fails, which proves that a
    // failed call skips the copy back.
    node->set_handler([&](uint64_t, std::vector<std::span<uint8_t>>& b) {
        std::fill(b[0].begin() + 272, b[0].end(), 0xAB);
        return result;
    });
    std::array<uint8_t, 512> buf{};
    EXPECT_EQ(arx_cmd(to, BMIC_ID_CTLR, buf), 0);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[511], 0xAB);
    buf.fill(0x11);
    result = -1;
    EXPECT_EQ(arx_cmd(to, BMIC_ID_CTLR, buf), -1);
    EXPECT_EQ(buf[0], 0x11) << "a failed request leaves the caller's buffer as it was";
    // 10h of a logical drive that does not exist: the driver answers 0 with zeroed data.
    result = 0;
    node->set_handler([](uint64_t, std::vector<std::span<uint8_t>>& b) {
        std::fill(b[0].begin() + 272, b[0].end(), 0);
        return 0;
    });
    EXPECT_EQ(arx_cmd(to, BMIC_ID_LOGDRV, buf, 3), 0);
    // The buffer held 0x11 before the call, so a zero here shows that the zeroed data was copied
    // and the call counted as a success.
    EXPECT_EQ(buf[0], 0);
}

TEST_F(ArrayCmd, SecondGenerationCdbPerCommand) {
    open_as(DRIVER_NCISS, "/dev/nciss/c0d0");
    node->set_handler([](uint64_t, std::vector<std::span<uint8_t>>& b) {
        if (b.size() > 1 && b[1].size() >= 4) b[1][2] = 1;  // a drive that answers 15h
        return 0;
    });
    for (const cmd_case& c : COMMANDS) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(c.code));
        node->clear();
        std::vector<uint8_t> buf(c.size, 0x5A);
        // Kept apart because the handler writes into the data buffer; the check for commands that
        // send data needs the bytes as they were before the call.
        const std::vector<uint8_t> sent = buf;
        arx_cmd(to, c.code, buf.data(), buf.size(), UNIT, BLOCK);
        auto reqs = node->requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].code, 0xC054420Bu);
        ASSERT_EQ(reqs[0].bufs.size(), 2u);
        EXPECT_EQ(reqs[0].descs[1].parent, 0);
        // The data's address sits at offset 80, in the last four bytes of the 84-byte block, and
        // those bytes are expected as zero in the recorded copy.
        EXPECT_EQ(reqs[0].descs[1].addr_offset, 80u);
        EXPECT_EQ(reqs[0].bufs[1].size(), c.size);
        std::vector<uint8_t> want(84, 0);
        want[8] = c.cdb_len;
        // The shifts bind tighter than the or: direction 2 gives 0x80 | 0x20 = 0xA0, and direction
        // 1 gives 0x60.
        want[9] = static_cast<uint8_t>(c.dir << 6 | 4 << 3);
        uint8_t* cdb = want.data() + 12;
        cdb[0] = c.cdb0;
        if (c.unit_sent) cdb[1] = UNIT;
        // Command 0x92 takes the block number least significant byte first; the others that send
        // it take the most significant byte first.
        if (c.block_sent && c.code == 0x92) {
            cdb[2] = 0x44, cdb[3] = 0x33, cdb[4] = 0x22, cdb[5] = 0x11;
        } else if (c.block_sent) {
            cdb[2] = 0x11, cdb[3] = 0x22, cdb[4] = 0x33, cdb[5] = 0x44;
        }
        cdb[6] = c.code;
        // The length appears twice in opposite byte orders. 8792 is 0x2258, so the CDB holds 0x22,
        // 0x58 and the block's own field at 76 holds 0x58, 0x22.
        cdb[7] = static_cast<uint8_t>(c.size >> 8);
        cdb[8] = static_cast<uint8_t>(c.size);
        want[76] = static_cast<uint8_t>(c.size);
        want[77] = static_cast<uint8_t>(c.size >> 8);
        EXPECT_EQ(reqs[0].bufs[0], want);
        if (c.dir == 1) {
            EXPECT_EQ(reqs[0].bufs[1], sent) << "data to the controller travels";
        }
    }
}

TEST_F(ArrayCmd, InquiryTargetAddressLeastSignificantByteFirst) {
    open_as(DRIVER_NCISS, "/dev/nciss/c0d0");
    std::vector<uint8_t> buf(802);
    arx_cmd(to, BMIC_INQUIRY, buf.data(), buf.size(), 0, 0x0203);
    auto reqs = node->requests();
    ASSERT_EQ(reqs.size(), 1u);
    const uint8_t* cdb = reqs[0].bufs[0].data() + 12;
    // A value with two zero upper bytes: 0x0203 has to come out as 03 02 00 00, where the opposite
    // order would give 00 00 02 03.
    EXPECT_EQ(std::vector<uint8_t>(cdb + 2, cdb + 6), (std::vector<uint8_t>{0x03, 0x02, 0x00, 0x00}));
}

// The second-generation driver's result per command: the driver's result, the command
// status it writes, and the data's first words.
TEST_F(ArrayCmd, SecondGenerationResults) {
    open_as(DRIVER_NCISS, "/dev/nciss/c0d0");
    // Success is judged differently per command. 0x10 returns 99 when the driver succeeds but
    // word0 is zero, and 0x15 needs a non-zero word2. 0x16 and 0x17 return 0 even when the driver
    // fails. 0xA7 and 0xA8 fail on a non-zero command status although the driver returned 0. Of
    // the rest, some pass the driver's result through, such as 0x65, and some turn it into -1,
    // such as 0x50.
    struct result_case {
        uint8_t code;
        int driver_result;
        uint16_t cmd_status;
        uint16_t word0;
        uint16_t word2;
        int want;
    } cases[] = {
        {0x10, 0, 0, 0, 0, 99},   {0x10, 0, 0, 512, 0, 0},  {0x10, 5, 0, 512, 0, 5},  {0x11, 7, 0, 0, 0, 7},
        {0x12, 0, 0, 0, 0, 0},    {0x12, 3, 0, 0, 0, 3},    {0x15, 0, 0, 0, 0, -1},   {0x15, 0, 0, 0, 512, 0},
        {0x15, 2, 0, 0, 512, -1}, {0x16, -1, 0, 0, 0, 0},   {0x17, -1, 0, 0, 0, 0},   {0x50, 4, 0, 0, 0, -1},
        {0x50, 0, 0, 0, 0, 0},    {0x65, 6, 0, 0, 0, 6},    {0x66, 6, 0, 0, 0, 6},    {0x82, 6, 0, 0, 0, 6},
        {0x92, 6, 0, 0, 0, 6},    {0xA0, 2, 0, 0, 0, -1},   {0xA2, 2, 0, 0, 0, -1},   {0xA3, 2, 0, 0, 0, -1},
        {0xA4, 0, 0, 0, 0, 0},    {0xA7, 0, 4, 0, 0, -1},   {0xA7, 0, 0, 0, 0, 0},    {0xA8, 0, 4, 0, 0, -1},
        {0xA9, -1, 0, 0, 0, -1},  {0xC1, 6, 0, 0, 0, 6},
    };
    for (const result_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(c.code) << std::dec << " result "
                                        << c.driver_result << " status " << c.cmd_status);
        node->set_handler([&](uint64_t, std::vector<std::span<uint8_t>>& b) {
            // The command status is read from bytes 30 and 31 of the block, least significant byte
            // first. The data words use the same order, so 512 is stored as 00 02.
            b[0][30] = static_cast<uint8_t>(c.cmd_status);
            b[0][31] = static_cast<uint8_t>(c.cmd_status >> 8);
            std::fill(b[1].begin(), b[1].end(), 0);
            b[1][0] = static_cast<uint8_t>(c.word0), b[1][1] = static_cast<uint8_t>(c.word0 >> 8);
            b[1][2] = static_cast<uint8_t>(c.word2), b[1][3] = static_cast<uint8_t>(c.word2 >> 8);
            return c.driver_result;
        });
        // The buffer has room for the longest transfer, while the call passes 8792 only for 0xA7
        // to 0xA9 and 512 for the others.
        std::vector<uint8_t> buf(bmic_framing_of(c.code) ? 8792 : 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(arx_cmd(to, c.code, buf.data(), c.code >= 0xA7 && c.code <= 0xA9 ? 8792 : 512, 0, 0), c.want);
        std::string err = testing::internal::GetCapturedStderr();
        // Only 0x10 and 0x12 report a driver failure on stderr, for example "status = 5"; the
        // other commands must print nothing, even when they fail.
        bool status_line = (c.code == 0x10 || c.code == 0x12) && c.driver_result != 0;
        EXPECT_EQ(err, status_line ? "status = " + std::to_string(c.driver_result) + "\n" : "");
    }
}

TEST_F(ArrayCmd, UnknownCodeIsNotSentOnTheSecondGenerationDriver) {
    open_as(DRIVER_NCISS, "/dev/nciss/c0d0");
    std::array<uint8_t, 16> buf{};
    // 0x42 has no entry among the known commands, so the call has to fail before any request
    // reaches the node.
    EXPECT_EQ(arx_cmd(to, 0x42, buf), -1);
    EXPECT_TRUE(node->requests().empty());
}

TEST_F(ArrayCmd, LogSenseFramingOnBothDrivers) {
    // The CDB is the same for both drivers; only its place in the block differs. Page 0x3E shares
    // its byte with 0x40, giving 0x7E, and the length 1024 is 0x04, 0x00 in bytes 7 and 8.
    auto expect_cdb = [](const uint8_t* cdb) {
        EXPECT_EQ(std::vector<uint8_t>(cdb, cdb + 10),
                  (std::vector<uint8_t>{0x4D, 0x20, 0x40 | 0x3E, 0, 0, 0, 0, 0x04, 0x00, 0}));
    };
    {
        open_as(DRIVER_VIVEDARU, "/dev/arx/c0d0");
        std::vector<uint8_t> data(1024);
        EXPECT_EQ(log_sense(to, 0x3E, 1, 4, 2, data.data(), data.size()), 0);
        auto reqs = node->requests();
        ASSERT_EQ(reqs.size(), 1u);
        ASSERT_EQ(reqs[0].bufs.size(), 2u);
        const auto& b = reqs[0].bufs[0];
        // Unlike in arx_cmd, the data stays in a buffer of its own, so the block keeps its bare
        // 1296 bytes and points to the data at offset 12, with the length at 16.
        ASSERT_EQ(b.size(), 1296u);
        EXPECT_EQ(b[0], 0x91);
        EXPECT_EQ(reqs[0].descs[1].addr_offset, 12u);
        EXPECT_EQ(b[16] | b[17] << 8, 1024);
        EXPECT_EQ(b[272], 4);       // SCSI id
        EXPECT_EQ(b[273], 1);       // bus - 1
        EXPECT_EQ(b[272 + 13], 10);  // CDB length
        expect_cdb(b.data() + 272 + 30);
        // The second open_as overwrites fd, so this descriptor has to be closed here; -1 marks it
        // as closed for TearDown.
        hw_close(fd);
        fd = -1;
    }
    {
        open_as(DRIVER_NCISS, "/dev/nciss/c0d0");
        std::vector<uint8_t> data(1024);
        EXPECT_EQ(log_sense(to, 0x3E, 1, 4, 2, data.data(), data.size()), 0);
        auto reqs = node->requests();
        ASSERT_EQ(reqs.size(), 1u);
        const auto& b = reqs[0].bufs[0];
        // This driver takes the id and the bus in bytes 6 and 7, and the bus goes in unchanged,
        // where the first-generation block holds bus - 1.
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 4, 2}));
        EXPECT_EQ(b[8], 10);
        EXPECT_EQ(b[9], 2 << 6 | 4 << 3);
        expect_cdb(b.data() + 12);
        // A driver failure has to come back as -1 along with one stderr line that names the page
        // in hex, the id and the bus as the caller gave them.
        node->set_handler([](uint64_t, std::vector<std::span<uint8_t>>&) { return -1; });
        testing::internal::CaptureStderr();
        EXPECT_EQ(log_sense(to, 2, 0, 4, 2, data.data(), data.size()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Unable to read log sense page 0x2 for device at \t\t\tSCSI ID:4, bus:2\n");
    }
}

}  // namespace
