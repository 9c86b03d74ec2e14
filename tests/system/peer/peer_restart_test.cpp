// Stops and restarts of the peer manager under load, with the real peer, the test agent and dma:
// no trap is lost (each reaches root's mailbox, through the peer's trap mail or the agent's own
// fallback), and the shutdown ends within its bound however the queue stands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "harness.h"
#include "services.h"
#include "tests/support/mail.h"

using namespace vxa::test;

namespace {

const std::string STARTED = "Started Norvex Storage Agents Peer Manager";
const std::string DONE = "[vxastorpeer] Done.\n";
const std::string TRIGGER = "/tmp/vxatestd.trigger";
const std::string ROOT_MAIL = "/var/mail/root";

// A text no other trap's text contains.
std::string trap_text(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "trap-%03d-end", n);
    return text;
}

class PeerRestart : public ::testing::Test {
protected:
    static void SetUpTestSuite() { require_sandbox(); }

    void SetUp() override {
        unlink(ROOT_MAIL.c_str());
        // Trap mail to root; the local agent answers the peer's queries for each trap, and no
        // trap destination is configured.
        write_file("/opt/norvex/vxa.conf", "trapemail /bin/mailx -s trap root\n");
        snmpd = start_snmpd("rocommunity public 127.0.0.1\nsysName trap-host\n");
        ASSERT_TRUE(snmpd.ok());
    }

    void TearDown() override {
        if (agent.pid > 0) stop(agent, SIGKILL, 5s);
        if (peer.pid > 0) stop(peer, SIGKILL, 5s);
        int q = msgget(queue_key(), 0);
        if (q >= 0) msgctl(q, IPC_RMID, nullptr);
        stop_service(snmpd);
    }

    Proc start_peer() {
        Proc p = start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + snmpd.dir});
        EXPECT_TRUE(wait_for([&] { return contains(p.err(), STARTED) || !p.running(); }, 20s)) << p.err();
        return p;
    }

    void start_agent() {
        agent = start({program("tests/tools/testagent/vxatestd"), "-p", "30", "-T", TRIGGER});
        ASSERT_TRUE(wait_for([&] { return count_of(peer.err(), "Connect agent:") >= 1; }, 20s)) << peer.err();
        ASSERT_TRUE(wait_for([&] { return queue_reply_taken(peer.pid, agent.pid); }, 20s))
            << read_file("/proc/sysvipc/msg");
    }

    // Raises traps first..last in one poll of the agent and waits until it has sent them all.
    void raise_traps(int first, int last) {
        std::string lines;
        for (int i = first; i <= last; ++i) lines += "trap 3009 - - " + trap_text(i) + "\n";
        const int polls = count_of(agent.err(), "vxatestd: poll ");
        write_file(TRIGGER, lines);
        kill(agent.pid, SIGUSR1);
        ASSERT_TRUE(wait_for([&] { return count_of(agent.err(), "vxatestd: poll ") > polls; }, 60s)) << agent.err();
    }

    // The traps first..last that are not in root's mailbox yet, once all are or the deadline passes.
    std::string missing_traps(int first, int last) {
        std::string missing;
        wait_for(
            [&] {
                const std::string mbox = read_file(ROOT_MAIL);
                missing.clear();
                for (int i = first; i <= last; ++i)
                    if (!contains(mbox, trap_text(i))) missing += trap_text(i) + " ";
                return missing.empty();
            },
            60s);
        return missing;
    }

    Service snmpd;
    Proc peer, agent;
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
