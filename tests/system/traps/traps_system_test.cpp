// The road of a trap with real programs: snmpd, snmptrapd, the peer manager, the test agent and
// dma, each in this test's sandbox. Only what a user sees is checked: snmptrapd's log, the files
// the mail commands wrote, root's mailbox and the peer's log lines.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "services.h"
#include "vxa_config.h"

using namespace vxa::test;

namespace {

const std::string ROOT = ENTERPRISE_ROOT;
const std::string TRAP_FLAGS_OID = ROOT + ".11.2.11.1.0";
const std::string TRIGGER = "/tmp/vxatestd.trigger";
const std::string MAIL_COPY = "/tmp/trapmail.copy";
const std::string LOG_OBJECT = "arx/log.3.2=nvxDaLogDrvCntlrIndex:i32:ro:3,nvxDaLogDrvIndex:i32:ro:2,"
                               "nvxDaLogDrvStatus:i32:ro:3";

// The local agent's part of snmpd.conf: a community the peer must learn from the file (the
// default one gets no answer), sysName and the trap-flags object.
std::string local_agent_conf() {
    return "rocommunity vxalocal 127.0.0.1\n"
           "sysName trap-host\n"
           "override " + TRAP_FLAGS_OID + " integer 5\n";
}

// Traps of this system in snmptrapd's log (snmpd's own start-up trap is left out).
std::vector<std::string> our_traps(const Service& trapd) {
    std::vector<std::string> ours;
    for (auto& l : trap_lines(trapd))
        if (contains(l, "enterprise=." + ROOT + " ")) ours.push_back(l);
    return ours;
}

struct Road {
    Service snmpd, trapd;
    Proc peer, agent;

    // snmpd (reading snmpd_conf, which the peer reads too), snmptrapd, the peer with vxa_conf,
    // and the test agent with the logical-drive object, registered with the peer.
    void start(const std::string& snmpd_conf, const std::string& vxa_conf) {
        unlink(MAIL_COPY.c_str());
        unlink("/var/mail/root");
        snmpd = start_snmpd(snmpd_conf);
        ASSERT_TRUE(snmpd.ok());
        trapd = start_snmptrapd("", "udp:0.0.0.0:162");
        ASSERT_TRUE(trapd.ok());
        write_file("/opt/norvex/vxa.conf", vxa_conf);
        peer = vxa::test::start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + snmpd.dir});
        ASSERT_TRUE(wait_for([&] { return contains(peer.err(), "Started Norvex Storage Agents Peer Manager"); }, 20s))
            << peer.err();
        agent = vxa::test::start({program("tests/tools/testagent/vxatestd"), "-p", "30", "-T", TRIGGER, "-o", LOG_OBJECT});
        ASSERT_TRUE(wait_for([&] { return contains(peer.err(), "Connect agent:") && contains(peer.err(), "vxatestd"); }, 20s))
            << peer.err() << agent.err();
        ASSERT_TRUE(wait_for([&] { return queue_reply_taken(peer.pid, agent.pid); }, 20s)) << read_file("/proc/sysvipc/msg");
    }

    void raise(const std::string& trigger_line) {
        write_file(TRIGGER, trigger_line + "\n");
        kill(agent.pid, SIGUSR1);
    }

    ~Road() {
        if (agent.pid > 0) stop(agent);
        // The peer pauses around its unregistration when it stops; nothing here needs that.
        if (peer.pid > 0) stop(peer, SIGKILL);
        stop_service(trapd);
        stop_service(snmpd);
    }
};

class TrapRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        require_sandbox();
    }
};

TEST_F(TrapRoad, OneTrapPerDestinationWithSysNameFlagsAndInstancedAttribute) {
    Road road;
    road.start(local_agent_conf() +
                   "trapcommunity tc\n"
                   "trapsink 127.0.0.1 c1\n"
                   "trapsink 127.0.0.2\n"
                   "trapsink 127.0.0.1 c3\n",  // a second line for a host changes nothing
               "# trap mail\n"
               "trapemail cat >> " + MAIL_COPY + "\n"
               "TrapEmail /bin/mailx -s test root\n");
    if (HasFatalFailure()) return;
    road.raise("trap 3008 arx/log.3.2 2 Logical drive 2 of controller 3 failed");

    ASSERT_TRUE(wait_for([&] { return our_traps(road.trapd).size() >= 2; }, 20s)) << road.trapd.log_text() << road.peer.err();
    ASSERT_TRUE(wait_for([&] { return contains(read_file("/var/mail/root"), "Trap-ID=3008"); }, 20s)) << road.peer.err();
    auto traps = our_traps(road.trapd);
    ASSERT_EQ(traps.size(), 2u) << road.trapd.log_text();
    const char* communities[] = {"community c1", "community tc"};
    for (size_t i = 0; i < traps.size(); ++i) {
        const std::string& t = traps[i];
        SCOPED_TRACE(t);
        EXPECT_TRUE(contains(t, "generic=6 "));
        EXPECT_TRUE(contains(t, "specific=3008 ") || contains(t, "specific=.3008 "));
        EXPECT_TRUE(contains(t, communities[i]));
        EXPECT_TRUE(contains(t, ".1.3.6.1.2.1.1.5 = STRING: \"trap-host\""));
        EXPECT_TRUE(contains(t, "." + ROOT + ".11.2.11.1 = INTEGER: 5"));
        EXPECT_TRUE(contains(t, "." + ROOT + ".3.2.3.1.1.4.3.2 = INTEGER: 3"));
        EXPECT_EQ(count_of(t, " = "), 3);
    }

    EXPECT_EQ(read_file(MAIL_COPY), "Trap-ID=3008\n\nLogical drive 2 of controller 3 failed\n");
    // The peer runs with umask 0; the commands it starts must not.
    struct stat st {};
    ASSERT_EQ(stat(MAIL_COPY.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string mbox = read_file("/var/mail/root");
    EXPECT_TRUE(contains(mbox, "Subject: test"));
    EXPECT_TRUE(contains(mbox, "Logical drive 2 of controller 3 failed"));
}

TEST_F(TrapRoad, NoTrapsinkWarnsOnceAndSendsOnlyTheMail) {
    Road road;
    road.start(local_agent_conf(), "trapemail cat >> " + MAIL_COPY + "\n");
    if (HasFatalFailure()) return;
    road.raise("trap 3008 arx/log.3.2 2 first");
    ASSERT_TRUE(wait_for([&] { return contains(read_file(MAIL_COPY), "first"); }, 20s)) << road.peer.err();
    road.raise("trap 3009 - - second");
    ASSERT_TRUE(wait_for([&] { return contains(read_file(MAIL_COPY), "second"); }, 20s)) << road.peer.err();
    // The second trap has been handled to the end once its mail is there and the peer reads on.
    std::string err = road.peer.err();
    EXPECT_EQ(count_of(err, "No trap destination (host) is defined in snmpd.conf"), 1) << err;
    EXPECT_TRUE(our_traps(road.trapd).empty()) << road.trapd.log_text();
}

}  // namespace
