/*
 * Checks the framing of requests and replies by building bodies, parsing them back and damaging
 * them. A request is a header, one descriptor per buffer and then the buffers' bytes, and the
 * parser accepts it only if these account for the body exactly. Well-formed bodies come from the
 * library's builders; request_with writes raw ones whose descriptors may contradict the payload.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "hw/wire.h"

namespace {

std::vector<uint8_t> request_with(std::vector<hw_wire_buf_desc> descs, size_t payload,
                                  uint32_t kind = HW_WIRE_REQUEST)
{
    std::vector<uint8_t> b(sizeof(hw_wire_req_hdr));
    hw_wire_req_hdr h{kind, 0x1234, 0, uint32_t(descs.size())};
    std::memcpy(b.data(), &h, sizeof h);
    for (auto& d : descs) {
        auto p = reinterpret_cast<const uint8_t*>(&d);
        b.insert(b.end(), p, p + sizeof d);
    }
    // The payload size is independent of the descriptors, which lets a caller make the two
    // disagree.
    b.resize(b.size() + payload, 0xAB);
    return b;
}

TEST(Wire, RequestRoundTrip)
{
    std::vector<uint8_t> block(84, 1), data(512, 2);
    std::vector<std::span<const uint8_t>> bufs{block, data};
    // Both lengths are left at 0, yet the parsed buffers have their real sizes: the builder takes
    // lengths from the spans.
    std::vector<hw_wire_buf_desc> descs{{}, {0, 0, 80}};
    auto body = hw_wire_build_request(HW_WIRE_REQUEST, 0xC054420B, 0, bufs, descs);
    hw_wire_request r;
    ASSERT_TRUE(hw_wire_parse_request(body, r));
    EXPECT_EQ(r.code, 0xC054420Bu);
    ASSERT_EQ(r.bufs.size(), 2u);
    EXPECT_EQ(r.bufs[0].size(), 84u);
    EXPECT_EQ(r.bufs[1][0], 2);
    EXPECT_EQ(r.descs[1].addr_offset, 80u);
    EXPECT_EQ(r.descs[0].parent, -1);
}

TEST(Wire, MalformedRequestsAreRefused)
{
    // The baseline is exact: lengths 8 and 4 make up the 12 payload bytes, and an address field at
    // offset 4 ends right at the end of its 8-byte parent. Offset 5 in the cases below is thus one
    // byte too far.
    auto good = request_with({{8, -1, 0}, {4, 0, 4}}, 12);
    hw_wire_request r;
    ASSERT_TRUE(hw_wire_parse_request(good, r));
    struct Case {
        const char* name;
        // Most cases break one rule and keep the others. The 17 buffers are empty, so their number
        // alone is wrong, and the length 0xFFFFFFF0 is close enough to the 32-bit limit that a
        // careless sum could wrap round.
        std::vector<uint8_t> body;
    } cases[] = {
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
        {"bytes missing", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"bytes left over", [&] { auto b = good; b.push_back(0); return b; }()},
        {"address field past its parent", request_with({{8, -1, 0}, {4, 0, 5}}, 12)},
        {"parent is itself", request_with({{8, -1, 0}, {4, 1, 0}}, 12)},
        {"parent negative", request_with({{8, -1, 0}, {4, -1, 0}}, 12)},
        {"length beyond the body", request_with({{0xFFFFFFF0u, -1, 0}}, 12)},
        {"too many buffers", request_with(std::vector<hw_wire_buf_desc>(17, {0, -1, 0}), 0)},
        {"kind 0", request_with({}, 0, 0)},
        {"kind past open", request_with({}, 0, HW_WIRE_OPEN + 1)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(hw_wire_parse_request(c.body, r));
    }
}

TEST(Wire, Replies)
{
    // The second buffer is empty and must still come back as an entry, so that buffers keep their
    // positions.
    std::vector<uint8_t> a{1, 2, 3}, b;
    std::vector<std::span<const uint8_t>> bufs{a, b};
    auto body = hw_wire_build_reply(-1, 5, bufs);
    hw_wire_reply_hdr h;
    std::vector<std::span<uint8_t>> got;
    ASSERT_TRUE(hw_wire_parse_reply(body, h, got));
    EXPECT_EQ(h.result, -1);
    EXPECT_EQ(h.err, 5);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][2], 3);
    // With one byte missing the same reply is refused as a whole.
    body.pop_back();
    EXPECT_FALSE(hw_wire_parse_reply(body, h, got));
}

}  // namespace
