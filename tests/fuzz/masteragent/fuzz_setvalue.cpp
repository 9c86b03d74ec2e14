// A SET's values come from whoever sent the SET to snmpd, typed and sized as they like: run each
// input, as a few varbinds, through vxa-master's varbind_to_set_value, each varbind built the way
// the agent library builds what it parsed, and check that a value taken fits a SET datagram and
// carries exactly the varbind's integer or bytes, and that anything else is refused untouched.
//
// Each record's selector is the varbind's ASN type; its bytes are the value as the library gets
// it (an integer as a native long or int, an object identifier as native components).
#include <cstdint>
#include <cstring>
#include <vector>

#include "masteragent/peerlink.h"
#include "masteragent/translate.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/fuzz/peer/fuzz_records.h"

namespace {

constexpr size_t MAX_RECORDS = 8;
// nvxDaPhyDrvBlinkTime of drive 7.7: a SET's name is not the point here.
const std::vector<uint32_t> NAME = {1, 3, 6, 1, 4, 1, 32473, 3, 2, 5, 1, 1, 56, 7, 7};

using fuzzshared::expect;

std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// What the value must become, or an error: the SET's datagram carries at most 256 bytes.
int expected(const netsnmp_variable_list& vb, set_value& want) {
    switch (vb.type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS: {
        const uint32_t v = static_cast<uint32_t>(*vb.val.integer);
        want.integer = static_cast<int32_t>(v);
        want.data = le32(v);
        return SNMP_ERR_NOERROR;
    }
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
        if ((vb.type == ASN_IPADDRESS && vb.val_len != 4) || vb.val_len > SUBAGENT_MAX_DATA)
            return SNMP_ERR_WRONGLENGTH;
        want.data.assign(vb.val.string, vb.val.string + vb.val_len);
        return SNMP_ERR_NOERROR;
    case ASN_OBJECT_ID: {
        const size_t n = vb.val_len / sizeof(oid);
        if (n * 4 > SUBAGENT_MAX_DATA) return SNMP_ERR_WRONGLENGTH;
        for (size_t i = 0; i < n; ++i) {
            std::vector<uint8_t> w = le32(static_cast<uint32_t>(vb.val.objid[i]));
            want.data.insert(want.data.end(), w.begin(), w.end());
        }
        return SNMP_ERR_NOERROR;
    }
    default:
        return SNMP_ERR_WRONGTYPE;
    }
}

void set_one(const fuzz_record& r) {
    netsnmp_variable_list vb{};
    vb.type = ASN_NULL;
    // The library refuses some types and sizes itself (an integer of five bytes, say); such a
    // varbind never reaches a handler.
    const u_char* value = r.bytes.empty() ? nullptr : r.bytes.data();
    if (snmp_set_var_typed_value(&vb, r.selector, value, r.bytes.size()) != 0) {
        snmp_free_var_internals(&vb);
        return;
    }
    set_value got;
    got.integer = 77;
    got.data = {1, 2, 3};  // whatever the caller held before is not kept
    const int err = varbind_to_set_value(&vb, got);
    set_value want;
    expect(err == expected(vb, want));
    if (err != SNMP_ERR_NOERROR) {
        expect(got.integer == 0 && got.data.empty());
    } else {
        expect(got.integer == want.integer && got.data == want.data);
        subagent_msg m;
        expect(build_request(m, SUBAGENT_REQ_SET, NAME, got) == 0);
        expect(m.integer == got.integer && m.data_len == static_cast<int32_t>(got.data.size()));
        expect(got.data.empty() || std::memcmp(m.data, got.data.data(), got.data.size()) == 0);
    }
    snmp_free_var_internals(&vb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const fuzz_record& r : split_records(data, size, MAX_RECORDS)) set_one(r);
    return 0;
}
