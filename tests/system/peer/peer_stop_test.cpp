// Every way the peer manager stops: the documented order, output and status.
#include <vector>

#include "peer_fixture.h"

namespace {

using namespace peer_test;

struct stop_case {
    const char* what;
    int shard;             // which of the test programs runs it (STOP_SHARD)
    int signal;            // sent to the peer, or 0
    int32_t command;       // else mailed to the main mailbox; neither: the queue is removed
    int32_t agents_get;    // what each registered agent receives (0: nothing)
    bool during_shutdown;  // told after the first stop line (a reconnect is passed on before)
    const char* log_line;  // expected on standard error, if any
    bool signal_again;     // the signal comes once more while the shutdown runs
};

// Each shutdown takes several seconds (the groups are unregistered a second apart), so the
// cases are spread over programs that ctest runs side by side. SIGTERM comes twice: the case
// also shows what one SIGTERM does.
const stop_case all_stop_cases[] = {
    {"SIGHUP", 1, SIGHUP, 0, MAIL_PEER_STOP, true, nullptr, false},
    {"stop mail", 1, 0, MAIL_PEER_STOP, MAIL_PEER_STOP, true, nullptr, false},
    {"SIGTERM during the shutdown", 2, SIGTERM, 0, MAIL_PEER_STOP, true, nullptr, true},
    {"reconnect mail", 2, 0, MAIL_RECONNECT, MAIL_RECONNECT, false, nullptr, false},
    {"a command only agents take", 3, 0, MAIL_PING, MAIL_PEER_STOP, true,
     "vxastorpeerd: Unknown mail command: 11  (PEER3006)", false},
    {"its queue removed", 3, 0, 0, 0, false, "vxastorpeerd: Receive failed: ", false},
};

std::vector<stop_case> stop_cases() {
    std::vector<stop_case> cases;
    for (const stop_case& c : all_stop_cases)
        if (c.shard == STOP_SHARD) cases.push_back(c);
    return cases;
}

class PeerStopTest : public PeerTest, public ::testing::WithParamInterface<stop_case> {};

TEST_P(PeerStopTest, StopsInTheDocumentedOrderWithStatusOne) {
    const stop_case& c = GetParam();
    expect_connected("first", 52001, 1);
    expect_connected("second", 52002, 2);
    collector& a = collect(52001);
    collector& b = collect(52002);
    if (c.signal) kill(peer.pid, c.signal);
    else if (c.command) ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 52003, 3, c.command));
    else ASSERT_EQ(nipc_delete_mbox(peer_mbox), 0);
    if (c.signal_again) {
        // The running shutdown goes on: one sequence, one set of lines, the same status.
        ASSERT_TRUE(wait_for([&] { return contains(peer.out(), TERMINATING); }, 20s));
        kill(peer.pid, c.signal);
    }
    wait_stopped();

    EXPECT_EQ(peer.exit_code(), 1);
    for (collector* agent : {&a, &b}) {
        if (!c.agents_get) {
            EXPECT_EQ(agent->cmds, std::vector<int32_t>{}) << agent->mbox;
            continue;
        }
        ASSERT_EQ(agent->cmds, std::vector<int32_t>{c.agents_get}) << agent->mbox;
        EXPECT_EQ(contains(agent->out_at[0], TERMINATING), c.during_shutdown);
        EXPECT_FALSE(contains(agent->out_at[0], DONE));
    }
    const std::string out = peer.out();
    ASSERT_TRUE(contains(out, TERMINATING)) << out;
    ASSERT_TRUE(contains(out, DONE + "\n")) << out;
    EXPECT_LT(out.find(TERMINATING), out.find(DONE));
    EXPECT_EQ(count_of(out, TERMINATING), 1);
    EXPECT_FALSE(queue_exists());
    if (c.log_line) {
        EXPECT_TRUE(contains(peer.err(), c.log_line)) << peer.err();
    }
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerStopTest, ::testing::ValuesIn(stop_cases()), [](const auto& info) {
    std::string n = info.param.what;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

}  // namespace
