// Stops and restarts of the peer manager under load, with the real peer, the test agent and dma:
// no trap is lost (each reaches root's mailbox, through the peer's trap mail or the agent's own
// fallback), and the shutdown ends within its bound however the queue stands.
#include "agent_fixture.h"

namespace {

using namespace peer_agent_test;

constexpr int32_t FILLER_MBOX = 99999;

class PeerRestart : public PeerWithAgent {
protected:
    // The rest of the queue filled with mail nobody takes.
    void fill_queue() {
        const std::vector<uint8_t> filler = make_mail(FILLER_MBOX, FILLER_MBOX, 1, MAIL_PING);
        while (nipc_send_nowait(peer_mbox, filler.data(), static_cast<int>(filler.size())) >= 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
    }

    void empty_filler() {
        alignas(8) uint8_t buffer[MAIL_MAX];
        while (nipc_recv(FILLER_MBOX, buffer, MAIL_MAX, 1) > 0) {
        }
    }

    // Registers a dead agent: nobody reads its mailbox after the answer.
    void connect_dead(const std::string& name, int32_t mbox) {
        ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, mbox, 1, MAIL_CONNECT, name_payload(name)));
        ASSERT_TRUE(recv_mail(mbox)) << name;
    }
};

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
    ASSERT_GE(peer_mbox, 0) << peer.err();
    // 1,100 agents that registered and are gone: nobody takes their stop mail.
    constexpr int AGENTS = 1100;
    for (int i = 0; i < AGENTS; ++i) {
        const int32_t mbox = 100000 + i;
        ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, mbox, i + 1, MAIL_CONNECT, name_payload("dead" + std::to_string(i))));
        ASSERT_TRUE(recv_mail(mbox)) << i;
    }
    ASSERT_NO_FATAL_FAILURE(fill_queue());

    kill(peer.pid, SIGTERM);
    // The shutdown's own bound, with room for a loaded machine.
    ASSERT_TRUE(wait_exit(peer, 60s)) << peer.err();
    EXPECT_EQ(peer.exit_code(), 1);
    EXPECT_TRUE(contains(peer.out(), DONE)) << peer.out();
    EXPECT_FALSE(queue_exists());
}

// The peer's answers and notices wait only so long for room: the agents' mail that fills the
// queue is waiting for the peer to read it, so a peer that blocks on its own sends holds them all.
TEST_F(PeerRestart, ReconnectWithAFullQueueAndDeadAgentsEndsInTheShutdown) {
    peer = start_peer();
    peer_mbox = nipc_open_mbox(NIPC_MBOX_NAME);
    ASSERT_GE(peer_mbox, 0) << peer.err();
    ASSERT_NO_FATAL_FAILURE(connect_dead("deadA", 100001));
    ASSERT_NO_FATAL_FAILURE(connect_dead("deadB", 100002));
    // Held while the queue fills, so the request is in it: taking it frees room for one notice.
    kill(peer.pid, SIGSTOP);
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 100003, 2, MAIL_RECONNECT));
    ASSERT_NO_FATAL_FAILURE(fill_queue());
    kill(peer.pid, SIGCONT);
    ASSERT_TRUE(wait_exit(peer, 60s)) << peer.err();
    EXPECT_EQ(peer.exit_code(), 1);
    EXPECT_TRUE(contains(peer.out(), DONE)) << peer.out();
    EXPECT_TRUE(contains(peer.err(), "vxastorpeerd: mail 17 to deadB at mailbox 100002 not sent: the queue stayed full\n"))
        << peer.err();
}

TEST_F(PeerRestart, ConnectAnswerThatFindsTheQueueFullIsGivenUpAndMailIsReadAgain) {
    peer = start_peer();
    peer_mbox = nipc_open_mbox(NIPC_MBOX_NAME);
    ASSERT_GE(peer_mbox, 0) << peer.err();
    kill(peer.pid, SIGSTOP);
    const std::vector<uint8_t> request = make_mail(PEER_MAIN_MBOX, 100004, 3, MAIL_CONNECT, name_payload("late"));
    ASSERT_GE(nipc_send_nowait(peer_mbox, request.data(), static_cast<int>(request.size())), 0);
    ASSERT_NO_FATAL_FAILURE(fill_queue());
    // Once the peer has taken the request the queue is still at its limit: the answer has no room.
    msqid_ds ds{};
    ASSERT_EQ(msgctl(peer_mbox, IPC_STAT, &ds), 0);
    const msglen_t limit = ds.msg_qbytes;
    ds.msg_qbytes = ds.__msg_cbytes - (request.size() - 4);  // the queue counts the text, not the type
    ASSERT_EQ(msgctl(peer_mbox, IPC_SET, &ds), 0);
    kill(peer.pid, SIGCONT);
    EXPECT_TRUE(wait_for(
        [&] {
            return contains(peer.err(),
                            "vxastorpeerd: do_connect: answer to late at mailbox 100004 not sent: the queue stayed full\n");
        },
        30s))
        << peer.err();
    ASSERT_EQ(msgctl(peer_mbox, IPC_STAT, &ds), 0);
    ds.msg_qbytes = limit;
    ASSERT_EQ(msgctl(peer_mbox, IPC_SET, &ds), 0);
    empty_filler();
    // Still reading its mail: a second connect is answered.
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 100005, 4, MAIL_CONNECT, name_payload("again")));
    auto answer = recv_mail(100005);
    ASSERT_TRUE(answer) << peer.err();
    EXPECT_EQ(answer->hdr.cmd, MAIL_OK);
    EXPECT_TRUE(mailbox_empty(100004));
}

// A killed peer leaves its queue, and nobody empties it: an agent that still takes itself for
// registered gives its trap up after a while, mails it to root and goes on polling.
TEST_F(PeerRestart, AgentKeepsPollingWhenAKilledPeersQueueIsFull) {
    peer = start_peer();
    ASSERT_NO_FATAL_FAILURE(start_agent());
    stop(peer, SIGKILL, 5s);
    peer_mbox = nipc_open_mbox(NIPC_MBOX_NAME);
    ASSERT_GE(peer_mbox, 0);
    ASSERT_NO_FATAL_FAILURE(fill_queue());
    ASSERT_NO_FATAL_FAILURE(raise_traps(1, 1));
    EXPECT_TRUE(contains(agent.err(), "vxatestd: Trap 3009 could not be sent, registration dropped\n")) << agent.err();
    EXPECT_EQ(missing_traps(1, 1), "") << agent.err();
    const int polls = count_of(agent.err(), "vxatestd: poll ");
    kill(agent.pid, SIGUSR1);
    EXPECT_TRUE(wait_for([&] { return count_of(agent.err(), "vxatestd: poll ") > polls; }, 30s)) << agent.err();
}

}  // namespace
