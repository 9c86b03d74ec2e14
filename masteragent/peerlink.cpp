#include "masteragent/peerlink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "protocol/sockowner.h"
#include "protocol/vxaconf.h"

namespace {

constexpr int SEND_TRIES = 10;
// Bounds both sets of senders already reported. A full set is emptied, so memory stays limited at
// the price of reporting some senders again.
constexpr size_t MAX_LOGGED_SENDERS = 256;
constexpr int32_t FIRST_GROUP = 3;  // the sub-agent listens at base + its first group

const char* req_name(int32_t t) {
    switch (t) {
    case SUBAGENT_REQ_GET: return "GET";
    case SUBAGENT_REQ_GETNEXT: return "GET-NEXT";
    case SUBAGENT_REQ_SET: return "SET";
    default: return "request";
    }
}

// Every component gets a leading dot: {1, 3, 6} gives ".1.3.6", and an empty OID gives an empty
// string.
std::string dotted(std::span<const uint32_t> oid) {
    std::string s;
    for (uint32_t c : oid) s += "." + std::to_string(c);
    return s;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads SUBAGENT_MSG_SIZE bytes from msg, so it must point to a whole message. Tries follow each
// other without a pause, and the log shows the errno of the last one.
int send_to(master_link& l, uint16_t port, const void* msg) {
    sockaddr_in to = loopback(port);
    for (int i = 0; i < SEND_TRIES; ++i) {
        if (sendto(l.fd, msg, SUBAGENT_MSG_SIZE, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            SUBAGENT_MSG_SIZE)
            return 0;
    }
    log_printf(stderr, "vxa-master: sendto() port %u failed: %s\n", port, strerror(errno));
    return -1;
}

// A register or unregister from a local port that root does not hold: the sub-agent ports lie
// above 1024, so any user could otherwise take over a group. Reported once per port and owner.
bool refused_registration(master_link& l, const uint8_t* buf, ssize_t n, const sockaddr_in& from) {
    // A failed receive or an empty datagram is no registration; it goes back to receive()'s
    // caller, which handles both.
    if (n <= 0 || (buf[0] != SUBAGENT_KIND_REGISTER && buf[0] != SUBAGENT_KIND_UNREGISTER)) return false;
    if (ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK) return false;  // link_take reports those
    const uint16_t port = ntohs(from.sin_port);
    // The sign of owner picks the wording below: it stays -1 unless the lookup supplies a uid.
    int64_t owner = -1;
    if (loopback_port_is_root(port, &owner)) return false;
    if (l.refused.size() >= MAX_LOGGED_SENDERS) l.refused.clear();
    // The owner is part of the key, so a port that passes to another uid is reported anew.
    if (l.refused.insert({port, owner}).second) {
        if (owner < 0)
            log_printf(stderr, "vxa-master: registrations from 127.0.0.1:%u dropped: no socket of root's holds it\n",
                       port);
        else
            log_printf(stderr,
                       "vxa-master: registrations from 127.0.0.1:%u dropped: its socket is uid %lld's, not root's\n",
                       port, static_cast<long long>(owner));
    }
    return true;
}

// One datagram off the socket, or -1 when nothing waits (or the receive fails). Registrations
// from sockets that are not root's are dropped here.
ssize_t receive(master_link& l, uint8_t* buf, size_t size, sockaddr_in& from) {
    // A refused registration is consumed and the next datagram read at once; returning here
    // instead would make the caller handle it or believe the queue empty.
    for (;;) {
        socklen_t fl = sizeof from;
        // MSG_TRUNC returns the datagram's full length even when it exceeds the buffer: 2000 bytes
        // into 1500 gives n = 2000. Callers must therefore clamp n before using it as a length.
        // MSG_DONTWAIT is needed because the socket itself is blocking.
        ssize_t n = recvfrom(l.fd, buf, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            log_printf(stderr, "vxa-master: recvfrom() failed: %s\n", strerror(errno));
        if (!refused_registration(l, buf, n, from)) return n;
    }
}

constexpr size_t RECV_SIZE = 1500;

}  // namespace

// Only the low 16 bits of the configured value are kept: 70000 would become port 4464.
uint16_t master_socket_base(const char* conf_path) {
    // Read exactly as the sub-agent reads it, so both ends agree on the port.
    return static_cast<uint16_t>(socket_base_from_file(conf_path) & 0xFFFF);
}

// On failure l.fd is negative again, so a later link_close() has nothing to close.
int link_open(master_link& l, uint16_t base) {
    l.base = base;
    l.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (l.fd < 0) {
        log_printf(stderr, "vxa-master: socket() failed: %s\n", strerror(errno));
        return -1;
    }
    sockaddr_in a = loopback(base);
    if (bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        log_printf(stderr, "vxa-master: bind() 127.0.0.1:%u failed: %s\n", base, strerror(errno));
        link_close(l);
        return -1;
    }
    return 0;
}

void link_close(master_link& l) {
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
}

// Refuses an OID or value that does not fit before touching m.
int build_request(subagent_msg& m, int32_t req_type, std::span<const uint32_t> oid,
                  const set_value& value) {
    if (oid.size() > SUBAGENT_MAX_OID || value.data.size() > SUBAGENT_MAX_DATA) return -1;
    // Clearing the message first makes unused OID slots and data bytes go out as zeros.
    m = subagent_msg{};
    m.kind = SUBAGENT_KIND_REQUEST;
    m.req_type = req_type;
    // Components travel as signed 32-bit numbers: 4294967295 is sent as -1, and decode_answer()
    // casts it back.
    for (size_t i = 0; i < oid.size(); ++i) m.oid[i] = static_cast<int32_t>(oid[i]);
    m.oid_count = static_cast<int32_t>(oid.size());
    m.integer = value.integer;
    std::copy(value.data.begin(), value.data.end(), m.data);
    m.data_len = static_cast<int32_t>(value.data.size());
    return 0;
}

// Turns a raw message into a peer_answer, or returns -1 with the reason in *why when why is given.
// After a failure out may be partly filled and must not be used.
int decode_answer(const subagent_msg& m, peer_answer& out, std::string* why) {
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return -1;
    };
    out = peer_answer{};
    // Checked before the loop below, which uses the count to index the fixed array m.oid.
    if (m.oid_count < 0 || m.oid_count > SUBAGENT_MAX_OID)
        return fail("OID count " + std::to_string(m.oid_count) + " out of range");
    out.type = m.value_type;
    for (int i = 0; i < m.oid_count; ++i) out.oid.push_back(static_cast<uint32_t>(m.oid[i]));
    switch (m.value_type) {
    case SUBAGENT_ANS_ERROR:
        // An error answer carries no OID onward, so answer_matches() accepts it for any question.
        out.oid.clear();
        return 0;
    // Numeric answers return before the length checks, so their data_len is ignored.
    case SUBAGENT_ANS_INTEGER:
    case SUBAGENT_ANS_COUNTER:
        out.integer = m.integer;
        return 0;
    case SUBAGENT_ANS_OCTETS:
    case SUBAGENT_ANS_OID:
    case SUBAGENT_ANS_IPADDR:
        break;
    default:
        return fail("unknown answer type " + std::to_string(m.value_type));
    }
    if (m.data_len < 0 || m.data_len > SUBAGENT_MAX_DATA)
        return fail("data length " + std::to_string(m.data_len) + " out of range");
    if (m.value_type == SUBAGENT_ANS_IPADDR && m.data_len != 4)
        return fail("IpAddress of " + std::to_string(m.data_len) + " bytes");
    // The length must be a nonzero multiple of four: 12 passes, 0 and 10 do not.
    if (m.value_type == SUBAGENT_ANS_OID && (m.data_len == 0 || m.data_len % 4 != 0))
        return fail("object identifier of " + std::to_string(m.data_len) + " bytes");
    out.data.assign(m.data, m.data + m.data_len);
    return 0;
}

// Tells the awaited answer from a late one to an earlier question. A GET-NEXT answer must lie
// strictly after the OID asked: for .1.3.6, both .1.3.6.1 and .1.3.7 pass, while .1.3.6 itself
// does not. Other requests need the same OID back. Errors and answers without an OID offer nothing
// to compare and are accepted.
bool answer_matches(int32_t req_type, std::span<const uint32_t> oid, const peer_answer& a) {
    if (a.type == SUBAGENT_ANS_ERROR || a.oid.empty()) return true;
    if (req_type == SUBAGENT_REQ_GETNEXT)
        return std::lexicographical_compare(oid.begin(), oid.end(), a.oid.begin(), a.oid.end());
    return std::equal(oid.begin(), oid.end(), a.oid.begin(), a.oid.end());
}

namespace {

using steady = std::chrono::steady_clock;

// A request given up may still be answered: whatever the port sends is no one else's answer
// until a fence has come back.
void give_up(master_link& l, uint16_t port) { l.owed.insert(port); }

void ahead_send(master_link& l, uint16_t port, std::vector<uint32_t> oid) {
    subagent_msg req;
    // No walk ahead behind answers still owed: only a request that waits may fence.
    if (l.owed.count(port) || build_request(req, SUBAGENT_REQ_GETNEXT, oid, {}) < 0 || send_to(l, port, &req) < 0) {
        l.ahead.outstanding = false;
        return;
    }
    l.ahead.outstanding = true;
    l.ahead.port = port;
    l.ahead.asked = std::move(oid);
    l.ahead.sent = steady::now();
}

// Goes on from the last answer while the walk ahead has room.
void ahead_continue(master_link& l) {
    readahead_state& a = l.ahead;
    // One request at a time, a known place to go on from, and fewer than READAHEAD_DEPTH answers
    // kept.
    if (a.outstanding || a.tail.empty() || a.ready.size() >= READAHEAD_DEPTH) return;
    // The tail is used up here, so the same OID is not asked twice; ahead_store() sets the next
    // one from the answer.
    std::vector<uint32_t> next = std::move(a.tail);
    a.tail.clear();
    ahead_send(l, a.port, std::move(next));
}

// The answer to the walk ahead's request: kept under what it asked.
void ahead_store(master_link& l, const subagent_msg& m) {
    readahead_state& a = l.ahead;
    // Must be cleared before ahead_continue() below, which does nothing while a request is
    // outstanding.
    a.outstanding = false;
    peer_answer ans;
    if (decode_answer(m, ans, nullptr) < 0 || !answer_matches(SUBAGENT_REQ_GETNEXT, a.asked, ans)) {
        a.tail.clear();  // not an answer to trust: the walk ahead stops here
        return;
    }
    // Taken before ans is moved into ready. If .5.1 was asked and .5.2 came back, the answer is
    // kept under .5.1 and .5.2 is asked next. An error is kept as an answer too, but leaves the
    // tail empty, which ends the walk.
    if (ans.type != SUBAGENT_ANS_ERROR && ans.oid.size() <= SUBAGENT_MAX_OID) a.tail = ans.oid;
    // Its age counts from the asking: the answer is no older than that.
    a.ready[a.asked] = {std::move(ans), a.sent};
    // An answer already too old to use means snmpd has moved on: nothing more is asked.
    if (steady::now() - a.sent < READAHEAD_FRESH) ahead_continue(l);
    else a.tail.clear();
}

// Waits for a response from port until the deadline. 1 with *resp; 0 at the deadline; -1 when
// the sub-agent unregisters meanwhile (it is stopping and may never answer) or polling fails.
int wait_response(master_link& l, uint16_t port, steady::time_point deadline, subagent_msg* resp,
                  const char* what, std::span<const uint32_t> oid) {
    uint8_t buf[RECV_SIZE];
    size_t events_seen = l.events.size();
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0) return 0;
        pollfd p{l.fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) {
            log_printf(stderr, "vxa-master: poll() failed: %s\n", strerror(errno));
            return -1;
        }
        if (r <= 0) continue;
        sockaddr_in from{};
        ssize_t n = receive(l, buf, sizeof buf, from);
        if (n < 0) continue;
        if (link_take(l, buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf), from, port, resp) == 1)
            return 1;
        for (; events_seen < l.events.size(); ++events_seen) {
            const group_event& e = l.events[events_seen];
            if (!e.reg && e.port == port) {
                log_printf(stderr, "vxa-master: sub-agent at port %u unregisters; %s of %s given up\n", port,
                           what, dotted(oid).c_str());
                return -1;
            }
        }
    }
}

// The sub-agent answers one request at a time, in the order they came, and a fence with its own
// OID. Once a fence's echo is in, every answer owed before it has come and gone, so the request
// that waits behind it (what, oid) gets the next answer. -1 when the echo does not come before
// the deadline; the port stays owed and the request is not sent.
int fence(master_link& l, uint16_t port, steady::time_point deadline, const char* what,
          std::span<const uint32_t> oid) {
    if (!l.owed.count(port)) return 0;
    auto not_asked = [&] {
        log_printf(stderr, "vxa-master: sub-agent at port %u still owes answers to requests given up; %s of %s not asked\n",
                   port, what, dotted(oid).c_str());
        return -1;
    };
    if (steady::now() >= deadline) return not_asked();
    const std::vector<uint32_t> token = {0, ++l.fences};
    subagent_msg req;
    if (build_request(req, MASTER_REQ_FENCE, token, {}) < 0 || send_to(l, port, &req) < 0) return -1;
    for (;;) {
        subagent_msg resp;
        int r = wait_response(l, port, deadline, &resp, what, oid);
        if (r == 0) return not_asked();
        if (r < 0) return -1;
        peer_answer a;
        if (decode_answer(resp, a, nullptr) == 0 && a.type == SUBAGENT_ANS_INTEGER && a.oid == token) {
            l.owed.erase(port);
            return 0;
        }
        ++l.late;
        log_printf(stderr, "vxa-master: answer from port %u to a request given up dropped\n", port);
    }
}

// Gives up the walk ahead, waiting until the deadline for its answer still out.
void settle(master_link& l, steady::time_point deadline, int timeout_ms) {
    readahead_state& a = l.ahead;
    if (a.outstanding) {
        subagent_msg resp;
        int r = wait_response(l, a.port, deadline, &resp, "GET-NEXT", a.asked);
        if (r == 0)
            log_printf(stderr, "vxa-master: no answer to the GET-NEXT of %s asked ahead within %d ms\n",
                       dotted(a.asked).c_str(), timeout_ms);
        if (r != 1) give_up(l, a.port);
    }
    a.outstanding = false;
    a.ready.clear();
    a.tail.clear();
}

}  // namespace

// Returns 1 only when *resp was filled with a response from expect_port, and 0 for everything
// else, handled or dropped. With expect_port 0 nobody waits and resp may be null.
int link_take(master_link& l, const uint8_t* bytes, size_t len, const sockaddr_in& from,
              uint16_t expect_port, subagent_msg* resp) {
    uint32_t addr = ntohl(from.sin_addr.s_addr);
    uint16_t port = ntohs(from.sin_port);
    if (addr != INADDR_LOOPBACK) {
        if (l.logged.size() >= MAX_LOGGED_SENDERS) l.logged.clear();
        if (l.logged.insert({addr, port}).second) {
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            log_printf(stderr, "vxa-master: datagrams from %s:%u dropped: not a local sub-agent\n",
                       text, port);
        }
        return 0;
    }
    if (len == 0) {
        log_printf(stderr, "vxa-master: empty datagram from port %u dropped\n", port);
        return 0;
    }
    // A short datagram reads as if its missing bytes were zero; extra bytes are not looked at.
    alignas(subagent_msg) uint8_t buf[SUBAGENT_MSG_SIZE] = {};
    std::memcpy(buf, bytes, std::min<size_t>(len, SUBAGENT_MSG_SIZE));
    subagent_msg m;
    std::memcpy(&m, buf, sizeof m);

    switch (m.kind) {
    case SUBAGENT_KIND_REGISTER: {
        subagent_reg_msg r;
        std::memcpy(&r, buf, sizeof r);
        // Later requests go to this port, so a sub-agent must name the one it sends from.
        uint16_t named = static_cast<uint16_t>(r.port & 0xFFFF);
        if (named != port) {
            log_printf(stderr,
                       "vxa-master: register of group %d names port %d but comes from port %u: dropped\n",
                       r.group, r.port, port);
            return 0;
        }
        if (r.group <= 0) {
            log_printf(stderr, "vxa-master: register of group %d dropped\n", r.group);
            return 0;
        }
        auto it = l.groups.find(r.group);
        // A restarted sub-agent comes back on its own port; another one may not take over a
        // group that is still registered.
        if (it != l.groups.end() && it->second != port) {
            log_printf(stderr, "vxa-master: register of group %d from port %u dropped: registered at port %u\n",
                       r.group, port, it->second);
            return 0;
        }
        // The limit applies to new groups only; a known group may register again when the table is
        // full.
        if (it == l.groups.end() && l.groups.size() >= MASTER_MAX_GROUPS) {
            log_printf(stderr, "vxa-master: register of group %d dropped: %zu groups registered\n",
                       r.group, l.groups.size());
            return 0;
        }
        group_event e;
        e.reg = true;
        e.group = r.group;
        e.port = port;
        // The name may fill its field without a terminating zero, so its length is bounded by the
        // field.
        e.name.assign(r.name, strnlen(r.name, sizeof r.name));
        // The table changes at once while the event waits for the caller, so the next datagram is
        // already checked against the new state.
        l.groups[r.group] = port;
        l.events.push_back(std::move(e));
        return 0;
    }
    case SUBAGENT_KIND_UNREGISTER: {
        // An unregister message carries its group number in the field that requests use for their
        // type.
        auto it = l.groups.find(m.req_type);
        if (it == l.groups.end()) {
            log_printf(stderr, "vxa-master: unregister of group %d, which is not registered, ignored\n",
                       m.req_type);
            return 0;
        }
        if (it->second != port) {
            log_printf(stderr, "vxa-master: unregister of group %d from port %u dropped: registered at port %u\n",
                       m.req_type, port, it->second);
            return 0;
        }
        l.groups.erase(it);
        group_event e;
        e.group = m.req_type;
        e.port = port;
        l.events.push_back(std::move(e));
        return 0;
    }
    case SUBAGENT_KIND_RESPONSE:
        // The waiter comes before the walk ahead: link_getnext() and link_settle() wait for the
        // outstanding request themselves and need its response in *resp.
        if (expect_port != 0 && port == expect_port) {
            if (len < SUBAGENT_MSG_SIZE)
                log_printf(stderr, "vxa-master: short answer (%zu bytes) from port %u\n", len, port);
            *resp = m;
            return 1;
        }
        if (l.ahead.outstanding && port == l.ahead.port) {
            ahead_store(l, m);
            return 0;
        }
        ++l.late;
        log_printf(stderr, "vxa-master: answer from port %u that no request waits for dropped\n", port);
        return 0;
    default:
        log_printf(stderr, "vxa-master: datagram of kind %d from port %u ignored\n", m.kind, port);
        return 0;
    }
}

// Handles everything queued without blocking. A response to the walk ahead is stored on the way,
// which may send the walk's next request.
void link_drain(master_link& l) {
    uint8_t buf[RECV_SIZE];
    sockaddr_in from{};
    for (;;) {
        ssize_t n = receive(l, buf, sizeof buf, from);
        if (n < 0) return;
        link_take(l, buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf), from, 0, nullptr);
    }
}

int link_exchange(master_link& l, uint16_t port, int32_t req_type, std::span<const uint32_t> oid,
                  const set_value& value, peer_answer& ans, int timeout_ms) {
    subagent_msg req;
    if (build_request(req, req_type, oid, value) < 0) return -1;
    link_drain(l);
    // The walk ahead and the fence share one timeout; the request itself has its own.
    const auto ready_by = steady::now() + std::chrono::milliseconds(timeout_ms);
    settle(l, ready_by, timeout_ms);
    if (fence(l, port, ready_by, req_name(req_type), oid) < 0) return -1;
    if (send_to(l, port, &req) < 0) return -1;

    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        subagent_msg resp;
        int r = wait_response(l, port, deadline, &resp, req_name(req_type), oid);
        if (r < 0) {
            give_up(l, port);
            return -1;
        }
        if (r == 0) break;
        std::string why;
        if (decode_answer(resp, ans, &why) < 0) {
            log_printf(stderr, "vxa-master: bad answer to %s of %s: %s\n", req_name(req_type),
                       dotted(oid).c_str(), why.c_str());
            give_up(l, port);
            return -1;
        }
        if (answer_matches(req_type, oid, ans)) return 0;
        ++l.late;
        log_printf(stderr, "vxa-master: late answer for %s dropped\n", dotted(ans.oid).c_str());
    }
    give_up(l, port);
    log_printf(stderr, "vxa-master: no answer to %s of %s within %d ms\n", req_name(req_type),
               dotted(oid).c_str(), timeout_ms);
    return -1;
}

void link_settle(master_link& l, int timeout_ms) {
    settle(l, steady::now() + std::chrono::milliseconds(timeout_ms), timeout_ms);
}

int link_getnext(master_link& l, uint16_t port, std::span<const uint32_t> oid, peer_answer& ans, int timeout_ms) {
    readahead_state& a = l.ahead;
    const std::vector<uint32_t> key(oid.begin(), oid.end());
    link_drain(l);  // answers that came in meanwhile join the walk ahead
    if (a.port == port && a.outstanding && a.asked == key && steady::now() - a.sent < READAHEAD_FRESH) {
        subagent_msg resp;
        int r = wait_response(l, port, steady::now() + std::chrono::milliseconds(timeout_ms), &resp, "GET-NEXT",
                              oid);
        if (r == 1) {
            ahead_store(l, resp);
        } else {
            a.outstanding = false;
            give_up(l, port);
        }
    }
    if (a.port == port) {
        auto it = a.ready.find(key);
        if (it != a.ready.end() && steady::now() - it->second.at < READAHEAD_FRESH) {
            ans = std::move(it->second.answer);
            a.ready.erase(it);
            ++a.hits;
            ahead_continue(l);
            return 0;
        }
    }
    if (link_exchange(l, port, SUBAGENT_REQ_GETNEXT, oid, {}, ans, timeout_ms) < 0) return -1;
    if (ans.type != SUBAGENT_ANS_ERROR && ans.oid.size() <= SUBAGENT_MAX_OID) {
        a.port = port;
        a.tail = ans.oid;
        ahead_continue(l);
    }
    return 0;
}

// Sends one datagram to base + 3, for example port 1003 for base 1000, wrapping at 65536. No reply
// is awaited: 0 means it was sent, and any registrations it prompts arrive later as ordinary
// datagrams.
int link_send_restart(master_link& l) {
    subagent_msg m{};
    m.kind = SUBAGENT_KIND_RESTART;
    return send_to(l, static_cast<uint16_t>((l.base + FIRST_GROUP) & 0xFFFF), &m);
}
