// The SET relay against the real test agent: this program is the peer (queue, main loop on a
// thread of its own) and drives set_request and commit_set_requests as the receive thread does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/obj.h"
#include "common/owners.h"
#include "harness.h"
#include "peer/agentlist.h"
#include "peer/deadline.h"
#include "peer/dispatch.h"
#include "peer/mailbox.h"
#include "peer/mibdefs.h"
#include "peer/peer.h"
#include "peer/setrelay.h"
#include "relay_fixture.h"
#include "tests/support/mail.h"

namespace {

using namespace vxa::test;
using namespace peer_test;

const std::string AGENT = "tests/tools/testagent/vxatestd";

// The peer's main loop: takes the agents' mail until it is told to stop.
class main_loop {
public:
    main_loop() {
        thread_ = std::thread([this] {
            for (;;) {
                int r = read_mail(0, -1, 0);
                if (r == 1 || r == -1) break;
                std::lock_guard g(lock_);
                results_.push_back(r);
            }
        });
    }
    ~main_loop() {
        send_mail_to(PEER_MAIN_MBOX, my_pid, 0, MAIL_PEER_STOP);
        thread_.join();
    }
    int count_of(int result) {
        std::lock_guard g(lock_);
        return static_cast<int>(std::count(results_.begin(), results_.end(), result));
    }

private:
    std::mutex lock_;
    std::vector<int> results_;
    std::thread thread_;
};

class AgentRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { act_as_peer("peer_agent_relay_test", "test"); }
    static void TearDownTestSuite() { stop_acting_as_peer(); }

    // Starts a test agent on registry directory dir and waits until it is registered.
    Proc start_agent(const std::string& dir, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {program(AGENT), "-p", "1", "-r", dir};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Proc p = start(argv);
        started.push_back(p.pid);
        EXPECT_TRUE(wait_for([&] { return agent_mbox("vxatestd") == p.pid || !p.running(); }, 20s)) << p.err();
        return p;
    }

    static uint32_t value_at(const std::string& path, const char* attr) {
        malloc_ptr<reg_obj> o(read_obj(path.c_str()));
        uint32_t v = 0xFFFFFFFF;
        if (o) obj_attr_u32(o.get(), find_attr(attr, o.get()), &v);
        return v;
    }
    static uint32_t value_of(const std::string& dir) { return value_at(object_path(dir), "nvxTestValue"); }
    static std::string object_path(const std::string& dir) {
        return std::string(REGISTRY_ROOT) + "/" + dir + "/testscalar";
    }
    static int set_value(const std::string& dir, int32_t value) {
        lookup_path = object_path(dir);
        lookup_attr = "nvxTestValue";
        int16_t type = 0;
        int r = set_request(nullptr, value, nullptr, 0, &type);
        if (r == 0) {
            EXPECT_EQ(type, NVX_COUNTER_TYPE);
        }
        return r;
    }
    static std::string set_line(const std::string& dir, int op, int value) {
        return "vxatestd: set op=" + std::to_string(op) + " obj=" + dir +
               "/testscalar attr=nvxTestValue value=" + std::to_string(value) + "\n";
    }

    void TearDown() override {
        for (pid_t pid : started) kill(pid, SIGKILL);  // only agents a failed test left running
    }

    std::vector<pid_t> started;
    main_loop loop;
};

TEST_F(AgentRelayTest, SetReachesTheHandlerInTwoPhasesAndRewritesTheObject) {
    Proc agent = start_agent("test");
    ASSERT_TRUE(wait_for([&] { return value_of("test") == 0; }, 10s));

    ASSERT_EQ(set_value("test", 42), 0);
    ASSERT_EQ(commit_set_requests(0), 0);
    EXPECT_TRUE(wait_for([&] { return value_of("test") == 42; }, 10s));
    EXPECT_TRUE(contains(agent.err(), set_line("test", 1, 42)));
    EXPECT_LT(agent.err().find(set_line("test", 1, 42)), agent.err().find(set_line("test", 2, 42)));

    // The handler refuses 13: no commit, the object keeps its value.
    EXPECT_EQ(set_value("test", 13), -1);
    ASSERT_EQ(commit_set_requests(0), 0);
    EXPECT_TRUE(contains(agent.err(), set_line("test", 1, 13)));
    EXPECT_FALSE(contains(agent.err(), set_line("test", 2, 13)));
    EXPECT_EQ(value_of("test"), 42u);

    EXPECT_EQ(stop(agent), 0);
    started.clear();
}

TEST_F(AgentRelayTest, UnansweredCommitEndsAfterTheWaitAndItsLateReplyIsDeferred) {
    Proc fast = start_agent("test");
    Proc slow = start_agent("slow", {"-C", "11"});
    ASSERT_TRUE(wait_for([&] { return value_of("slow") == 0 && value_of("test") == 0; }, 10s));

    ASSERT_EQ(set_value("slow", 5), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(commit_set_requests(0), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 10s);

    // The slow agent commits and answers after the wait gave up; its reply waits in the peer's
    // own mailbox until the next reply wait defers it, and the main loop then takes it.
    ASSERT_TRUE(wait_for([&] { return value_of("slow") == 5; }, 20s)) << slow.err();
    ASSERT_TRUE(wait_for(
        [] {
            struct msqid_ds ds {};
            return msgctl(peer_mbox, IPC_STAT, &ds) == 0 && ds.msg_qnum == 1;
        },
        10s));
    const int oks_before = loop.count_of(MAIL_OK);
    ASSERT_EQ(set_value("test", 8), 0);
    ASSERT_EQ(commit_set_requests(0), 0);
    EXPECT_TRUE(wait_for([&] { return loop.count_of(MAIL_OK) == oks_before + 1; }, 20s));
    EXPECT_EQ(value_of("test"), 8u);

    EXPECT_EQ(stop(fast), 0);
    EXPECT_EQ(stop(slow), 0);
    started.clear();
}

// The same road with the peer's own MIB lookup: the OID of a drive's blink time names the
// object file an agent wrote, and the agent that owns it gets the SET.
TEST_F(AgentRelayTest, SetByOidThroughTheMibLookup) {
    ASSERT_EQ(get_mib_defs(), 0);
    set_mib_obj_lookup(nullptr);
    Proc agent = start_agent("test", {"-o", "arx/phys.1.2=nvxDaPhyDrvBlinkTime:u32:rw:0,nvxDaPhyDrvStatus:i32:ro:2"});
    const std::string path = std::string(REGISTRY_ROOT) + "/arx/phys.1.2";
    ASSERT_TRUE(wait_for([&] { return value_at(path, "nvxDaPhyDrvBlinkTime") == 0; }, 10s)) << agent.err();

    std::unique_ptr<oid, decltype(&nvx_free_oid)> request(
        nvx_make_oid_from_dot((std::string(enterprise_root_text()) + ".3.2.5.1.1.56.1.2").c_str()), &nvx_free_oid);
    ASSERT_TRUE(request);
    int16_t type = 0;
    EXPECT_EQ(set_request(request.get(), 30, nullptr, 0, &type), 0);
    EXPECT_EQ(type, NVX_COUNTER_TYPE);
    ASSERT_EQ(commit_set_requests(0), 0);
    EXPECT_TRUE(wait_for([&] { return value_at(path, "nvxDaPhyDrvBlinkTime") == 30; }, 10s));
    EXPECT_TRUE(contains(agent.err(), "vxatestd: set op=2 obj=arx/phys.1.2 attr=nvxDaPhyDrvBlinkTime value=30\n"))
        << agent.err();

    // A read-only variable of the same object is refused before any mail goes out.
    std::unique_ptr<oid, decltype(&nvx_free_oid)> status(
        nvx_make_oid_from_dot((std::string(enterprise_root_text()) + ".3.2.5.1.1.6.1.2").c_str()), &nvx_free_oid);
    ASSERT_TRUE(status);
    EXPECT_EQ(set_request(status.get(), 1, nullptr, 0, &type), -1);
    set_mib_obj_lookup(test_lookup);
    EXPECT_EQ(stop(agent), 0);
    started.clear();
}

}  // namespace
