#include "masteragent/peerlink.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Seven components, so under_root with eight more gives the OID length of 15 that several tests
// expect. 32473 is the enterprise number reserved for examples.
const std::vector<uint32_t> kRoot = {1, 3, 6, 1, 4, 1, 32473};

std::vector<uint32_t> under_root(std::initializer_list<uint32_t> rest) {
    std::vector<uint32_t> v = kRoot;
    v.insert(v.end(), rest);
    return v;
}

sockaddr_in addr(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Builds an answer as a sub-agent would send it. Nothing is checked against the field sizes, so
// oid and data must fit the message's arrays.
subagent_msg response(const std::vector<uint32_t>& oid, int32_t type, int32_t integer = 0,
                      const std::string& data = "") {
    subagent_msg m{};
    m.kind = SUBAGENT_KIND_RESPONSE;
    for (size_t i = 0; i < oid.size(); ++i) m.oid[i] = static_cast<int32_t>(oid[i]);
    m.oid_count = static_cast<int32_t>(oid.size());
    m.integer = integer;
    std::memcpy(m.data, data.data(), data.size());
    m.data_len = static_cast<int32_t>(data.size());
    m.value_type = type;
    return m;
}

// The port is what the message claims. The real sender is passed to take separately, so a test can
// make the two disagree.
subagent_reg_msg reg(int32_t group, int32_t port) {
    subagent_reg_msg r{};
    r.kind = SUBAGENT_KIND_REGISTER;
    std::strcpy(r.name, "Rividir_Odad");
    r.port = port;
    r.group = group;
    r.pid = 77;
    return r;
}

// Hands a message's raw bytes to link_take as if they had come from the given sender. An expect of
// 0 means no answer is being waited for; a len below the full size plays a cut-off datagram.
template <class T>
int take(master_link& l, const T& m, const sockaddr_in& from, uint16_t expect = 0,
         subagent_msg* resp = nullptr, size_t len = sizeof(T)) {
    subagent_msg dummy;
    return link_take(l, reinterpret_cast<const uint8_t*>(&m), len, from, expect, resp ? resp : &dummy);
}

TEST(MasterRequest, BytesAndBounds) {
    // Left uninitialised on purpose of the check: the zero expected at 400 has to be written by
    // build_request.
    subagent_msg m;
    set_value v;
    v.integer = -2;
    v.data = {1, 2, 3};
    std::vector<uint32_t> o = under_root({3, 2, 5, 1, 1, 56, 1, 0xFFFFFFFFu});
    ASSERT_EQ(build_request(m, SUBAGENT_REQ_SET, o, v), 0);
    const auto* b = reinterpret_cast<const uint8_t*>(&m);
    // Reads at fixed byte offsets instead of through field names, so a reordered or padded struct
    // would show up. The offsets add up: 30 OID words from 12 end at 132, and 256 data bytes from
    // 140 end at 396.
    auto word = [&](int off) {
        int32_t w;
        std::memcpy(&w, b + off, 4);
        return w;
    };
    EXPECT_EQ(b[0], 0x87);
    EXPECT_EQ(word(8), 13);
    EXPECT_EQ(word(12), 1);
    EXPECT_EQ(word(12 + 4 * 7), 3);
    // The largest component keeps its bit pattern: 0xFFFFFFFF reads back as -1 in the signed
    // field. It is the last of the 15, at index 14.
    EXPECT_EQ(word(12 + 4 * 14), -1);
    EXPECT_EQ(word(132), 15);
    EXPECT_EQ(word(136), -2);
    EXPECT_EQ(b[140], 1);
    EXPECT_EQ(b[142], 3);
    EXPECT_EQ(word(396), 3);
    EXPECT_EQ(word(400), 0);

    // Both limits are inclusive: exactly the maximum is accepted, one more component or byte gives
    // -1.
    std::vector<uint32_t> longest(SUBAGENT_MAX_OID, 1), too_long(SUBAGENT_MAX_OID + 1, 1);
    set_value full, over;
    full.data.assign(SUBAGENT_MAX_DATA, 7);
    over.data.assign(SUBAGENT_MAX_DATA + 1, 7);
    EXPECT_EQ(build_request(m, SUBAGENT_REQ_GET, longest, full), 0);
    EXPECT_EQ(build_request(m, SUBAGENT_REQ_GET, too_long, {}), -1);
    EXPECT_EQ(build_request(m, SUBAGENT_REQ_SET, o, over), -1);
}

// The limits for an incoming answer: 0 to 30 components and, for types with data, 0 to 256 bytes.
// An address needs exactly 4 bytes. An OID needs a non-zero multiple of 4, so 8 passes as two
// components while 6 and 0 are refused. A type that is not known is refused as well.
TEST(MasterAnswer, DecodeBounds) {
    struct Case {
        int32_t type;
        int32_t count;
        int32_t data_len;
        bool ok;
    } cases[] = {
        {SUBAGENT_ANS_ERROR, 0, 0, true},
        {SUBAGENT_ANS_INTEGER, 12, 4, true},
        {SUBAGENT_ANS_COUNTER, 12, -7, true},  // integers carry no data
        {SUBAGENT_ANS_OCTETS, 30, 256, true},
        {SUBAGENT_ANS_OCTETS, 31, 4, false},
        {SUBAGENT_ANS_OCTETS, -1, 4, false},
        {SUBAGENT_ANS_OCTETS, 12, 257, false},
        {SUBAGENT_ANS_OCTETS, 12, -1, false},
        {SUBAGENT_ANS_IPADDR, 12, 4, true},
        {SUBAGENT_ANS_IPADDR, 12, 3, false},
        {SUBAGENT_ANS_OID, 12, 8, true},
        {SUBAGENT_ANS_OID, 12, 6, false},
        {SUBAGENT_ANS_OID, 12, 0, false},
        {5, 12, 0, false},
    };
    for (const auto& c : cases) {
        subagent_msg m{};
        m.kind = SUBAGENT_KIND_RESPONSE;
        m.value_type = c.type;
        m.oid_count = c.count;
        m.data_len = c.data_len;
        m.integer = 9;
        peer_answer a;
        std::string why;
        EXPECT_EQ(decode_answer(m, a, &why) == 0, c.ok)
            << "type " << c.type << " count " << c.count << " len " << c.data_len;
        // For errors, integers and counters data_len has no meaning, as the accepted -7 shows, so
        // the size is compared just for the other types.
        bool carries_data = c.type != SUBAGENT_ANS_ERROR && c.type != SUBAGENT_ANS_INTEGER &&
                            c.type != SUBAGENT_ANS_COUNTER;
        if (c.ok && carries_data) {
            EXPECT_EQ(a.data.size(), static_cast<size_t>(c.data_len));
        }
        // A refusal must also say why.
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(MasterAnswer, MatchesItsRequest) {
    auto req = under_root({3, 2, 3, 1, 1, 4, 2, 1});
    // The first component that differs decides the order: 4,1,9 comes before 4,2,1 although 9 is
    // larger than 1, and 5,1,1 comes after it.
    auto before = under_root({3, 2, 3, 1, 1, 4, 1, 9});
    auto after = under_root({3, 2, 3, 1, 1, 5, 1, 1});
    auto with = [](const std::vector<uint32_t>& o, int32_t type = SUBAGENT_ANS_INTEGER) {
        peer_answer a;
        a.type = type;
        a.oid = o;
        return a;
    };
    struct Case {
        int32_t req_type;
        peer_answer a;
        bool match;
    } cases[] = {
        {SUBAGENT_REQ_GET, with(req), true},
        {SUBAGENT_REQ_GET, with(after), false},
        {SUBAGENT_REQ_SET, with(req, SUBAGENT_ANS_COUNTER), true},
        {SUBAGENT_REQ_SET, with(before), false},
        {SUBAGENT_REQ_GETNEXT, with(after), true},
        {SUBAGENT_REQ_GETNEXT, with(req), false},
        {SUBAGENT_REQ_GETNEXT, with(before), false},
        {SUBAGENT_REQ_GETNEXT, with({}, SUBAGENT_ANS_ERROR), true},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_matches(c.req_type, req, c.a), c.match);
}

TEST(MasterTake, SendersAndKinds) {
    master_link l;
    sockaddr_in peer = addr("127.0.0.1", 25378);

    // Foreign senders are dropped and reported once each.
    EXPECT_EQ(take(l, reg(3, 25378), addr("10.1.2.3", 25378)), 0);
    EXPECT_EQ(take(l, reg(3, 25378), addr("10.1.2.3", 25378)), 0);
    EXPECT_EQ(take(l, reg(3, 25378), addr("127.0.0.2", 25378)), 0);
    EXPECT_EQ(l.logged.size(), 2u);
    EXPECT_TRUE(l.events.empty());

    // A register must come from the port it names, for a positive group.
    take(l, reg(3, 25379), peer);
    take(l, reg(0, 25378), peer);
    take(l, reg(-4, 25378), peer);
    EXPECT_TRUE(l.events.empty());
    take(l, reg(3, 25378), peer);
    // One port may hold several groups.
    take(l, reg(5, 25378), peer);
    take(l, reg(3, 25390), addr("127.0.0.1", 25390));  // another sub-agent may not take it over
    take(l, reg(3, 25378), peer);                      // the same one again is fine
    // The events are group 3, group 5 and the repeat of group 3. The attempt from 25390 queues
    // nothing and leaves the group with its first port.
    ASSERT_EQ(l.events.size(), 3u);
    EXPECT_EQ(l.groups[3], 25378);
    EXPECT_TRUE(l.events[0].reg);
    EXPECT_EQ(l.events[0].group, 3);
    EXPECT_EQ(l.events[0].port, 25378);
    EXPECT_EQ(l.events[0].name, "Rividir_Odad");
    l.events.clear();

    // A name without its NUL stays inside its field.
    subagent_reg_msg unterminated = reg(8, 25378);
    std::memset(unterminated.name, 'n', sizeof unterminated.name);
    take(l, unterminated, peer);
    ASSERT_EQ(l.events.size(), 1u);
    EXPECT_EQ(l.events[0].name.size(), static_cast<size_t>(SUBAGENT_NAME_LEN));
    l.events.clear();

    // An unregister counts only from the registering port, for a registered group.
    subagent_msg un{};
    un.kind = SUBAGENT_KIND_UNREGISTER;
    // An unregister carries its group in req_type. The first try has the wrong port and the second
    // a group nobody registered, so neither queues an event.
    un.req_type = 3;
    take(l, un, addr("127.0.0.1", 40000));
    un.req_type = 14;
    take(l, un, peer);
    EXPECT_TRUE(l.events.empty());
    un.req_type = 3;
    take(l, un, peer);
    ASSERT_EQ(l.events.size(), 1u);
    EXPECT_FALSE(l.events[0].reg);
    EXPECT_EQ(l.groups.count(3), 0u);
    // Giving up group 3 leaves group 5 of the same port in place.
    EXPECT_EQ(l.groups.count(5), 1u);
    l.events.clear();

    // Responses: only the one waited for, from the port asked; a short one reads as zeros.
    subagent_msg got;
    auto r = response(under_root({3, 1, 1, 0}), SUBAGENT_ANS_INTEGER, 1);
    // With nothing awaited, or with another port awaited, the answer is dropped and counted as
    // late, which makes two.
    EXPECT_EQ(take(l, r, peer, 0), 0);
    EXPECT_EQ(take(l, r, peer, 25379), 0);
    EXPECT_EQ(l.late, 2u);
    EXPECT_EQ(take(l, r, peer, 25378, &got), 1);
    EXPECT_EQ(got.integer, 1);
    // Only the kind byte arrives here. got still holds the previous answer, so the rest must be
    // cleared: the count becomes 0 and the type reads as an error.
    EXPECT_EQ(take(l, r, peer, 25378, &got, 1), 1);
    EXPECT_EQ(got.oid_count, 0);
    EXPECT_EQ(got.value_type, SUBAGENT_ANS_ERROR);

    // Empty datagrams, requests and restarts sent to the master are ignored.
    EXPECT_EQ(take(l, r, peer, 25378, &got, 0), 0);
    subagent_msg other{};
    for (uint8_t kind : {SUBAGENT_KIND_REQUEST, SUBAGENT_KIND_RESTART, uint8_t{0}, uint8_t{0xff}}) {
        other.kind = kind;
        EXPECT_EQ(take(l, other, peer, 25378, &got), 0);
    }
    EXPECT_TRUE(l.events.empty());
}

TEST(MasterTake, RegistrationsAreBounded) {
    master_link l;
    sockaddr_in peer = addr("127.0.0.1", 25378);
    // The five groups past the limit are dropped without an event.
    for (int g = 1; g <= static_cast<int>(MASTER_MAX_GROUPS) + 5; ++g) take(l, reg(g, 25378), peer);
    EXPECT_EQ(l.groups.size(), MASTER_MAX_GROUPS);
    take(l, reg(1, 25378), peer);  // a group already held may register again
    // One event for each group accepted, plus one for group 1 registering again: a full table
    // still takes a group it already holds.
    EXPECT_EQ(l.events.size(), MASTER_MAX_GROUPS + 1);
}

// A stand-in peer on loopback: answers each request with what the test scripted.
struct FakePeer {
    int fd = -1;
    uint16_t port = 0;
    // Binding to port 0 lets the kernel choose a free port, so test runs do not collide;
    // getsockname then reads the choice back for the tests to use.
    FakePeer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = addr("127.0.0.1", 0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~FakePeer() { close(fd); }
    // Waits for one request; returns where it came from.
    sockaddr_in await(subagent_msg& req) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        pollfd p{fd, POLLIN, 0};
        // Gives up after 5 seconds so that a lost request fails the test and does not hang it.
        // from then stays zero and req is left as the caller set it.
        if (poll(&p, 1, 5000) == 1)
            recvfrom(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &len);
        return from;
    }
    template <class T>
    void send(const T& m, const sockaddr_in& to) {
        sendto(fd, &m, sizeof m, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

TEST(MasterExchange, LateAnswersAndRegistrationsWhileWaiting) {
    master_link l;
    ASSERT_EQ(link_open(l, 0), 0);
    sockaddr_in me{};
    socklen_t len = sizeof me;
    // The link's port was chosen by the kernel too. The peer needs it because it sends before it
    // has received anything to reply to.
    getsockname(l.fd, reinterpret_cast<sockaddr*>(&me), &len);
    FakePeer peer;
    auto asked = under_root({3, 2, 3, 1, 1, 4, 2, 1});

    // An answer left over from an earlier request is drained before the next one goes out.
    peer.send(response(under_root({3, 1, 1, 0}), SUBAGENT_ANS_INTEGER, 5), me);
    // link_exchange blocks until its answer comes, so the peer's script runs in a thread. It sends
    // a wrong OID, then a registration, then the real answer, and the exchange has to get past the
    // first two.
    std::thread t([&] {
        subagent_msg req{};
        sockaddr_in from = peer.await(req);
        EXPECT_EQ(req.kind, SUBAGENT_KIND_REQUEST);
        EXPECT_EQ(req.req_type, SUBAGENT_REQ_GET);
        EXPECT_EQ(req.oid_count, 15);
        peer.send(response(under_root({3, 1, 2, 0}), SUBAGENT_ANS_INTEGER, 6), from);  // not ours
        peer.send(reg(14, peer.port), from);
        peer.send(response(asked, SUBAGENT_ANS_OCTETS, 0, "Drive"), from);
    });
    peer_answer a;
    // Wait for the stale answer to arrive before asking.
    pollfd p{l.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(link_exchange(l, peer.port, SUBAGENT_REQ_GET, asked, {}, a, 5000), 0);
    // The thread uses locals of this test by reference and must be finished before they are
    // checked or go away.
    t.join();
    EXPECT_EQ(a.type, SUBAGENT_ANS_OCTETS);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "Drive");
    // The late ones are the drained answer with value 5 and the one with value 6 for another OID.
    EXPECT_EQ(l.late, 2u);
    // The registration that came in during the wait is kept as an event, not lost.
    ASSERT_EQ(l.events.size(), 1u);
    EXPECT_EQ(l.events[0].group, 14);

    // Silence (an attribute the peer cannot type) ends the wait at the timeout.
    EXPECT_EQ(link_exchange(l, peer.port, SUBAGENT_REQ_GET, asked, {}, a, 50), -1);
    subagent_msg req{};
    // The unanswered request was sent all the same and is waiting in the peer's socket.
    peer.await(req);
    EXPECT_EQ(req.req_type, SUBAGENT_REQ_GET);
    link_close(l);
}

// The OIDs the read-ahead walks step through: one column of a table, by its last component.
std::vector<uint32_t> walk_oid(uint32_t last) { return under_root({3, 2, 2, 1, 1, 1, last}); }

// A sub-agent that answers each GET-NEXT with the OID one past it (value: the last component),
// an error past the last component `end`, and records what it was asked, in order.
struct WalkingPeer {
    FakePeer peer;
    std::atomic<bool> stop{false};
    // Guards asked, which the server thread fills while the test reads it.
    std::mutex mu;
    std::vector<std::vector<uint32_t>> asked;
    uint32_t end = 1000;
    std::thread t;
    WalkingPeer() {
        t = std::thread([this] {
            while (!stop) {
                pollfd p{peer.fd, POLLIN, 0};
                // The short timeout is what lets the loop notice stop; without it the destructor's
                // join could wait forever.
                if (poll(&p, 1, 20) != 1) continue;
                subagent_msg req{};
                sockaddr_in from{};
                socklen_t len = sizeof from;
                recvfrom(peer.fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &len);
                // A request must carry at least one component, since back() is used on it below.
                std::vector<uint32_t> o(req.oid, req.oid + req.oid_count);
                {
                    // Recorded before the answer goes out, so a test that has the answer also
                    // finds its request in the list.
                    std::lock_guard<std::mutex> lock(mu);
                    asked.push_back(o);
                }
                // With end at 203, asking for 202 still yields 203, and asking for 203 yields the
                // error.
                if (o.back() >= end) {
                    peer.send(response({}, SUBAGENT_ANS_ERROR), from);
                    continue;
                }
                o.back() += 1;
                peer.send(response(o, SUBAGENT_ANS_INTEGER, static_cast<int32_t>(o.back())), from);
            }
        });
    }
    ~WalkingPeer() {
        // The thread has to end before the peer member is destroyed, because that closes the
        // socket it polls.
        stop = true;
        t.join();
    }
    std::vector<std::vector<uint32_t>> requests() {
        // Returns a copy made under the lock, so the caller can walk it while more requests
        // arrive.
        std::lock_guard<std::mutex> lock(mu);
        return asked;
    }
    // Waits until n requests have come in.
    bool wait_requests(size_t n) {
        // 500 tries 2 ms apart, so it gives up after a second or a little more.
        for (int i = 0; i < 500; ++i) {
            if (requests().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST(MasterReadAhead, AnswersOnlyTheRequestItWasAskedFor) {
    WalkingPeer w;
    master_link l;
    ASSERT_EQ(link_open(l, 0), 0);
    const uint16_t port = w.peer.port;
    peer_answer a;

    // The first step is asked; the one after its answer goes out at once.
    ASSERT_EQ(link_getnext(l, port, walk_oid(1), a, 2000), 0);
    EXPECT_EQ(a.oid, walk_oid(2));
    ASSERT_TRUE(w.wait_requests(2));
    EXPECT_EQ(w.requests()[1], walk_oid(2));

    // snmpd asks exactly that: the peer's answer to it, with nothing new asked for it.
    for (uint32_t k = 2; k < 6; ++k) {
        ASSERT_EQ(link_getnext(l, port, walk_oid(k), a, 2000), 0);
        EXPECT_EQ(a.oid, walk_oid(k + 1));
        EXPECT_EQ(a.integer, static_cast<int32_t>(k + 1));
    }
    EXPECT_EQ(l.ahead.hits, 4u);
    ASSERT_TRUE(w.wait_requests(6));
    for (size_t i = 0; i < w.requests().size(); ++i) EXPECT_EQ(w.requests()[i], walk_oid(static_cast<uint32_t>(i + 1)));

    // Another request: the walk ahead's answer in flight is never taken for it.
    ASSERT_EQ(link_getnext(l, port, walk_oid(40), a, 2000), 0);
    EXPECT_EQ(a.oid, walk_oid(41));
    // A GET goes out only after the walk ahead is given up, and gets its own answer.
    ASSERT_EQ(link_exchange(l, port, SUBAGENT_REQ_GETNEXT, walk_oid(70), {}, a, 2000), 0);
    EXPECT_EQ(a.oid, walk_oid(71));
    EXPECT_FALSE(l.ahead.outstanding);

    // An answer older than the bound is asked for again.
    ASSERT_EQ(link_getnext(l, port, walk_oid(100), a, 2000), 0);
    ASSERT_TRUE(w.wait_requests(w.requests().size()));
    std::this_thread::sleep_for(READAHEAD_FRESH + std::chrono::milliseconds(30));
    size_t before = w.requests().size();
    uint64_t hits = l.ahead.hits;
    ASSERT_EQ(link_getnext(l, port, walk_oid(101), a, 2000), 0);
    EXPECT_EQ(a.oid, walk_oid(102));
    EXPECT_EQ(l.ahead.hits, hits);
    auto reqs = w.requests();
    ASSERT_GT(reqs.size(), before);
    EXPECT_EQ(reqs[before], walk_oid(101));

    // The end of the walk: an error answer, and nothing asked after it.
    w.end = 203;
    ASSERT_EQ(link_getnext(l, port, walk_oid(201), a, 2000), 0);
    ASSERT_EQ(link_getnext(l, port, walk_oid(202), a, 2000), 0);
    EXPECT_EQ(a.oid, walk_oid(203));
    ASSERT_EQ(link_getnext(l, port, walk_oid(203), a, 2000), 0);
    EXPECT_EQ(a.type, SUBAGENT_ANS_ERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link_drain(l);
    EXPECT_EQ(w.requests().back(), walk_oid(203));
    EXPECT_EQ(l.late, 0u);
    link_close(l);
}

// What the peer answers, in the order the requests came: a GET-NEXT with the OID one past it
// (value: the last component), anything else, the fence among them, with its own OID.
subagent_msg peer_answer_to(const subagent_msg& req) {
    std::vector<uint32_t> o(req.oid, req.oid + req.oid_count);
    if (req.req_type != SUBAGENT_REQ_GETNEXT) return response(o, SUBAGENT_ANS_INTEGER, 0);
    o.back() += 1;
    return response(o, SUBAGENT_ANS_INTEGER, static_cast<int32_t>(o.back()));
}

subagent_msg unregister(int32_t group) {
    subagent_msg m{};
    m.kind = SUBAGENT_KIND_UNREGISTER;
    m.req_type = group;
    return m;
}

// A master bound on loopback, and a peer whose group 3 it has taken in.
struct LinkAndPeer {
    master_link l;
    FakePeer peer;
    sockaddr_in me{};
    LinkAndPeer() {
        EXPECT_EQ(link_open(l, 0), 0);
        socklen_t len = sizeof me;
        getsockname(l.fd, reinterpret_cast<sockaddr*>(&me), &len);
        peer.send(reg(3, peer.port), me);
        pollfd p{l.fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        link_drain(l);
        EXPECT_EQ(l.groups[3], peer.port);
    }
    ~LinkAndPeer() { link_close(l); }
};

// A GET-NEXT given up, and its answer sent only after the next request has come: that answer
// lies after the next request too, so only knowing it is owed keeps it from being taken.
TEST(MasterExchange, AnswerToARequestGivenUpIsNeverTakenForAnother) {
    enum class way { timeout, unregister, timeout_and_silent_fence };
    for (way w : {way::timeout, way::unregister, way::timeout_and_silent_fence}) {
        SCOPED_TRACE(static_cast<int>(w));
        LinkAndPeer lp;
        FakePeer& peer = lp.peer;
        std::thread t([&] {
            subagent_msg given_up{}, next{};
            sockaddr_in from = peer.await(given_up);
            EXPECT_EQ(given_up.req_type, SUBAGENT_REQ_GETNEXT);
            if (w == way::unregister) peer.send(unregister(3), from);
            peer.await(next);
            if (w == way::timeout_and_silent_fence) {
                // The first fence goes unanswered until a second one comes; its echo then must
                // not pass for the second's.
                EXPECT_EQ(next.req_type, MASTER_REQ_FENCE);
                subagent_msg first_fence = next;
                peer.await(next);
                peer.send(peer_answer_to(first_fence), from);
            }
            peer.send(peer_answer_to(given_up), from);
            if (next.req_type == MASTER_REQ_FENCE) {
                peer.send(peer_answer_to(next), from);
                peer.await(next);
            }
            peer.send(peer_answer_to(next), from);
        });
        peer_answer a;
        const int wait_ms = w == way::unregister ? 5000 : 50;
        EXPECT_EQ(link_exchange(lp.l, peer.port, SUBAGENT_REQ_GETNEXT, walk_oid(10), {}, a, wait_ms), -1);
        if (w == way::timeout_and_silent_fence) {
            EXPECT_EQ(link_exchange(lp.l, peer.port, SUBAGENT_REQ_GETNEXT, walk_oid(5), {}, a, 50), -1);
        }
        ASSERT_EQ(link_exchange(lp.l, peer.port, SUBAGENT_REQ_GETNEXT, walk_oid(5), {}, a, 5000), 0);
        t.join();
        EXPECT_EQ(a.oid, walk_oid(6));
        EXPECT_TRUE(lp.l.owed.empty());
    }
}

// The walk ahead's request goes unanswered while snmpd asks something before it; its answer,
// once it comes, lies after that request and is not taken for it.
TEST(MasterReadAhead, AnswerGivenUpIsNeverTakenForTheNextRequest) {
    LinkAndPeer lp;
    FakePeer& peer = lp.peer;
    std::thread t([&] {
        subagent_msg req{}, ahead{};
        sockaddr_in from = peer.await(req);
        peer.send(peer_answer_to(req), from);
        peer.await(ahead);
        EXPECT_EQ(std::vector<uint32_t>(ahead.oid, ahead.oid + ahead.oid_count), walk_oid(2));
        // Silent until the next datagram; then the late answer first, and from there on in order.
        peer.await(req);
        peer.send(peer_answer_to(ahead), from);
        while (req.kind == SUBAGENT_KIND_REQUEST) {
            peer.send(peer_answer_to(req), from);
            if (req.req_type != MASTER_REQ_FENCE) break;
            req = subagent_msg{};
            peer.await(req);
        }
    });
    peer_answer a;
    ASSERT_EQ(link_getnext(lp.l, peer.port, walk_oid(1), a, 5000), 0);
    EXPECT_EQ(a.oid, walk_oid(2));
    // A second walk starts over: the walk ahead waits its time out, and that request fails.
    EXPECT_EQ(link_getnext(lp.l, peer.port, walk_oid(1), a, 50), -1);
    ASSERT_EQ(link_getnext(lp.l, peer.port, walk_oid(1), a, 5000), 0);
    t.join();
    EXPECT_EQ(a.oid, walk_oid(2));
    EXPECT_GE(lp.l.late, 1u);
}

TEST(MasterExchange, RestartGoesToTheSubAgentPort) {
    FakePeer peer;
    master_link l;
    ASSERT_EQ(link_open(l, 0), 0);
    // With base set 3 below the peer's port, the restart reaches the peer only if it is sent to
    // base + 3.
    l.base = static_cast<uint16_t>(peer.port - 3);
    ASSERT_EQ(link_send_restart(l), 0);
    subagent_msg m{};
    peer.await(m);
    EXPECT_EQ(m.kind, SUBAGENT_KIND_RESTART);
    link_close(l);
}

}  // namespace
