// Datagrams reach the peer manager from whoever can send to its port: feed each input to the
// receive path as one datagram, from the master agent or from a stranger, and check every
// datagram the peer sends back. Nothing goes on the wire: the sends are taken here. Answers
// read the registry root, so the target runs only inside scripts/sandbox, where that root is
// private and empty and the answers are the same on every machine (fuzz_mib_registry fills
// it); SETs would mail an agent, so they stop here.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "peer/groups.h"
#include "peer/mibdefs.h"
#include "peer/subagent.h"
#include "protocol/datagram.h"
#include "tests/harness/harness.h"

namespace {

bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// What the peer sends must fit the datagram and be of a kind the master agent knows.
void check_sent(const void* datagram) {
    subagent_msg m;
    memcpy(&m, datagram, sizeof(m));
    if (m.kind == SUBAGENT_KIND_REGISTER || m.kind == SUBAGENT_KIND_UNREGISTER) return;
    if (m.kind != SUBAGENT_KIND_RESPONSE) __builtin_trap();
    if (!in(m.oid_count, 0, SUBAGENT_MAX_OID) || !in(m.data_len, 0, SUBAGENT_MAX_DATA)) __builtin_trap();
    switch (m.value_type) {
    case SUBAGENT_ANS_ERROR:
        if (m.oid_count != 0 || m.data_len != 0) __builtin_trap();
        break;
    case SUBAGENT_ANS_INTEGER:
    case SUBAGENT_ANS_OCTETS:
    case SUBAGENT_ANS_OID:
    case SUBAGENT_ANS_COUNTER:
    case SUBAGENT_ANS_IPADDR:
        break;
    default:
        __builtin_trap();
    }
}

int answer(const int32_t* ids, int count, int32_t req_type, int32_t integer, uint8_t* data, int data_len) {
    if (req_type == SUBAGENT_REQ_SET) {
        subagent_reply(nullptr, 0, SUBAGENT_ANS_ERROR, 0, nullptr, 0);
        return 0;
    }
    return RequestReceived(ids, count, req_type, integer, data, data_len);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!vxa::test::in_sandbox()) {
        std::fprintf(stderr, "fuzz_mib_datagram reads the registry root: run it inside scripts/sandbox\n");
        std::exit(1);
    }
    subagent_set_sender(check_sent);
    get_mib_defs();
    subagent_register_nowait("Rividir_Odad", storage_group_list, answer);
    return 0;
}

// The first byte picks the sender (the master agent, or another port or address), the rest is
// the datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(bytes[0] & 1 ? INADDR_LOOPBACK + 1 : INADDR_LOOPBACK);
    from.sin_port = htons(static_cast<uint16_t>(get_socket_base() + (bytes[0] & 2 ? 3 : 0)));
    subagent_handle_datagram(bytes + 1, size - 1, from);
    return 0;
}
