// The master side of the 404-byte datagram protocol: the socket at the vxaXSocketBase port,
// request datagrams out, answers in, and the register and unregister datagrams a sub-agent
// sends, queued for the SNMP side to apply between requests.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "protocol/datagram.h"

constexpr const char* MASTER_CONF_PATH = "/opt/norvex/vxa.conf";
// A GET or GET-NEXT is answered from one registry file; an attribute of the NULL type gets no
// answer at all, so this bounds what such a request costs.
constexpr int MASTER_GET_TIMEOUT_MS = 3000;
// A SET waits for the owner's check and commit, up to ten seconds each.
constexpr int MASTER_SET_TIMEOUT_MS = 25000;
// Registrations kept at most; a sub-agent registers six groups.
constexpr size_t MASTER_MAX_GROUPS = 64;
// A request type the sub-agent does not know: it answers one with the request's own OID and
// nothing else happens. Answers carry no request number, so after a request is given up this
// echo tells where the answers still owed for it end.
constexpr int32_t MASTER_REQ_FENCE = 5;

// The master agent's port: the vxaXSocketBase line of the configuration file, else the default.
// Only the low 16 bits of the number are a port.
uint16_t master_socket_base(const char* conf_path);

// A register (true) or unregister datagram accepted from a sub-agent.
struct group_event {
    bool reg = false;
    int32_t group = 0;
    uint16_t port = 0;  // where the sub-agent takes requests for the group
    std::string name;
};

// A response datagram, checked against the datagram's bounds.
struct peer_answer {
    int32_t type = SUBAGENT_ANS_ERROR;
    std::vector<uint32_t> oid;
    int32_t integer = 0;
    std::vector<uint8_t> data;
};

// A value a SET carries to the peer.
struct set_value {
    int32_t integer = 0;
    std::vector<uint8_t> data;
};

// A walk runs ahead of snmpd: once a GET-NEXT is answered, the one after it is already asked,
// so the peer works while snmpd passes the answer on and asks again. The peer answers one
// request at a time, in order, so one request is out at a time and each answer is kept under
// the request it answers.
constexpr size_t READAHEAD_DEPTH = 8;  // answers kept ahead of snmpd at most
constexpr auto READAHEAD_FRESH = std::chrono::milliseconds(100);  // older answers are asked again

struct readahead_answer {
    peer_answer answer;
    std::chrono::steady_clock::time_point at;  // when it was asked
};

struct readahead_state {
    bool outstanding = false;                      // a GET-NEXT sent and not answered yet
    uint16_t port = 0;                             // the sub-agent the walk asks
    std::vector<uint32_t> asked;                   // what the outstanding one asks
    std::chrono::steady_clock::time_point sent;
    std::map<std::vector<uint32_t>, readahead_answer> ready;  // request OID -> its answer
    std::vector<uint32_t> tail;                    // the last answer's OID: what comes next
    uint64_t hits = 0;                             // GET-NEXTs answered from the walk ahead
};

struct master_link {
    int fd = -1;
    uint16_t base = SUBAGENT_DEFAULT_BASE;
    std::map<int32_t, uint16_t> groups;  // registered group -> the sub-agent's port
    std::deque<group_event> events;      // not yet applied on the SNMP side
    std::set<std::pair<uint32_t, uint16_t>> logged;  // foreign senders already reported
    std::set<std::pair<uint16_t, int64_t>> refused;  // registering ports not root's, reported
    uint64_t late = 0;                   // answers that came after their request gave up
    // Sub-agents that may still answer a request given up: the next request to one goes out
    // only once a fence has come back, so a late answer is never taken for it.
    std::set<uint16_t> owed;
    uint32_t fences = 0;                 // fences sent; each one's OID carries its number
    readahead_state ahead;
};

// Binds 127.0.0.1 at base. 0, or -1 with a log line.
int link_open(master_link& l, uint16_t base);
void link_close(master_link& l);

// Fills a request datagram; -1 when the OID or the data does not fit it.
int build_request(subagent_msg& m, int32_t req_type, std::span<const uint32_t> oid,
                  const set_value& value);
// Reads a response datagram; -1 (with the reason in *why) when a count, a length or the answer
// type is out of bounds.
int decode_answer(const subagent_msg& m, peer_answer& out, std::string* why);
// Whether an answer can belong to the request just sent: a value answer to a GET or SET names
// the request's OID and a GET-NEXT answer lies after it. Error answers carry no OID and match.
bool answer_matches(int32_t req_type, std::span<const uint32_t> oid, const peer_answer& a);

// Takes one received datagram: a register or unregister from an acceptable sender is queued
// in l.events; anything else is logged and dropped. Returns 1 when it is a response from
// expect_port (copied to *resp), else 0.
int link_take(master_link& l, const uint8_t* bytes, size_t len, const sockaddr_in& from,
              uint16_t expect_port, subagent_msg* resp);
// Receives whatever is waiting without blocking: registrations queued, late answers dropped.
void link_drain(master_link& l);
// Sends one request to the sub-agent at port and waits for its answer. 0 with *ans, -1 when
// sending fails or nothing acceptable arrives within timeout_ms. A request given up leaves the
// port owed; what the sub-agent still answers to it is dropped behind a fence before the next
// request goes out, within the same timeout.
int link_exchange(master_link& l, uint16_t port, int32_t req_type, std::span<const uint32_t> oid,
                  const set_value& value, peer_answer& ans, int timeout_ms);
// A GET-NEXT: answered from the walk ahead when that very request was asked there less than
// READAHEAD_FRESH ago, else asked now (after the walk ahead's own answer is in); either way the
// walk then goes on ahead from the answer. Results as for link_exchange.
int link_getnext(master_link& l, uint16_t port, std::span<const uint32_t> oid, peer_answer& ans, int timeout_ms);
// Gives up the walk ahead: waits (within timeout_ms) for the answer still out, drops what it
// holds. Every other request calls it first, so no answer is taken for another request's; an
// answer that does not come in time leaves the port owed.
void link_settle(master_link& l, int timeout_ms);

// Tells a running sub-agent at base + 3 that the master agent (re)started, so it registers again.
int link_send_restart(master_link& l);
