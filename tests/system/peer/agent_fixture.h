// The real peer manager with the real test agent and snmpd, trap mail going to root through
// dma: for tests that raise traps and look for them in root's mailbox.
#pragma once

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

namespace peer_agent_test {

using namespace vxa::test;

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

class PeerWithAgent : public ::testing::Test {
protected:
    static void SetUpTestSuite() { require_sandbox(); }

    void SetUp() override {
        unlink(ROOT_MAIL.c_str());
        // Trap mail to root; the local agent answers the peer's queries for each trap, and no
        // trap destination is configured.
        unlink("/opt/norvex/vxa.conf");  // an earlier test may have left a FIFO there
        write_file("/opt/norvex/vxa.conf", "trapemail /bin/mailx -s trap root\n");
        snmpd = start_snmpd("rocommunity public 127.0.0.1\nsysName trap-host\n");
        ASSERT_TRUE(snmpd.ok());
        conf_path = snmpd.dir;
    }

    void TearDown() override {
        if (agent.pid > 0) stop(agent, SIGKILL, 5s);
        if (peer.pid > 0) stop(peer, SIGKILL, 5s);
        int q = msgget(queue_key(), 0);
        if (q >= 0) msgctl(q, IPC_RMID, nullptr);
        stop_service(snmpd);
    }

    Proc start_peer() {
        Proc p = start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + conf_path});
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
    std::string conf_path;  // the peer's SNMPCONFPATH
    Proc peer, agent;
};

}  // namespace peer_agent_test
