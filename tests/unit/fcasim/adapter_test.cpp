// The emulated fibre-channel adapter and the fibre-channel commands of the array controller
// against byte vectors written by hand from the documented layouts: the driver's 8-byte PCI
// information (board id vendor in the high half), its version word, the 20-byte request
// argument pointing at the 76-byte request (CDB at 0, bus 16, target 18, length 20, data
// address 68, direction 26h at 72) and the replies (little-endian).
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "sim/sim.h"

namespace {

using bytes = std::vector<uint8_t>;

// Builds a new machine for each test, since answering a request can change it, as reading an event
// does. The values differ from one another so that a field in the wrong place shows up.
sim_json machine()
{
    return sim_json::parse(R"({
      "boxes": {"rack": {"serial": "BOXSER", "name": "Rack", "wwn": "0102030405060708",
        "system_board": {"serial": "SYS1", "rev": "0A0B0C"},
        "power_supplies": [{"serial": "PS1", "rev": "000001", "fw": [2, 5], "failed": 2},
                           {"present": false}],
        "fan": "degraded", "fan_location": 7,
        "temperatures": [{"current": 40, "limit": 60, "hysteresis": 55, "location": 5}],
        "backplanes": [{"bays": 7, "duplex": 68}],
        "fail_pages": {"0x85/2": -1}}},
      "devices": [{"node": "/dev/sda", "model": "nvxfc", "pci": {"bus": 2, "dev": 4, "fn": 1},
        "board_id": "0x4E56A0EC", "driver_version": "3.1.7",
        "scsi": {"host": 2, "channel": 0, "id": 1, "lun": 0}, "box": "rack",
        "identify": {"firmware": "1.50"},
        "subsystem": {"slot": 1, "serial": "CTLR", "wwn": "1112131415161718"},
        "logical_drives": [{"drives": [0, 1], "auto_reliability": 75, "signature": "0x11223344"}],
        "drives": [{"number": 8, "serial": "DRVSER", "firmware": "FW01", "failure_code": 9}],
        "events": [{"class": 5, "subclass": 0, "detail": 0, "s1": 2, "s2": 3}]}]
    })");
}

// arg, req and data are the request's buffers 0, 1 and 2 as they stand after the call. Those not
// sent stay empty.
struct reply {
    int result = 0, err = 0;
    bytes arg, req, data;
    std::string note;
};

// Sends one request to the first device of m. bufs[0] is the ioctl argument and must be there; d
// describes only the buffers after it.
reply ask(sim_json& m, uint64_t code, std::vector<bytes> bufs, std::vector<hw_wire_buf_desc> d)
{
    hw_wire_request req;
    req.kind = HW_WIRE_REQUEST;
    req.code = code;
    // The argument has no parent buffer, hence the -1. The later descriptors give their size, the
    // parent's number and the offset of the pointer within the parent.
    d.insert(d.begin(), hw_wire_buf_desc{0, -1, 0});
    req.descs = d;
    for (auto& b : bufs)
        req.bufs.emplace_back(b);
    std::string node = "/dev/sda";
    sim_call c{node, m["devices"][0], m, req, 0, 0, -1, 0, {}};
    sim_answer(c);
    // The reply is read from the local bufs, so the entries of req.bufs have to refer to these
    // same bytes for the answer to arrive here.
    reply r{c.result, c.err, bufs[0], bufs.size() > 1 ? bufs[1] : bytes{},
            bufs.size() > 2 ? bufs[2] : bytes{}, c.note};
    return r;
}

reply small(sim_json& m, uint64_t code, size_t size)
{
    // Filled with 0xEE so that a byte the model failed to write cannot pass for a zero.
    return ask(m, code, {bytes(size, 0xEE)}, {});
}

// The request argument and request for a CDB, data from the controller.
reply request(sim_json& m, bytes cdb, uint16_t bus, uint16_t target, uint32_t length)
{
    // The CDB may take at most 16 bytes, or it would run into the bus number at 16.
    bytes arg(20, 0), q(76, 0), data(length, 0xEE);
    std::copy(cdb.begin(), cdb.end(), q.begin());
    q[16] = uint8_t(bus), q[17] = uint8_t(bus >> 8);
    q[18] = uint8_t(target), q[19] = uint8_t(target >> 8);
    for (int i = 0; i < 4; ++i)
        q[20 + i] = uint8_t(length >> (8 * i));
    q[72] = 0x26;
    // The request hangs off the argument at offset 16, and the data off the request at offset 68.
    return ask(m, 0xC0145A0B, {arg, q, data}, {{76, 0, 16}, {length, 1, 68}});
}

// Cuts out n bytes from off with no range check, so the reply must be at least off + n long.
bytes at(const bytes& b, size_t off, size_t n)
{
    return {b.begin() + off, b.begin() + off + n};
}

// Pads with zeros up to n and cuts longer text, so comparing a whole field also checks its
// padding.
bytes text(const char* s, size_t n)
{
    bytes b(n, 0);
    std::memcpy(b.data(), s, std::min(n, std::strlen(s)));
    return b;
}

TEST(FcAdapterModel, DriverRequests)
{
    sim_json m = machine();
    auto pci = small(m, 0x80085A01, 8);
    EXPECT_EQ(pci.result, 0);
    // 0x21 is device 4 and function 1 packed as 4 * 8 + 1. The board id 0x4E56A0EC follows with
    // its low byte first.
    EXPECT_EQ(pci.arg, (bytes{0x02, 0x21, 0, 0, 0xEC, 0xA0, 0x56, 0x4E}));
    // Version 3.1.7 is one little-endian word, so the 7 comes first.
    EXPECT_EQ(small(m, 0x80045A09, 4).arg, (bytes{7, 1, 3, 0}));
    EXPECT_EQ(small(m, 0x5382, 8).arg, (bytes{1, 0, 0, 2, 3, 0, 0, 0}));
    EXPECT_EQ(small(m, 0x800C5A0D, 12).arg, (bytes{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    // The request code carries its argument size, 8 in 0x80085A01, and an argument of 4 bytes is
    // refused. A code the model does not know gives ENOTTY instead.
    EXPECT_EQ(small(m, 0x80085A01, 4).err, EINVAL);
    EXPECT_EQ(small(m, 0x1234, 4).err, ENOTTY);
    // A request listed here fails although its code and size are valid.
    m["devices"][0]["fail_requests"] = {{"0x800C5A0D", -1}};
    EXPECT_EQ(small(m, 0x800C5A0D, 12).result, -1);
}

TEST(FcAdapterModel, BoxIdentityAndName)
{
    sim_json m = machine();
    // Byte 6 of the CDB is the command, and bytes 7 and 8 the length with the high byte first: 02
    // 00 is 512, the same as the request's own length.
    auto r = request(m, {0x26, 0, 0, 0, 0, 0, 0x66, 0x02, 0x00, 0}, 0, 0, 512);
    ASSERT_EQ(r.result, 0) << r.note;
    EXPECT_EQ(r.data[0], 1);
    EXPECT_EQ(at(r.data, 4, 32), text("BOXSER", 32));
    EXPECT_EQ(at(r.data, 36, 8), (bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
    EXPECT_EQ(at(r.data, 44, 4), text("CTLR", 4));
    EXPECT_EQ(at(r.data, 180, 23), text("SYS1", 23));
    // The revision text "0A0B0C" is sent as three raw bytes, not as characters.
    EXPECT_EQ(at(r.data, 203, 3), (bytes{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(at(r.data, 308, 23), text("PS1", 23));
    // Three bytes of revision "000001", then the two firmware numbers 2 and 5.
    EXPECT_EQ(at(r.data, 331, 5), (bytes{0, 0, 1, 2, 5}));
    EXPECT_EQ(at(r.data, 420, 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    auto n = request(m, {0x26, 0, 0, 0, 0, 0, 0x64, 0x02, 0x00, 0}, 0, 0, 512);
    // Five bytes, so the zero after the name is checked as well.
    EXPECT_EQ(at(n.data, 82, 5), text("Rack", 5));
    EXPECT_EQ(n.data[81], 0);
}

TEST(FcAdapterModel, DriveAndLogicalDriveInTheFibreChannelLayout)
{
    sim_json m = machine();
    // 15h for drive 8 (bus 1, bay 1 of 7) in parameter 3.
    auto d = request(m, {0x26, 0, 0, 0, 0, 8, 0x15, 0x01, 0x00, 0}, 0, 8, 256);
    ASSERT_EQ(d.result, 0) << d.note;
    EXPECT_EQ(at(d.data, 0, 2), (bytes{1, 1}));
    EXPECT_EQ(at(d.data, 52, 6), text("DRVSER", 6));
    EXPECT_EQ(at(d.data, 92, 4), text("FW01", 4));
    EXPECT_EQ(at(d.data, 101, 2), (bytes{1, 9}));
    // An empty bay: the request fails and reports no data.
    auto e = request(m, {0x26, 0, 0, 0, 0, 5, 0x15, 0x01, 0x00, 0}, 0, 5, 256);
    EXPECT_EQ(e.result, -1);
    EXPECT_EQ(at(e.req, 20, 4), (bytes{0, 0, 0, 0}));
    auto l = request(m, {0x26, 0, 0, 0, 0, 0, 0x50, 0x02, 0x00, 0}, 0, 0, 512);
    ASSERT_EQ(l.result, 0) << l.note;
    // The signature 0x11223344 is sent low byte first.
    EXPECT_EQ(at(l.data, 0, 4), (bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(at(l.data, 10, 2), (bytes{2, 0}));
    auto a = request(m, {0x26, 0, 0, 0, 0, 0, 0x70, 0x06, 0x00, 0}, 0, 0, 1536);
    EXPECT_EQ(at(a.data, 100, 2), (bytes{75, 0}));
    // The CDB's length and the request's must agree.
    EXPECT_EQ(request(m, {0x26, 0, 0, 0, 0, 0, 0x64, 0x01, 0x00, 0}, 0, 0, 512).result, -1);
}

TEST(FcAdapterModel, EventsComeOffTheNodesQueue)
{
    sim_json m = machine();
    bytes d0 = {0x26, 0, 0, 0, 0, 1, 0xD0, 0x02, 0x00, 0};
    auto e = request(m, d0, 0, 0, 512);
    ASSERT_EQ(e.result, 0) << e.note;
    // The class starts at byte 4, subclass and detail follow as zeros, and s1 and s2 are at bytes
    // 12 and 13.
    EXPECT_EQ(at(e.data, 4, 10), (bytes{5, 0, 0, 0, 0, 0, 0, 0, 2, 3}));
    // The first request took the only event away, so the same request now succeeds in finding
    // nothing and its first 16 bytes are zero.
    auto none = request(m, d0, 0, 0, 512);
    EXPECT_EQ(at(none.data, 0, 16), bytes(16, 0));
    EXPECT_TRUE(m["devices"][0]["events"].empty());
}

TEST(FcAdapterModel, EnclosurePages)
{
    sim_json m = machine();
    auto page = [&](uint8_t p, uint16_t bus) {
        // Byte 3 of the CDB is the page and 0xFC the length, 252, which agrees with the request.
        // The pages come from target 7 on the given bus.
        return request(m, {0x08, 0, 0, p, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, bus, 7, 252);
    };
    auto fan = page(0x83, 1);
    ASSERT_EQ(fan.result, 0) << fan.note;
    // A degraded fan gives 0xC0, and its location 7 fills the low bits.
    EXPECT_EQ(fan.data[4], 0xC7);
    // The failure is configured as 2, so bus 1 reports the first supply as fine with 0x40 and only
    // bus 2 reports 0xC0. The second supply is not present and stays 0 on both.
    EXPECT_EQ(at(page(0x84, 1).data, 2, 3), (bytes{0x40, 0, 0x00}));
    EXPECT_EQ(at(page(0x84, 2).data, 2, 3), (bytes{0xC0, 0, 0x00}));
    // 0x45 is a present sensor at location 5, followed by reading, limit and hysteresis.
    EXPECT_EQ(at(page(0x85, 1).data, 2, 4), (bytes{0x45, 40, 60, 55}));
    // The machine's fail_pages names this page on bus 2 only, so the same page on bus 1 answered
    // above.
    EXPECT_EQ(page(0x85, 2).result, -1);
    auto bp = page(0x87, 1);
    EXPECT_EQ(bp.data[4], 7);
    EXPECT_EQ(bp.data[6], 68);
    EXPECT_NE(page(0x99, 1).result, 0);
    // Only the enclosure processor at SCSI id 7 answers.
    EXPECT_NE(request(m, {0x08, 0, 0, 0x83, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, 1, 3, 252)
                  .result,
              0);
}

}  // namespace
