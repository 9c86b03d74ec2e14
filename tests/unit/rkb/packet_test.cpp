// The board trap packet, byte for byte, from trap PDUs built with the SNMP library.
#include <gtest/gtest.h>

#include <cstring>

#include "peer/rkb.h"
#include "tests/support/pdu_fixture.h"

namespace {

using namespace rkbtest;

// Fourteen components, which take 56 bytes in the packet.
const std::vector<oid> kColumn = {1, 3, 6, 1, 4, 1, 32473, 3, 2, 3, 1, 1, 4, 7};

// The length goes in as the buffer's capacity and comes back as the packet's size. The 0xEE fill
// exposes bytes the builder leaves unset. A failure gives an empty vector, with the code in rc if
// the caller asked for it.
std::vector<uint8_t> build(int trap_id, const Pdu& pdu, size_t cap = RKB_PACKET_CAPACITY, int* rc = nullptr) {
    std::vector<uint8_t> buf(cap, 0xEE);
    size_t len = cap;
    int r = rkb_trap_build(trap_id, pdu.p, buf.data(), &len);
    if (rc) *rc = r;
    if (r != 0) return {};
    buf.resize(len);
    return buf;
}

TEST(RkbPacket, TrapOfSysNameFlagsAndAString) {
    Pdu pdu;
    pdu.add_str(kSysName, "hostA");
    pdu.add_int(kTrapFlags, ASN_INTEGER, 0);
    pdu.add_str(kColumn, "abcdef");
    auto got = build(3008, pdu);
    // Each variable takes 12 bytes for type, component count and value length, then 4 per
    // component, then the value without padding: 52 + 49 + 60 + 74 = 235.
    uint16_t total = 52 + (12 + 32 + 5) + (12 + 44 + 4) + (12 + 56 + 6);
    Bytes e = packet_header(total, 3008, 3);
    e.u32(4).u32(8).u32(5).words(kSysName).raw("hostA", 5);
    e.u32(2).u32(11).u32(4).words(kTrapFlags).u32(0);
    e.u32(4).u32(14).u32(6).words(kColumn).raw("abcdef", 6);
    EXPECT_EQ(got, e.b);
}

TEST(RkbPacket, EachValueType) {
    struct Case {
        const char* what;
        u_char type;
        long number;  // for the integer kinds
        uint32_t wire_type;
    } cases[] = {
        {"integer", ASN_INTEGER, -2, 2},
        {"counter", ASN_COUNTER, 4000000000L, 2},
        {"gauge", ASN_GAUGE, 7, 2},
        {"timeticks", ASN_TIMETICKS, 123456, 0x43},
    };
    for (const Case& c : cases) {
        Pdu pdu;
        pdu.add_int({1, 3, 6}, c.type, c.number);
        Bytes e = packet_header(52 + 12 + 12 + 4, 1, 1);
        // Number values are sent as their low 32 bits, so -2 becomes 0xFFFFFFFE and 4000000000
        // stays as it is.
        e.u32(c.wire_type).u32(3).u32(4).words({1, 3, 6}).u32(static_cast<uint32_t>(c.number));
        EXPECT_EQ(build(1, pdu), e.b) << c.what;
    }

    Pdu pdu;
    std::vector<oid> value = {1, 3, 6, 1, 4, 1, 99, 1};
    pdu.add_oid({1, 2}, value);
    pdu.add_str({1, 4}, "");
    uint8_t ip[4] = {10, 0, 0, 1};
    pdu.add({1, 5}, ASN_IPADDRESS, ip, 4);  // no board form: left out
    // The address counts neither in the size nor in the number of variables: 52 + 52 + 20 = 124
    // bytes for two. The empty string still takes its 20 bytes of head and identifier.
    Bytes e = packet_header(52 + (12 + 8 + 32) + (12 + 8), 2, 2);
    e.u32(6).u32(2).u32(32).words({1, 2}).words(value);
    e.u32(4).u32(2).u32(0).words({1, 4});
    EXPECT_EQ(build(2, pdu), e.b);
}

TEST(RkbPacket, NoVariablesAndTooLarge) {
    Pdu empty;
    EXPECT_EQ(build(9, empty), packet_header(52, 9, 0).b);

    Pdu big;
    // That is 4008 characters, which with the header and the variable's own 44 bytes come to 4104.
    big.add_str(kSysName, std::string(4104 - 52 - 12 - 32, 'x'));  // exactly fills the buffer
    EXPECT_EQ(build(9, big).size(), 4104u);
    // The extra variable needs 60 bytes more. The whole packet is then refused with -1, not
    // shortened.
    big.add_int(kTrapFlags, ASN_INTEGER, 1);
    int rc = 0;
    EXPECT_TRUE(build(9, big, RKB_PACKET_CAPACITY, &rc).empty());
    EXPECT_EQ(rc, -1);
}

}  // namespace
