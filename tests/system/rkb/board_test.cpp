// The board class and the trap hand-over against the emulated rkbd device and channel adapter.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "board_sim.h"
#include "peer/rkb.h"
#include "tests/support/pdu_fixture.h"

using namespace vxa::test;
using namespace rkbtest;

namespace {

// Hands traps to rkb_hand_over() on emulated machines and checks, as each case needs, the stderr
// text, the class from rkb_board_class() and the bytes recorded by the rkbd device or the channel
// adapter. The usual path is machine(), which replaces both device entries, then hand_over(),
// which sends a Trap and returns what was logged, then landed(), which finds the packet. One
// emulated machine serves the whole suite, so a test must set it up before it sends. The no-board
// warning is state of the test process itself, which makes the order of the tests matter.
const char* kOpenWarning =
    "do_snmp_trap: Open /dev/nvxhealth/rkbd failed, traps will not be send over Remote Kestra Board.\n";
const char* kSendFailed = "do_snmp_trap: send trap over Remote Kestra Board failed.\n";
const char* kErrorAnswer = "do_snmp_trap: Error Response received from Remote Kestra Board.\n";
const char* kShortAnswer = "do_snmp_trap: answer of 8 bytes from Remote Kestra Board is too short to check.\n";

const std::vector<oid> kColumn = {1, 3, 6, 1, 4, 1, 32473, 3, 2, 3, 1, 4, 3, 2};
const std::vector<oid> kOidColumn = {1, 3, 6, 1, 4, 1, 32473, 3, 2, 3, 1, 9, 3, 2};
const std::vector<oid> kOidValue = {1, 3, 6, 1, 4, 1, 99, 1};

// A trap as the fan-out builds one: sysName, the trap flags, then the object's attributes.
struct Trap {
    Pdu pdu;
    // The order of these adds is the order of the variables in hex(), so the two must be changed
    // together. kColumn is added twice, as an integer and as a string, so one name is seen with
    // both value types.
    Trap() {
        pdu.add_str(kSysName, "hostA");
        pdu.add_int(kTrapFlags, ASN_INTEGER, 3);
        pdu.add_int(kColumn, ASN_INTEGER, -7);
        pdu.add_oid(kOidColumn, kOidValue);
        pdu.add_str(kColumn, "ok");
    }
    // The packet for it, written out from the layout.
    static std::string hex() {
        // A variable takes three leading words (12 bytes), 4 bytes per number of its name, and its
        // value without padding: sysName is 12 + 32 + 5 = 49. In all 52 + 49 + 60 + 72 + 100 + 70
        // = 403 bytes.
        uint16_t total = 52 + (12 + 32 + 5) + (12 + 44 + 4) + (12 + 56 + 4) + (12 + 56 + 32) + (12 + 56 + 2);
        Bytes e = packet_header(total, 3031, 5);
        e.u32(4).u32(8).u32(5).words(kSysName).raw("hostA", 5);
        e.u32(2).u32(11).u32(4).words(kTrapFlags).u32(3);
        // A negative integer travels as its 32-bit two's complement word, here 0xFFFFFFF9.
        e.u32(2).u32(14).u32(4).words(kColumn).u32(static_cast<uint32_t>(-7));
        // The length word counts bytes, not numbers: the 8 numbers of kOidValue make 32.
        e.u32(6).u32(14).u32(32).words(kOidColumn).words(kOidValue);
        e.u32(4).u32(14).u32(2).words(kColumn).raw("ok", 2);
        return e.hex();
    }
};

int open_fds() {
    // The count includes the "." and ".." entries and the descriptor of the listing itself. That
    // excess is the same in both calls of hand_over(), so it drops out of the comparison.
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

class Board : public BoardSimSuite {
protected:
    // nullptr: the device has no node.
    void machine(const char* rkbd, const char* nvxci) {
        // Replacing the whole entry, not single keys, drops the settings of the case before. An
        // empty string gives a device with default settings, which is different from nullptr. The
        // recorded packets must go as well, since landed() looks for the same bytes every time.
        sim->reset_device(0, rkbd ? rkbd : R"("present": false)");
        sim->reset_device(1, nvxci ? nvxci : R"("present": false)");
    }
    std::string hand_over() {
        Trap t;
        // Counted before the capture starts and again after it has ended, so the descriptors of
        // the capture are in neither count.
        int before = open_fds();
        testing::internal::CaptureStderr();
        rkb_hand_over(3031, t.pdu.p);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(open_fds(), before) << "the hand-over left something open";
        return err;
    }
    // Where the packet went: "rkbd", "nvxci" or "none" (and it must be the layout's bytes).
    std::string landed() {
        // The brackets make this the complete list with one packet in it: a packet sent twice, cut
        // or changed does not match and reads as "none".
        std::string want = "[\"" + Trap::hex() + "\"]";
        bool on_dev = contains(sim->packets(0), want), on_ch = contains(sim->packets(1), want);
        if (on_dev && on_ch) return "both";
        return on_dev ? "rkbd" : on_ch ? "nvxci" : "none";
    }
};

// First in this program: the warning is given once per process.
TEST_F(Board, NoBoardWarnsOncePerProcess) {
    // With neither way open the trap is dropped. The second hand-over below meets the same machine
    // and must stay quiet, because the warning has been used up.
    machine(nullptr, nullptr);
    EXPECT_EQ(count_of(hand_over(), kOpenWarning), 1);
    EXPECT_EQ(rkb_board_class(), RKB_CLASS_NONE);
    EXPECT_EQ(hand_over(), "");
    EXPECT_EQ(landed(), "none");
}

TEST_F(Board, ClassDecidesTheWay) {
    // The class and the way are checked apart because they can differ: with class NONE the trap
    // still goes to the device if that opens, as the type 7 row shows. The busy rows fix the limit
    // of the query at five tries: after four busy answers the fifth try gets type 3, after five
    // the type stays unknown and an open channel decides.
    struct Case {
        const char* what;
        const char* rkbd;
        const char* nvxci;
        int cls;
        const char* way;
    } cases[] = {
        {"type 3 takes the device though a channel opens", R"("board_type": 3)", "", RKB_CLASS_TYPE3, "rkbd"},
        {"type 1 with a channel takes the channel", R"("board_type": 1)", "", RKB_CLASS_CHANNEL, "nvxci"},
        {"type 1 without a channel", R"("board_type": 1)", nullptr, RKB_CLASS_TYPE1, "rkbd"},
        {"another type, no channel", R"("board_type": 7)", nullptr, RKB_CLASS_NONE, "rkbd"},
        {"failed query, no channel", R"("query": "fail")", nullptr, RKB_CLASS_NONE, "rkbd"},
        {"a query answered 1 gives no type", R"("board_type": 3, "query": "refuse")", nullptr, RKB_CLASS_NONE, "rkbd"},
        {"four busy answers, then the query succeeds", R"("board_type": 3, "busy": 4)", "", RKB_CLASS_TYPE3, "rkbd"},
        {"five busy answers fail the query", R"("board_type": 3, "busy": 5)", "", RKB_CLASS_CHANNEL, "nvxci"},
        {"five busy answers and no channel", R"("board_type": 3, "busy": 5)", nullptr, RKB_CLASS_NONE, "rkbd"},
        {"a channel and no device", nullptr, "", RKB_CLASS_CHANNEL, "nvxci"},
        {"a channel that does not open", nullptr, R"("open": 13)", RKB_CLASS_NONE, "none"},
    };
    for (const Case& c : cases) {
        machine(c.rkbd, c.nvxci);
        // Failed queries and the fall back to the other way are silent. The last row has no way at
        // all and is silent only because NoBoardWarnsOncePerProcess ran before it in this process.
        EXPECT_EQ(hand_over(), "") << c.what;
        EXPECT_EQ(rkb_board_class(), c.cls) << c.what;
        EXPECT_EQ(landed(), c.way) << c.what;
    }
}

TEST_F(Board, AnswersAndFailures) {
    struct Case {
        const char* what;
        const char* rkbd;
        const char* nvxci;
        const char* logged;  // "" for nothing
    } cases[] = {
        {"device: error word at 4", R"("board_type": 3, "trap_reply": "error")", nullptr, kErrorAnswer},
        {"device: error status at 8", R"("board_type": 3, "trap_reply": "status")", nullptr, kErrorAnswer},
        {"device: failed request", R"("board_type": 3, "trap_reply": "fail")", nullptr, kSendFailed},
        {"device: request answered 1", R"("board_type": 3, "trap_reply": "refuse")", nullptr, kSendFailed},
        {"channel: error answer", nullptr, R"("answer": "error")", kErrorAnswer},
        {"channel: a long answer is cut, not an error", nullptr, R"("long_answer": true)", ""},
        {"channel: a short answer", nullptr, R"("short_answer": true)", kShortAnswer},
        {"channel: no free descriptor", nullptr, R"("no_free": true)", kSendFailed},
        {"channel: the ring has no room", nullptr, R"("full": true)", kSendFailed},
        {"channel: failed wait", nullptr, R"("wait": "fail")", kSendFailed},
        {"channel: reset", nullptr, R"("reset": 2)", kSendFailed},
    };
    for (const Case& c : cases) {
        machine(c.rkbd, c.nvxci);
        std::string err = hand_over();
        // The message is counted, not compared with the whole text, because the channel library
        // may log lines of its own, for example on a failed wait. Where nothing is expected, the
        // whole text must be empty.
        if (*c.logged) {
            EXPECT_EQ(count_of(err, c.logged), 1) << c.what << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.what;
        }
        // Comparing pointers is enough, as the table holds the constant itself. An error answer
        // means the packet did arrive, so it must not be reported as a failed send too.
        if (c.logged == kErrorAnswer) {
            EXPECT_FALSE(contains(err, kSendFailed)) << c.what;
        }
    }
}

// A packet longer than a send descriptor (4096 bytes) would reach the board cut: not sent.
TEST_F(Board, PacketLongerThanADescriptorIsNotSentCut) {
    machine(nullptr, "");
    Pdu pdu;
    pdu.add_str(kSysName, "hostA");
    // The filler is 4100 - 52 - 49 - 68 = 3931 characters, which makes the packet 4100 bytes, 4
    // more than a descriptor holds.
    pdu.add_str(kColumn, std::string(4100 - 52 - (12 + 32 + 5) - (12 + 56), 'x'));
    testing::internal::CaptureStderr();
    rkb_hand_over(3031, pdu.p);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), kSendFailed));
    // The adapter sees what was left on the ring when the next channel opens.
    ci_channel* ch = nullptr;
    ASSERT_EQ(ci_open_channel(nullptr, &ch, 10, 4096, 10, 4096, 0, nullptr), CI_OK);
    ci_close(ch);
    // A list with any packet in it starts with a bracket and a quote, so this also catches a
    // packet that was cut.
    EXPECT_FALSE(contains(sim->packets(1), "[\"")) << sim->packets(1);
}

// The one slow case: a silent board is given up after the bounded number of waits.
TEST_F(Board, SilentBoardIsGivenUp) {
    machine(nullptr, R"("silent": true)");
    auto waits = [] {
        return count_of(read_file(sim->root + "/.hwsim/requests.log"), "/dev/nvxci request 0xc0044302");
    };
    // The request log is shared by the suite and holds waits of earlier tests, so only the growth
    // from here counts.
    int before = waits();
    EXPECT_EQ(count_of(hand_over(), kSendFailed), 1);
    // Each wait is logged before it is answered, so all are there once the hand-over gave up.
    EXPECT_TRUE(wait_for([&] { return waits() - before >= RKB_RECEIVE_TRIES; }, 5s));
    // The wait above ends as soon as enough requests are logged; this equality also rules out one
    // too many.
    EXPECT_EQ(waits() - before, RKB_RECEIVE_TRIES);
    EXPECT_EQ(landed(), "none");
}

}  // namespace
