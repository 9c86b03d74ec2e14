// The SET relay through the peer's own set_request and commit_set_requests: this program is
// the peer (it owns the queue) and a thread of it plays the agent that owns the object.
#include <gtest/gtest.h>
#include <sys/msg.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/mailitem.h"
#include "common/obj.h"
#include "common/owners.h"
#include "common/registry.h"
#include "harness.h"
#include "peer/agentlist.h"
#include "peer/deadline.h"
#include "peer/dispatch.h"
#include "peer/mailbox.h"
#include "peer/peer.h"
#include "peer/setrelay.h"
#include "relay_fixture.h"
#include "tests/support/mail.h"
#include "tests/support/obj_fixture.h"

namespace {

using namespace vxa::test;
using namespace peer_test;

struct set_mail {
    mail_hdr hdr;
    mail_item item;
    std::string value;
};

// The agent side: takes every mail for its mailbox and lets the test decide the answer.
class responder {
public:
    using answer_fn = std::function<void(const set_mail&)>;
    responder(int32_t mbox, answer_fn answer) : mbox_(mbox), answer_(std::move(answer)) {
        thread_ = std::thread([this] { run(); });
    }
    ~responder() {
        done_ = true;
        thread_.join();
    }
    std::vector<set_mail> seen() {
        std::lock_guard g(lock_);
        return seen_;
    }

private:
    void run() {
        while (!done_) {
            auto m = recv_mail(mbox_, 20ms);
            if (!m) continue;
            set_mail s{};
            s.hdr = m->hdr;
            std::memcpy(&s.item, m->payload.data(), std::min(m->payload.size(), sizeof s.item));
            if (m->payload.size() > sizeof s.item) s.value = m->payload.substr(sizeof s.item);
            {
                std::lock_guard g(lock_);
                seen_.push_back(s);
            }
            answer_(s);
        }
    }
    int32_t mbox_;
    answer_fn answer_;
    std::atomic<bool> done_{false};
    std::mutex lock_;
    std::vector<set_mail> seen_;
    std::thread thread_;
};

// A reply as an agent sends it: to the request's sender, with a sequence number and a sender.
void reply(int32_t from, int32_t seq, int32_t cmd) { send_mail_to(my_pid, from, seq, cmd); }

constexpr int32_t AGENT = 61001;

class RelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { act_as_peer("peer_relay_test", "relay"); }
    static void TearDownTestSuite() { stop_acting_as_peer(); }

    // An object of owner with one writable unsigned attribute, written to its file.
    void write_object(int32_t owner) {
        lookup_path = std::string(REGISTRY_ROOT) + "/relay/phys.1.2";
        lookup_attr = "nvxTestValue";
        malloc_ptr<reg_obj> o(make_obj(lookup_path, owner,
                                       {{"nvxTestStatus", SIGNED_TYPE, ACCESS_RD, 1, 4, 2, nullptr},
                                        {"nvxTestValue", UNSIGNED_TYPE, ACCESS_RDWR, 1, 4, 0, nullptr}}));
        ASSERT_TRUE(o);
        ASSERT_EQ(log_data(o.get()), 0);
    }
    void SetUp() override {
        write_object(AGENT);
        ASSERT_EQ(deferred_mail_count(), 0);
    }
    void TearDown() override {
        commit_set_requests(1);
        while (deferred_mail_count() > 0) read_mail(0, -1, 0);
    }
    int set(int32_t value) {
        int16_t type = 0;
        return set_request(nullptr, value, nullptr, 0, &type);
    }
};

// What the main loop is told for each command at the main mailbox: 1 and -1 stop the peer.
TEST_F(RelayTest, EachCommandAtTheMainMailboxGivesItsResult) {
    constexpr int32_t SENDER = 62001;
    struct command_case {
        int32_t cmd;
        std::string payload;
        int result;
    };
    const command_case cases[] = {
        {MAIL_CONNECT, name_payload("tablepeer"), 0},
        {MAIL_DEBUG, "", 0},
        {MAIL_DEBUG, "", 0},
        {MAIL_OK, "", MAIL_OK},
        {MAIL_ERROR, "", MAIL_ERROR},
        {MAIL_TRAP, "abcd", 0},
        {MAIL_DUMP_OBJ, name_payload("relay/none.1"), 0},
        {MAIL_DISCONNECT, name_payload("nobody"), 0},
        {MAIL_PEER_STOP, "", 1},
        {MAIL_RECONNECT, "", 1},
        {MAIL_PING, "", -1},
        {MAIL_SET, "", -1},
        {99, "", -1},
    };
    testing::internal::CaptureStderr();
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.cmd);
        ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, SENDER, 5, c.cmd, c.payload));
        EXPECT_EQ(read_mail(0, -1, 0), c.result);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // MAIL_DEBUG says on and off in turn.
    const size_t on = err.find("read_mail: received DEBUG on\n"), off = err.find("read_mail: received DEBUG off\n");
    ASSERT_NE(off, std::string::npos) << err;
    EXPECT_LT(on, off) << err;
    EXPECT_TRUE(contains(err, "Unknown mail command: 11  (PEER3006)\n")) << err;
    EXPECT_TRUE(contains(err, "Unknown mail command: 99  (PEER3006)\n")) << err;

    // The registered agent got its answer with the request's number from the main mailbox, then
    // the reconnect, which also emptied the list.
    auto answer = recv_mail(SENDER, 1s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->hdr.cmd, MAIL_OK);
    EXPECT_EQ(answer->hdr.seq, 5);
    EXPECT_EQ(answer->hdr.from_mbox, PEER_MAIN_MBOX);
    auto reconnect = recv_mail(SENDER, 1s);
    ASSERT_TRUE(reconnect);
    EXPECT_EQ(reconnect->hdr.cmd, MAIL_RECONNECT);
    EXPECT_EQ(reconnect->hdr.from_mbox, PEER_MAIN_MBOX);
    EXPECT_EQ(reconnect->payload, "");
    EXPECT_TRUE(mailbox_empty(SENDER));
    EXPECT_EQ(agent_mbox("tablepeer"), -1);
}

TEST_F(RelayTest, CheckThenCommitReachTheOwner) {
    responder agent(AGENT, [](const set_mail& m) { reply(AGENT, m.hdr.seq, MAIL_OK); });
    int16_t type = 0;
    ASSERT_EQ(set_request(nullptr, 42, nullptr, 0, &type), 0);
    EXPECT_EQ(type, NVX_COUNTER_TYPE);
    ASSERT_EQ(commit_set_requests(0), 0);
    // The list is empty after the commit: another commit sends nothing.
    ASSERT_EQ(commit_set_requests(0), 0);

    auto seen = agent.seen();
    ASSERT_EQ(seen.size(), 2u);
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase);
        const set_mail& m = seen[phase];
        EXPECT_EQ(m.hdr.cmd, MAIL_SET);
        EXPECT_EQ(m.hdr.mtype, AGENT);
        EXPECT_EQ(m.hdr.from_mbox, my_pid);
        EXPECT_EQ(m.hdr.qid, peer_mbox);
        EXPECT_EQ(m.item.op, phase == 0 ? SET_CHECK : SET_COMMIT);
        EXPECT_EQ(m.item.owner, AGENT);
        EXPECT_STREQ(m.item.name, "relay/phys.1.2");
        EXPECT_EQ(m.item.attr, 1);
        EXPECT_EQ(m.item.value_len, 4);
        EXPECT_EQ(m.item.msg_len, 276);
        EXPECT_EQ(m.value, std::string("\x2a\0\0\0\0\0\0\0", 8));
    }
    EXPECT_NE(seen[0].hdr.seq, seen[1].hdr.seq);
    EXPECT_EQ(deferred_mail_count(), 0);
}

TEST_F(RelayTest, RefusedCheckLeavesNothingToCommit) {
    responder agent(AGENT, [](const set_mail& m) { reply(AGENT, m.hdr.seq, MAIL_ERROR); });
    EXPECT_EQ(set(13), -1);
    ASSERT_EQ(commit_set_requests(0), 0);
    EXPECT_EQ(agent.seen().size(), 1u);
}

// An owner that cannot store the value refuses the commit: the SET fails, and the next one,
// accepted in both phases, succeeds again.
TEST_F(RelayTest, RefusedCommitFailsTheSet) {
    responder agent(AGENT, [](const set_mail& m) {
        reply(AGENT, m.hdr.seq, m.item.op == SET_COMMIT && m.value[0] == 7 ? MAIL_ERROR : MAIL_OK);
    });
    ASSERT_EQ(set(7), 0);
    EXPECT_EQ(commit_set_requests(0), -1);
    ASSERT_EQ(set(8), 0);
    EXPECT_EQ(commit_set_requests(0), 0);
    EXPECT_EQ(agent.seen().size(), 4u);
    EXPECT_EQ(deferred_mail_count(), 0);
}

TEST_F(RelayTest, OnlyTheOwnersReplyWithTheRequestsNumberEndsTheWait) {
    // Queued at the main mailbox before the SET: the main loop takes the deferred mail first.
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, AGENT, 1, MAIL_PEER_STOP));
    responder agent(AGENT, [](const set_mail& m) {
        reply(AGENT, m.hdr.seq + 1000, MAIL_OK);  // another request's number
        reply(AGENT + 1, m.hdr.seq, MAIL_ERROR);  // from a mailbox the SET did not go to
        reply(AGENT, m.hdr.seq, MAIL_DEBUG);      // the number, but no reply command
        reply(AGENT, m.hdr.seq, MAIL_OK);
    });
    EXPECT_EQ(set(7), 0);
    EXPECT_EQ(deferred_mail_count(), 3);

    testing::internal::CaptureStderr();
    const int first = read_mail(0, -1, 0);
    const int second = read_mail(0, -1, 0);
    const int third = read_mail(0, -1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, MAIL_OK);
    EXPECT_EQ(second, MAIL_ERROR);
    EXPECT_EQ(third, 0);
    EXPECT_TRUE(contains(err, "read_mail: received DEBUG ")) << err;  // handled like new mail
    EXPECT_EQ(deferred_mail_count(), 0);
    EXPECT_EQ(read_mail(0, -1, 0), 1);  // now the stop mail
}

TEST_F(RelayTest, LateReplyIsDeferredByTheNextWaitAndTakenByTheMainLoop) {
    std::atomic<int> calls{0};
    responder agent(AGENT, [&](const set_mail& m) {
        if (calls++ == 0) {
            reply(AGENT, m.hdr.seq, MAIL_ERROR);
            reply(AGENT, m.hdr.seq, MAIL_OK);  // too late: the wait has ended
        } else {
            reply(AGENT, m.hdr.seq, MAIL_OK);
        }
    });
    EXPECT_EQ(set(5), -1);
    EXPECT_EQ(set(6), 0);
    EXPECT_EQ(deferred_mail_count(), 1);
    EXPECT_EQ(read_mail(0, -1, 0), MAIL_OK);  // taken and dropped
    EXPECT_EQ(deferred_mail_count(), 0);
}

TEST_F(RelayTest, SilentOwnerFailsAfterTheWaitAndLosesItsQueuedMail) {
    const int32_t silent = 61999;
    write_object(silent);
    ASSERT_TRUE(send_mail_to(silent, my_pid, 1, MAIL_PING));  // also still unread

    // The main mailbox's receive runs beside the SET's wait on its own timer: the SET's time-out,
    // which comes first, must not end it.
    std::chrono::steady_clock::duration set_took{}, main_took{};
    int set_result = 0, main_result = -2;
    std::thread relay([&] {
        auto t0 = std::chrono::steady_clock::now();
        set_result = set(9);
        set_took = std::chrono::steady_clock::now() - t0;
    });
    // The SET and the stray mail are both queued: the SET's wait has begun.
    ASSERT_TRUE(wait_for(
        [] {
            struct msqid_ds ds {};
            return msgctl(peer_mbox, IPC_STAT, &ds) == 0 && ds.msg_qnum == 2;
        },
        10s));
    auto t0 = std::chrono::steady_clock::now();
    main_result = read_mail(0, -1, 0);
    main_took = std::chrono::steady_clock::now() - t0;
    relay.join();

    EXPECT_EQ(set_result, -1);
    EXPECT_GE(set_took, 10s);
    EXPECT_EQ(main_result, 0);
    EXPECT_GE(main_took, 10s);
    EXPECT_TRUE(mailbox_empty(silent));
    EXPECT_EQ(commit_set_requests(0), 0);
}

}  // namespace
