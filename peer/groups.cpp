/*
 * Answers the master agent's requests for the storage groups. register_storage_groups hands
 * RequestReceived to the sub-agent layer as its callback; each request is turned into an OID,
 * looked up or set through the MIB and set-relay calls, and answered with one subagent_reply.
 * Lookups answer through value_answer, sets and discards through echo_answer, and failures through
 * error_answer. At shutdown unregister_storage_groups withdraws the groups, but only after a
 * registration was begun.
 */
#include "peer/groups.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "common/log.h"
#include "common/mibvalue.h"
#include "common/owners.h"
#include "peer/mibget.h"
#include "peer/progname.h"
#include "peer/setrelay.h"
#include "peer/subagent.h"
#include "protocol/datagram.h"

const int storage_group_list[] = {3, 5, 7, 8, 14, 16, 0};

namespace {

std::atomic<bool> groups_registered{false};

// Sends the error reply without an OID and returns 0, so a failing path can return this call's
// result directly.
int error_answer() {
    subagent_reply(nullptr, 0, SUBAGENT_ANS_ERROR, 0, nullptr, 0);
    return 0;
}

// The value of a GET or GET-NEXT for the OID o.
int value_answer(const oid* o, const mib_value* v) {
    // Checked before anything is sent, because a GET-NEXT answers with the OID it found, which can
    // be longer than the one requested.
    if (o->count > SUBAGENT_MAX_OID) {
        log_printf(stderr, "RequestReceived: answer OID of %d components does not fit\n", o->count);
        return error_answer();
    }
    const int32_t* ids = reinterpret_cast<const int32_t*>(o->ids);
    switch (v->type) {
    case NVX_INTEGER_TYPE:
        subagent_reply(ids, o->count, SUBAGENT_ANS_INTEGER, v->integer, nullptr, 4);
        return 1;
    case NVX_COUNTER_TYPE:
        subagent_reply(ids, o->count, SUBAGENT_ANS_COUNTER, static_cast<int32_t>(v->counter), nullptr, 4);
        return 1;
    case NVX_OCTET_PRIM_TYPE:
    case NVX_IP_ADDR_PRIM_TYPE: {
        // A value without a string is answered as zero bytes of data, not as an error.
        int len = v->str ? v->str->len : 0;
        if (len < 0 || len > SUBAGENT_MAX_DATA) {
            log_printf(stderr, "RequestReceived: value of %d bytes does not fit the datagram\n", len);
            return error_answer();
        }
        subagent_reply(ids, o->count, v->type == NVX_OCTET_PRIM_TYPE ? SUBAGENT_ANS_OCTETS : SUBAGENT_ANS_IPADDR, 0,
                       v->str ? v->str->bytes : nullptr, len);
        return 1;
    }
    case NVX_OBJECT_ID_TYPE: {
        // The OID value is held as dotted text and has to become numeric components before it can
        // be sent.
        oid_ptr value(v->str ? nvx_make_oid_from_dot(reinterpret_cast<const char*>(v->str->bytes)) : nullptr);
        if (!value) return error_answer();  // the master agent must not wait for an answer that never comes
        // Each component takes four bytes, so this bound keeps the memcpy below inside data.
        if (value->count < 0 || value->count * 4 > SUBAGENT_MAX_DATA) {
            log_printf(stderr, "RequestReceived: OID value of %d components does not fit\n", value->count);
            return error_answer();
        }
        uint8_t data[SUBAGENT_MAX_DATA];
        memcpy(data, value->ids, sizeof(uint32_t) * value->count);
        subagent_reply(ids, o->count, SUBAGENT_ANS_OID, 0, data, 4 * value->count);
        return 1;
    }
    default:
        return error_answer();  // NULL and unknown types: an answer, never silence
    }
}

// The SET, discard and other answers: the request's own OID, integer or data and length.
int echo_answer(const int32_t* ids, int count, int16_t value_type, int32_t integer, const uint8_t* data, int data_len) {
    // Integer stands for every value type not listed below.
    int32_t type = SUBAGENT_ANS_INTEGER;
    switch (value_type) {
    case NVX_COUNTER_TYPE:
        type = SUBAGENT_ANS_COUNTER;
        break;
    case NVX_OCTET_PRIM_TYPE:
        type = SUBAGENT_ANS_OCTETS;
        break;
    case NVX_IP_ADDR_PRIM_TYPE:
        type = SUBAGENT_ANS_IPADDR;
        break;
    case NVX_OBJECT_ID_TYPE:
        type = SUBAGENT_ANS_OID;
        break;
    default:
        break;
    }
    subagent_reply(ids, count, type, integer, data, data_len);
    return 1;
}

}  // namespace

int RequestReceived(const int32_t* ids, int count, int32_t req_type, int32_t integer, uint8_t* data, int data_len) {
    // A negative count never reaches the conversion; it leaves request null and gets the error
    // answer.
    oid_ptr request(count >= 0 ? nvx_make_oid_from_ints(reinterpret_cast<const uint32_t*>(ids), count) : nullptr);
    if (!request) return error_answer();
    switch (req_type) {
    case SUBAGENT_REQ_GET: {
        mib_value* v = nullptr;
        int r = mib_get_request(request.get(), &v);
        // Ownership is taken before r is tested, so a value handed back along with a failure is
        // released too.
        mib_value_ptr value(v);
        if (r < 0) return error_answer();
        return value_answer(request.get(), value.get());
    }
    case SUBAGENT_REQ_GETNEXT: {
        mib_value* v = nullptr;
        oid* n = nullptr;
        int r = mib_getnext_request(request.get(), &v, &n);
        mib_value_ptr value(v);
        oid_ptr next(n);
        if (r < 0 || !next) return error_answer();
        // Inside a group a GET-NEXT never answers with a variable of another group.
        constexpr int group_pos = ENTERPRISE_ROOT_LEN;
        // A request for root.3.1 whose successor is root.5.1 gets the error answer. A request for
        // root.3 alone has no component below the group, so the test is skipped and it may run on
        // into group 5.
        if (count > group_pos + 1 && (next->count <= group_pos || next->ids[group_pos] != request->ids[group_pos]))
            return error_answer();
        return value_answer(next.get(), value.get());
    }
    case SUBAGENT_REQ_SET: {
        int16_t value_type = 0;
        // set_request has to run first: it also reports the value type that the echoed answer
        // carries, and the commit follows only if it succeeded.
        if (set_request(request.get(), integer, data, data_len, &value_type) < 0) return error_answer();
        if (commit_set_requests(0) < 0) return error_answer();
        return echo_answer(ids, count, value_type, integer, data, data_len);
    }
    case SUBAGENT_REQ_DISCARD:
        commit_set_requests(1);
        return echo_answer(ids, count, NVX_INTEGER_TYPE, 0, data, data_len);
    default:
        return echo_answer(ids, count, NVX_INTEGER_TYPE, 0, data, data_len);
    }
}

int register_storage_groups() {
    // Set before the call because subagent_register normally does not return; set afterwards, the
    // flag would stay false and unregistering would do nothing.
    groups_registered = true;
    return subagent_register(PEER_SNMP_APPNAME, storage_group_list, RequestReceived);
}

void unregister_storage_groups() {
    // The exchange clears the flag in the same step as it reads it, so of several callers only one
    // sends the datagrams.
    if (!groups_registered.exchange(false)) return;
    for (const int* g = storage_group_list; *g; ++g) {
        // The layer takes a list ended by 0, so each group goes out as its own list: {3, 0}, then
        // {5, 0}, up to {16, 0}. With a pause after each of the six, the loop takes about six
        // seconds.
        const int one[] = {*g, 0};
        subagent_unregister(one);
        sleep(1);
    }
}
