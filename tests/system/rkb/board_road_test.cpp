// A trap of the test agent on its way through the peer manager to the remote board, with the
// emulated board devices, real snmpd and real snmptrapd in this test's sandbox.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board_sim.h"
#include "services.h"
#include "tests/support/pdu_fixture.h"
#include "vxa_config.h"

using namespace vxa::test;
using namespace rkbtest;

namespace {

const std::string ROOT = ENTERPRISE_ROOT;
const std::string TRIGGER = "/tmp/vxatestd.trigger";
const std::string MAIL_COPY = "/tmp/trapmail.copy";
// One attribute of each type an object file holds.
const std::string OBJECT =
    "arx/log.3.2=nvxDaLogDrvCntlrIndex:i32:ro:-3,nvxDaLogDrvIndex:u32:ro:2,"
    "nvxDaLogDrvAvailSpares:str:ro:disk0,nvxDaLogDrvFaultTol:oid:ro:enterprises.99.1,"
    "nvxDaLogDrvPhyDrvIDs:raw:ro:007F80FF";
const char* kErrorAnswer = "do_snmp_trap: Error Response received from Remote Kestra Board.";
const char* kOpenWarning =
    "do_snmp_trap: Open /dev/nvxhealth/rkbd failed, traps will not be send over Remote Kestra Board.";

// The packet the board must get for "trap 3008 arx/log.3.2 0,1,2,3,4 ...".
std::string expected_packet() {
    auto column = [](oid c) { return std::vector<oid>{1, 3, 6, 1, 4, 1, 32473, 3, 2, 3, 1, 1, c, 3, 2}; };
    uint16_t total = 52 + (12 + 32 + 9) + (12 + 44 + 4) + 3 * (12 + 60 + 4) + (12 + 60 + 5) + (12 + 60 + 32);
    Bytes e = packet_header(total, 3008, 7);
    e.u32(4).u32(8).u32(9).words(kSysName).raw("trap-host", 9);
    e.u32(2).u32(11).u32(4).words(kTrapFlags).u32(5);
    e.u32(2).u32(15).u32(4).words(column(1)).u32(static_cast<uint32_t>(-3));
    e.u32(2).u32(15).u32(4).words(column(2)).u32(2);
    e.u32(4).u32(15).u32(5).words(column(8)).raw("disk0", 5);
    e.u32(6).u32(15).u32(32).words(column(3)).words({1, 3, 6, 1, 4, 1, 99, 1});
    const uint8_t raw[] = {0x00, 0x7F, 0x80, 0xFF};
    e.u32(4).u32(15).u32(4).words(column(10)).raw(raw, 4);
    return e.hex();
}

struct Road {
    BoardSim sim;
    Service snmpd, trapd;
    Proc peer, agent;
    int raised = 0;

    // The board devices as given (device entries' members), then the daemons and the agent.
    void start(const std::string& sinks, const char* rkbd, const char* nvxci) {
        require_sandbox();
        unlink(MAIL_COPY.c_str());
        ASSERT_TRUE(sim.start(false));
        sim.reset_device(0, rkbd);
        sim.reset_device(1, nvxci);
        snmpd = start_snmpd(
            "rocommunity vxalocal 127.0.0.1\nsysName trap-host\n"
            "override " +
            ROOT + ".11.2.11.1.0 integer 5\n" + sinks);
        ASSERT_TRUE(snmpd.ok());
        trapd = start_snmptrapd();
        ASSERT_TRUE(trapd.ok());
        write_file("/opt/norvex/vxa.conf", "trapemail cat >> " + MAIL_COPY + "\n");
        peer =
            vxa::test::start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + snmpd.dir, "VXA_HW_ROOT=" + sim.root});
        ASSERT_TRUE(wait_for([&] { return contains(peer.err(), "Started Norvex Storage Agents Peer Manager"); }, 20s))
            << peer.err();
        agent = vxa::test::start({program("tests/tools/testagent/vxatestd"), "-p", "30", "-T", TRIGGER, "-o", OBJECT});
        ASSERT_TRUE(wait_for([&] { return contains(peer.err(), "Connect agent:"); }, 20s)) << peer.err() << agent.err();
        // The peer logs the connect before its reply is read; the trap signal must wait for the
        // agent to take that reply, or it ends the registration wait and the trap is only kept.
        ASSERT_TRUE(wait_for([&] { return queue_reply_taken(peer.pid, agent.pid); }, 20s)) << read_file("/proc/sysvipc/msg");
    }

    // Raises one trap and waits for its mail, which goes out before its SNMP traps, and for
    // want_traps traps at snmptrapd, which come after the board's packet.
    bool trap(size_t want_traps) {
        ++raised;
        std::string text = "board trap " + std::to_string(raised);
        write_file(TRIGGER, "trap 3008 arx/log.3.2 0,1,2,3,4 " + text + "\n");
        kill(agent.pid, SIGUSR1);
        bool ok = wait_for([&] { return contains(read_file(MAIL_COPY), text); }, 20s) &&
                  wait_for([&] { return ours().size() >= want_traps; }, 20s);
        EXPECT_TRUE(ok) << trapd.log_text() << peer.err();
        return ok;
    }

    std::vector<std::string> ours() {
        std::vector<std::string> v;
        for (auto& l : trap_lines(trapd))
            if (contains(l, "enterprise=." + ROOT + " ")) v.push_back(l);
        return v;
    }

    ~Road() {
        if (agent.pid > 0) stop(agent);
        if (peer.pid > 0) stop(peer, SIGKILL);
        stop_service(trapd);
        stop_service(snmpd);
    }
};

TEST(BoardRoad, PacketAnswersAndTheMissingBoard) {
    // A type 3 board on the rkbd device gets the trap's packet, byte for byte.
    Road road;
    road.start("trapsink 127.0.0.1 public\n", R"("board_type": 3)", R"("present": false)");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(road.trap(1));
    EXPECT_EQ(road.sim.packets(0), "ok [\"" + expected_packet() + "\"]\n");

    // An error answer is logged; the SNMP trap still goes out.
    road.sim.set(0, "trap_reply", "error");
    ASSERT_TRUE(road.trap(2));
    EXPECT_TRUE(wait_for([&] { return contains(road.peer.err(), kErrorAnswer); }, 5s)) << road.peer.err();
    EXPECT_EQ(count_of(road.peer.err(), kErrorAnswer), 1);

    // No device and no channel: one warning however many traps.
    road.sim.set(0, "present", "false");
    ASSERT_TRUE(road.trap(3));
    ASSERT_TRUE(road.trap(4));
    EXPECT_EQ(count_of(road.peer.err(), kOpenWarning), 1) << road.peer.err();
    EXPECT_EQ(road.ours().size(), 4u);
}

TEST(BoardRoad, NoTrapsinkNoPacket) {
    Road road;
    road.start("", R"("board_type": 3)", "");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(road.trap(0));
    ASSERT_TRUE(road.trap(0));  // one trap at a time: the first has been handled to the end
    EXPECT_EQ(road.sim.get("/devices/0/packets").rfind("ok", 0), std::string::npos);
    EXPECT_EQ(road.sim.get("/devices/1/packets").rfind("ok", 0), std::string::npos);
    EXPECT_FALSE(contains(road.peer.err(), kOpenWarning));
}

}  // namespace
