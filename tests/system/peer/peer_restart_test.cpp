// Stops and restarts of the peer manager under load, with the real peer, the test agent and dma:
// no trap is lost (each reaches root's mailbox, through the peer's trap mail or the agent's own
// fallback), and the shutdown ends within its bound however the queue stands.
#include "agent_fixture.h"

namespace {

using namespace peer_agent_test;

class PeerRestart : public PeerWithAgent {};

TEST_F(PeerRestart, TrapsQueuedAtTheStopAreAllDelivered) {
    peer = start_peer();
    ASSERT_NO_FATAL_FAILURE(start_agent());
    ASSERT_NO_FATAL_FAILURE(raise_traps(1, 100));
    kill(peer.pid, SIGTERM);
    ASSERT_TRUE(wait_exit(peer, 60s)) << peer.err();
    EXPECT_EQ(peer.exit_code(), 1);
    EXPECT_TRUE(contains(peer.out(), DONE)) << peer.out();
    EXPECT_FALSE(queue_exists());
    EXPECT_EQ(missing_traps(1, 100), "") << peer.err() << agent.err();
}

TEST_F(PeerRestart, TrapInTheQueueOfAKilledPeerIsHandledByTheNextOne) {
    peer = start_peer();
    ASSERT_NO_FATAL_FAILURE(start_agent());
    stop(peer, SIGKILL, 5s);
    // The agent still takes itself for registered: its trap goes into the dead peer's queue.
    ASSERT_NO_FATAL_FAILURE(raise_traps(1, 1));
    peer = start_peer();
    EXPECT_EQ(missing_traps(1, 1), "") << peer.err() << agent.err();
    EXPECT_TRUE(contains(peer.err(), "vxastorpeerd: 1 trap(s) left in the queue by an earlier run, handled now"))
        << peer.err();
}

TEST_F(PeerRestart, ShutdownWithAFullQueueAndDeadAgentsEndsAndRemovesTheQueue) {
    peer = start_peer();
    peer_mbox = nipc_open_mbox(NIPC_MBOX_NAME);
    ASSERT_GE(peer_mbox, 0);
    // 1,100 agents that registered and are gone: nobody takes their stop mail.
    constexpr int AGENTS = 1100;
    for (int i = 0; i < AGENTS; ++i) {
        const int32_t mbox = 100000 + i;
        ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, mbox, i + 1, MAIL_CONNECT, name_payload("dead" + std::to_string(i))));
        ASSERT_TRUE(recv_mail(mbox)) << i;
    }
    // The rest of the queue filled with mail nobody takes.
    const std::vector<uint8_t> filler = make_mail(99999, 99999, 1, MAIL_PING);
    int sent = 0;
    while (nipc_send_nowait(peer_mbox, filler.data(), static_cast<int>(filler.size())) >= 0) ++sent;
    ASSERT_EQ(errno, EAGAIN);

    kill(peer.pid, SIGTERM);
    // The shutdown's own bound, with room for a loaded machine.
    ASSERT_TRUE(wait_exit(peer, 60s)) << peer.err();
    EXPECT_EQ(peer.exit_code(), 1);
    EXPECT_TRUE(contains(peer.out(), DONE)) << peer.out();
    EXPECT_FALSE(queue_exists());
}

}  // namespace
