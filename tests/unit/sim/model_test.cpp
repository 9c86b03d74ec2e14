// The array controller model against byte vectors built by hand from the driver's record
// layouts: 8-byte PCI information, one version word, the 84-byte pass-through record.
#include <cerrno>

#include <gtest/gtest.h>

#include "sim/sim.h"

namespace {

// Keys under replies are the command and the unit, so "0x12/1" answers command 0x12 for unit 1 and
// no other unit.
const sim_json kDev = {
    {"node", "/dev/nciss/c0d0"},
    {"model", "nciss"},
    {"pci", {{"bus", 2}, {"dev", 5}, {"fn", 1}}},
    {"board_id", "0x40704E56"},
    {"driver_version", "2.4.50"},
    {"identify", {{"logical_drives", 3}, {"drive_map", "0x0000000F"}, {"bus_count", 2}}},
    {"replies", {{"0x12/1", "01 02 03"}}}};

struct answered {
    int result, err;
    std::vector<std::vector<uint8_t>> bufs;
};

// The buffers are taken by value and the request refers to these copies. The model's changes are
// therefore visible in the returned bufs and never in the caller's vectors.
answered ask(sim_json dev, uint64_t code, std::vector<std::vector<uint8_t>> bufs,
             std::vector<hw_wire_buf_desc> descs = {})
{
    hw_wire_request req;
    req.kind = HW_WIRE_REQUEST;
    req.code = code;
    // Descriptors the caller leaves out get parent 0 and address offset 80, the last 4 bytes of an
    // 84-byte record.
    descs.resize(bufs.size(), {0, 0, 80});
    req.descs = descs;
    for (auto& b : bufs)
        req.bufs.emplace_back(b);
    std::string node = "/dev/nciss/c0d0";
    sim_json machine = sim_json::object();
    sim_call c{node, dev, machine, req, 0, 0, -1, 0, {}};
    sim_answer(c);
    return {c.result, c.err, bufs};
}

// An 84-byte pass-through record: read command cmd, unit, size, LUN all zero.
std::vector<uint8_t> passthru(uint8_t cdb0, uint8_t cmd, uint8_t unit, uint16_t size, uint8_t dir)
{
    std::vector<uint8_t> b(84, 0);
    b[8] = 10;
    // The command block starts at byte 12. For dir 2 this byte is 0x20 | 0x80, or 0xA0.
    b[9] = uint8_t(4 << 3 | dir << 6);
    b[12] = cdb0;
    b[13] = unit;
    b[18] = cmd;
    // The size appears twice in opposite byte orders: high byte first inside the command block,
    // low byte first in the record's own field at 76. For 512 that is 02 00 here and 00 02 there.
    b[19] = uint8_t(size >> 8);
    b[20] = uint8_t(size);
    b[76] = uint8_t(size);
    b[77] = uint8_t(size >> 8);
    return b;
}

TEST(ArrayControllerModel, PciInfoAndVersion)
{
    auto pci = ask(kDev, 0x80084201, {std::vector<uint8_t>(8, 0xEE)});
    EXPECT_EQ(pci.result, 0);
    // The second byte packs device and function as 5 << 3 | 1, or 0x29. The board id follows from
    // byte 4, low byte first, and the 0xEE fill shows that bytes 2 and 3 were really written as
    // zero.
    EXPECT_EQ(pci.bufs[0], (std::vector<uint8_t>{0x02, 0x29, 0x00, 0x00, 0x56, 0x4E, 0x70, 0x40}));
    auto ver = ask(kDev, 0x80044209, {std::vector<uint8_t>(4, 0)});
    EXPECT_EQ(ver.result, 0);
    // Version 2.4.50 is packed into one word with the last part in the lowest byte.
    EXPECT_EQ(ver.bufs[0], (std::vector<uint8_t>{50, 4, 2, 0}));
}

TEST(ArrayControllerModel, PassThrough)
{
    // The data buffer is filled with 0xEE beforehand, so the zero expected at byte 511 shows that
    // the reply is padded out to the full 512 bytes.
    auto id = ask(kDev, 0xC054420B, {passthru(0x26, 0x11, 0, 512, 2), std::vector<uint8_t>(512, 0xEE)});
    ASSERT_EQ(id.result, 0);
    const auto& d = id.bufs[1];
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ((std::vector<uint8_t>(d.begin() + 18, d.begin() + 22)),
              (std::vector<uint8_t>{0x0F, 0, 0, 0}));
    EXPECT_EQ((std::vector<uint8_t>(d.begin() + 26, d.begin() + 30)),
              (std::vector<uint8_t>{0x56, 0x4E, 0x70, 0x40}));
    EXPECT_EQ(d[44], 2);
    EXPECT_EQ(d[511], 0);
    EXPECT_EQ(id.bufs[0][30] | id.bufs[0][31] << 8, 0);

    // Failures come in two kinds. A command the controller rejects still returns 0 and puts status
    // 4 in bytes 30 and 31 of the record. A request that is itself malformed returns -1 with an
    // error number, and the record's status stays 0.
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        size_t data;
        int result, err, status;
        std::vector<uint8_t> head;  // first data bytes
    } cases[] = {
        {"canned reply for a unit", passthru(0x26, 0x12, 1, 1024, 2), 1024, 0, 0, 0, {1, 2, 3, 0}},
        {"no reply for another unit", passthru(0x26, 0x12, 2, 1024, 2), 1024, 0, 0, 4, {0, 0}},
        {"unknown command", passthru(0x26, 0x99, 0, 512, 2), 512, 0, 0, 4, {}},
        {"a device on a bus", [] { auto b = passthru(0x26, 0x11, 0, 512, 2); b[6] = 3; return b; }(),
         512, 0, 0, 4, {}},
        {"size beyond the buffer", passthru(0x26, 0x11, 0, 512, 2), 128, -1, EFAULT, 0, {}},
        {"short record", std::vector<uint8_t>(80, 0), 512, -1, EINVAL, 0, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ask(kDev, 0xC054420B, {c.block, std::vector<uint8_t>(c.data, 0)});
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.err, c.err);
        // The short record has 80 bytes, so its status is not looked at.
        if (r.bufs[0].size() == 84) {
            EXPECT_EQ(r.bufs[0][30] | r.bufs[0][31] << 8, c.status);
        }
        for (size_t i = 0; i < c.head.size(); ++i)
            EXPECT_EQ(r.bufs[1][i], c.head[i]) << i;
    }
}

TEST(ArrayControllerModel, RequestsTheMachineFails)
{
    sim_json dev = kDev;
    // A code listed here fails with the given result although the model knows it. A code the model
    // does not know fails with ENOTTY.
    dev["fail_requests"] = {{"0x80084201", -1}};
    auto r = ask(dev, 0x80084201, {std::vector<uint8_t>(8, 0)});
    EXPECT_EQ(r.result, -1);
    auto other = ask(dev, 0x12345678, {std::vector<uint8_t>(8, 0)});
    EXPECT_EQ(other.result, -1);
    EXPECT_EQ(other.err, ENOTTY);
}

}  // namespace
