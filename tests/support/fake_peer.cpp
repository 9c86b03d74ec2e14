/*
 * Plays the peer on a real message queue that the constructor creates and remove deletes. Incoming
 * mail passes through recv, which records it, and recv_cmd, ask and accept build on that. A test
 * normally calls accept first, since the sender it returns is the address for later send and ask
 * calls.
 */
#include "tests/support/fake_peer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace vxa::test {

FakePeer::FakePeer(std::string agent) : agent_name(std::move(agent)) {
    my_pid = static_cast<int32_t>(getpid());
    qid = nipc_create_mbox(NIPC_MBOX_NAME, 0);
    peer_mbox = qid;
}

FakePeer::~FakePeer() { remove(); }

void FakePeer::remove() {
    if (qid >= 0) nipc_delete_mbox(qid);
    // Makes a second call harmless, such as the destructor's after a test removed the queue
    // itself.
    qid = -1;
}

std::optional<std::vector<uint8_t>> FakePeer::recv(int32_t mtype, std::chrono::milliseconds deadline) {
    peer_mbox = qid;
    auto m = poll_mail(mtype, deadline);
    if (m) received.push_back(*m);
    return m;
}

std::optional<std::vector<uint8_t>> FakePeer::recv_cmd(int32_t cmd, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        // Each pass waits only for the time left, so skipped messages do not extend the deadline.
        // They still end up in received.
        auto m = recv(PEER_MAIN_MBOX,
                      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (m && hdr(*m).cmd == cmd) return m;
    }
    return std::nullopt;
}

mail_hdr FakePeer::hdr(const std::vector<uint8_t>& m) {
    mail_hdr h{};
    // A message shorter than a header gives an all-zero one.
    if (m.size() >= sizeof h) memcpy(&h, m.data(), sizeof h);
    return h;
}

int32_t FakePeer::send_raw(std::vector<uint8_t> msg) {
    return nipc_send(qid, msg.data(), static_cast<int>(msg.size()));
}

int32_t FakePeer::send(int32_t to, int32_t cmd, const std::vector<uint8_t>& payload, int32_t use_seq) {
    // Zero takes the next number, 1001 for the first since seq starts at 1000. Any other value is
    // used as it is and leaves the counter alone, which is how accept answers under the agent's
    // number.
    int32_t s = use_seq ? use_seq : ++seq;
    peer_mbox = qid;
    send_raw(make_mail(to, my_pid, s, cmd, std::string(payload.begin(), payload.end())));
    return s;
}

int32_t FakePeer::ask(int32_t to, int32_t cmd, const std::vector<uint8_t>& payload) {
    int32_t s = send(to, cmd, payload);
    // Takes the first message addressed to this pid; a wrong sequence number fails the test and is
    // not skipped.
    auto r = recv(my_pid);
    if (!r) return 0;
    mail_hdr h = hdr(*r);
    EXPECT_EQ(h.seq, s) << "reply to command " << cmd;
    EXPECT_EQ(h.from_mbox, to);
    EXPECT_EQ(r->size(), static_cast<size_t>(MAIL_HDR_SIZE)) << "a reply is a bare header";
    return h.cmd;
}

int32_t FakePeer::accept(std::chrono::milliseconds deadline) {
    auto m = recv_cmd(MAIL_CONNECT, deadline);
    if (!m) return 0;
    mail_hdr h = hdr(*m);
    std::string name(reinterpret_cast<const char*>(m->data() + MAIL_HDR_SIZE), m->size() - MAIL_HDR_SIZE);
    EXPECT_EQ(name, agent_name + std::string(1, '\0')) << "MAIL_CONNECT carries the program's name and its NUL";
    send(h.from_mbox, MAIL_OK, {}, h.seq);
    return h.from_mbox;
}

}  // namespace vxa::test
