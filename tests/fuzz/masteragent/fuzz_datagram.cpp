// Anyone who can reach the master agent's port can send it a datagram: run each input, as a
// few datagrams in a row, through the master's intake, check what a register or unregister
// leaves in the group table, and take every answer handed over through the decoder and into an
// SNMP value and back. The link has no socket: nothing is sent or received.
//
// Each record's selector: bit 0 sends it from another host, bits 1-3 pick the sender's port
// among the sub-agent ports, bit 4 has a request waiting for an answer from the first of them,
// bits 5-6 pick that request's type and bit 7 whether it names the group's root or the object
// after it.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "masteragent/peerlink.h"
#include "masteragent/translate.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/fuzz/peer/fuzz_records.h"

namespace {

constexpr size_t MAX_RECORDS = 16;
constexpr uint16_t FIRST_PORT = SUBAGENT_DEFAULT_BASE + 3;
// The storage group's subtree under the enterprise root.
const std::vector<uint32_t> GROUP_ROOT = {1, 3, 6, 1, 4, 1, 32473, 3};

using fuzzshared::expect;

bool is_value_type(int32_t t) {
    return t == SUBAGENT_ANS_INTEGER || t == SUBAGENT_ANS_OCTETS || t == SUBAGENT_ANS_OID ||
           t == SUBAGENT_ANS_COUNTER || t == SUBAGENT_ANS_IPADDR;
}

// An accepted answer stays inside the datagram's bounds, and what goes into the SNMP value is
// what a SET of that value would carry back.
void check_answer(const subagent_msg& m, const peer_answer& a) {
    expect(a.type == SUBAGENT_ANS_ERROR || is_value_type(a.type));
    expect(a.oid.size() <= SUBAGENT_MAX_OID && a.data.size() <= SUBAGENT_MAX_DATA);
    if (a.type == SUBAGENT_ANS_ERROR) expect(a.oid.empty() && a.data.empty());
    for (size_t i = 0; i < a.oid.size(); ++i) expect(a.oid[i] == static_cast<uint32_t>(m.oid[i]));
    if (a.type == SUBAGENT_ANS_IPADDR) expect(a.data.size() == 4);
    if (a.type == SUBAGENT_ANS_OID) expect(!a.data.empty() && a.data.size() % 4 == 0);
    if (!a.data.empty()) expect(std::equal(a.data.begin(), a.data.end(), m.data));

    netsnmp_variable_list vb{};
    const int r = answer_to_varbind(a, &vb);
    if (a.type == SUBAGENT_ANS_ERROR) {
        expect(r == -1 && vb.type == 0 && vb.val.string == nullptr);
        return;
    }
    expect(r == 0);
    set_value back;
    expect(varbind_to_set_value(&vb, back) == SNMP_ERR_NOERROR);
    if (a.type == SUBAGENT_ANS_INTEGER || a.type == SUBAGENT_ANS_COUNTER)
        expect(back.integer == a.integer);
    else
        expect(back.data == a.data);
    snmp_free_var_internals(&vb);
}

void check_matching(uint8_t selector, const peer_answer& a) {
    static const int32_t types[] = {SUBAGENT_REQ_GET, SUBAGENT_REQ_GETNEXT, SUBAGENT_REQ_SET, SUBAGENT_REQ_GETNEXT};
    const int32_t req_type = types[(selector >> 5) & 3];
    std::vector<uint32_t> request = GROUP_ROOT;
    if (selector & 0x80) request.push_back(1);
    const bool matches = answer_matches(req_type, request, a);
    if (a.type == SUBAGENT_ANS_ERROR || a.oid.empty()) expect(matches);
    // A walk only goes on with an answer that lies inside the subtree and after the request.
    if (next_in_subtree(GROUP_ROOT, request, a)) {
        expect(answer_matches(SUBAGENT_REQ_GETNEXT, request, a));
        expect(std::equal(GROUP_ROOT.begin(), GROUP_ROOT.end(), a.oid.begin()));
        expect(a.oid != request);
    }
}

// A short datagram reads as if the rest were zeros; extra bytes are not looked at.
subagent_msg as_datagram(const std::vector<uint8_t>& bytes) {
    uint8_t buf[SUBAGENT_MSG_SIZE] = {};
    if (!bytes.empty()) std::memcpy(buf, bytes.data(), std::min<size_t>(bytes.size(), sizeof buf));
    subagent_msg m;
    std::memcpy(&m, buf, sizeof m);
    return m;
}

void take_one(master_link& l, const fuzz_record& r) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const bool foreign = r.selector & 1;
    from.sin_addr.s_addr = htonl(foreign ? 0x0A010203 : INADDR_LOOPBACK);
    const uint16_t port = static_cast<uint16_t>(FIRST_PORT + ((r.selector >> 1) & 7));
    from.sin_port = htons(port);
    const uint16_t expected_port = r.selector & 0x10 ? FIRST_PORT : 0;

    const std::map<int32_t, uint16_t> before = l.groups;
    subagent_msg resp{};
    const int got = link_take(l, r.bytes.data(), r.bytes.size(), from, expected_port, &resp);
    expect(got == 0 || got == 1);
    expect(l.groups.size() <= MASTER_MAX_GROUPS);
    expect(l.events.size() <= 1);

    const subagent_msg m = as_datagram(r.bytes);
    if (foreign || r.bytes.empty()) {
        expect(got == 0 && l.groups == before && l.events.empty());
        return;
    }
    if (got == 1) {
        expect(m.kind == SUBAGENT_KIND_RESPONSE && expected_port != 0 && port == expected_port);
        expect(std::memcmp(&resp, &m, sizeof m) == 0);
        peer_answer a;
        std::string why;
        if (decode_answer(resp, a, &why) != 0) {
            expect(!why.empty());
            expect(decode_answer(resp, a, nullptr) == -1);
            return;
        }
        check_answer(resp, a);
        check_matching(r.selector, a);
        return;
    }
    if (l.events.empty()) {
        expect(l.groups == before);
        return;
    }
    // One register or unregister from this sender, and the table changed by just that group.
    const group_event e = l.events.front();
    l.events.pop_front();
    expect(e.port == port);
    std::map<int32_t, uint16_t> expected = before;
    if (e.reg) {
        subagent_reg_msg reg;
        std::memcpy(&reg, &m, sizeof reg);
        expect(m.kind == SUBAGENT_KIND_REGISTER && e.group == reg.group && e.group > 0);
        expect(static_cast<uint16_t>(reg.port) == port);
        expect(e.name == std::string(reg.name, strnlen(reg.name, sizeof reg.name)));
        expect(before.count(e.group) == 0 || before.at(e.group) == port);
        expected[e.group] = port;
    } else {
        expect(m.kind == SUBAGENT_KIND_UNREGISTER && e.group == m.req_type);
        expect(before.count(e.group) == 1 && before.at(e.group) == port);
        expected.erase(e.group);
    }
    expect(l.groups == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input starts from a fresh master with no groups registered.
    master_link l;
    for (const fuzz_record& r : split_records(data, size, MAX_RECORDS)) take_one(l, r);
    expect(l.fd == -1);
    return 0;
}
