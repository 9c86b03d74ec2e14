// Board packets from any variable list: any types, OID lengths and value lengths, into a buffer
// of any capacity. A packet that is built must fit its buffer, say its own length, and be tiled
// exactly by its bindings.
#include <cstdio>
#include <cstdlib>
#include <vector>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include "fuzz_input.h"
#include "peer/rkb.h"

namespace {

const u_char kTypes[] = {ASN_INTEGER, ASN_TIMETICKS, ASN_COUNTER,   ASN_GAUGE, ASN_OCTET_STR,
                         ASN_OBJECT_ID, ASN_IPADDRESS, ASN_NULL, ASN_COUNTER64, ASN_OPAQUE};

uint32_t word(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_rkb_packet: %s\n", what);
    std::abort();
}

void add_variable(FuzzInput& in, netsnmp_pdu* pdu) {
    u_char type = kTypes[in.take<uint8_t>() % sizeof kTypes];
    std::vector<oid> name(in.take<uint8_t>() % (MAX_OID_LEN + 1));
    for (oid& c : name) c = in.take<uint32_t>();
    std::vector<uint8_t> value;
    switch (type) {
    case ASN_INTEGER:
    case ASN_TIMETICKS:
    case ASN_COUNTER:
    case ASN_GAUGE: {
        long v = in.take<int32_t>();
        value.assign(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + sizeof v);
        break;
    }
    case ASN_OBJECT_ID: {
        std::vector<oid> v(in.take<uint8_t>() % (MAX_OID_LEN + 1));
        for (oid& c : v) c = in.take<uint32_t>();
        value.assign(reinterpret_cast<uint8_t*>(v.data()), reinterpret_cast<uint8_t*>(v.data() + v.size()));
        break;
    }
    case ASN_COUNTER64: {
        counter64 v{in.take<uint32_t>(), in.take<uint32_t>()};
        value.assign(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + sizeof v);
        break;
    }
    default:
        // Long strings with little input: the length is the input's, the bytes repeat.
        value.assign(in.take<uint16_t>() % 5000, in.take<uint8_t>());
        break;
    }
    snmp_pdu_add_variable(pdu, name.data(), name.size(), type, value.empty() ? nullptr : value.data(),
                          value.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    int trap_id = in.take<int32_t>();
    size_t cap = in.take<uint16_t>() % (2 * RKB_PACKET_CAPACITY);
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    if (!pdu) return 0;
    for (int i = 0; i < 32 && in.n > 0; ++i) add_variable(in, pdu);
    size_t vars = 0;
    for (netsnmp_variable_list* vp = pdu->variables; vp; vp = vp->next_variable) ++vars;

    std::vector<uint8_t> buf(cap);  // exactly the capacity, so a write past it is caught
    size_t len = cap;
    if (rkb_trap_build(trap_id, pdu, buf.data(), &len) == 0) {
        if (len < RKB_PACKET_HEADER || len > cap) fault("length outside the buffer");
        buf.resize(len);
        if ((word(buf, 0) & 0xFFFF) != len) fault("total length word");
        uint32_t count = word(buf, 16);
        if (count > vars) fault("more bindings than variables");
        size_t off = RKB_PACKET_HEADER;
        for (uint32_t i = 0; i < count; ++i) {
            if (len - off < sizeof(rkb_binding_hdr)) fault("binding header past the end");
            uint64_t k = word(buf, off + 4), l = word(buf, off + 8);
            if (len - off - sizeof(rkb_binding_hdr) < 4 * k + l) fault("binding past the end");
            off += sizeof(rkb_binding_hdr) + 4 * k + l;
        }
        if (off != len) fault("bindings do not end the packet");
    }
    snmp_free_pdu(pdu);
    return 0;
}
