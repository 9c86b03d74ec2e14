// A peer manager started while the previous one is still shutting down: it cannot bind the
// port yet, says so, and serves the MIB through snmpd and vxa-master once the first has gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <string>

#include "harness.h"
#include "services.h"
#include "tests/support/mail.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;

const std::string AGENTX = "unix:/tmp/vxa-handover-test.agentx";
const std::string STARTED = "Started Norvex Storage Agents Peer Manager";

TEST(PeerHandover, SecondPeerServesTheMibOnceTheFirstHasGone) {
    require_sandbox();
    Service snmpd = start_snmpd("master agentx\nagentXSocket " + AGENTX + "\nrocommunity public 127.0.0.1\n");
    ASSERT_TRUE(snmpd.ok());
    Proc master = start({program("masteragent/vxa-master"), "-x", AGENTX});
    ASSERT_TRUE(wait_for([&] { return contains(master.err(), "sub-agents at") || !master.running(); }, 20s));
    Proc first = start({program("peer/vxastorpeerd")});
    ASSERT_TRUE(wait_for([&] { return count_of(master.err(), "registered by") >= 6; }, 30s)) << master.err();

    kill(first.pid, SIGTERM);
    ASSERT_TRUE(wait_for([&] { return contains(first.out(), "Terminating"); }, 20s)) << first.out();
    Proc second = start({program("peer/vxastorpeerd")});
    ASSERT_TRUE(wait_for([&] { return contains(second.err(), "bind() failed!, errno = 98, sin_port=8803"); }, 20s))
        << second.err();
    ASSERT_TRUE(wait_exit(first, 60s));
    ASSERT_TRUE(wait_for([&] { return contains(second.err(), "subagent: port 25378 bound after "); }, 20s))
        << second.err();
    ASSERT_TRUE(wait_for([&] { return count_of(master.err(), "registered by") >= 12; }, 30s)) << master.err();

    // The groups answer again: the drive-array group's MibRevMajor from the fallback table.
    std::vector<std::string> argv = snmp_tool("snmpget", "public");
    argv.push_back(std::string(ENTERPRISE_ROOT) + ".3.1.1.0");
    std::string out;
    EXPECT_EQ(run(argv, &out), 0) << out;
    auto got = parse_varbinds(out);
    ASSERT_EQ(got.size(), 1u) << out;
    EXPECT_EQ(got[0].value, "INTEGER:1") << out;
    EXPECT_TRUE(second.running()) << second.err();

    stop(second, SIGKILL, 5s);
    int q = msgget(queue_key(), 0);
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
    stop(master);
    stop_service(snmpd);
}

}  // namespace
