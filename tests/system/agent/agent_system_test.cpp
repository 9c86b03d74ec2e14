// The agent framework as a running program (the test agent vxatestd), seen from outside: its
// log, its registry files, the mail it sends and answers, root's mailbox. Most cases play the
// peer manager's side of the mail protocol themselves through the mailbox layer; the
// end-to-end case uses the real peer manager.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agent/usage.h"
#include "common/mailitem.h"
#include "common/nipc.h"
#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "tests/support/fake_peer.h"
#include "tests/support/object_file.h"

using namespace vxa::test;

// The framework's clean-up is called here directly, as an agent's hook would.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

const std::string ROOT_MAIL = "/var/mail/root";

std::string agent_bin() { return program("tests/tools/testagent/vxatestd"); }
std::string reg(const std::string& rel) { return std::string(REGISTRY_ROOT) + "/" + rel; }
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Writes a trigger file whole, so the agent never sees half of it.
void write_trigger(const std::string& path, const std::string& lines) {
    write_file(path + ".new", lines);
    rename((path + ".new").c_str(), path.c_str());
}

std::vector<uint8_t> int_payload(int32_t v) {
    std::vector<uint8_t> p(4);
    memcpy(p.data(), &v, 4);
    return p;
}

std::vector<uint8_t> set_payload(const std::string& name, int attr, int op, uint32_t value, int32_t value_len = 4) {
    std::vector<uint8_t> p(MAIL_ITEM_HEAD + 8);
    mail_item item{};
    memcpy(item.name, name.data(), std::min(name.size(), sizeof item.name));
    item.op = op;
    item.attr = attr;
    item.value_len = value_len;
    item.msg_len = static_cast<int32_t>(MAIL_HDR_SIZE + p.size());
    memcpy(p.data(), &item, sizeof item);
    memcpy(p.data() + MAIL_ITEM_HEAD, &value, 4);
    return p;
}

uint32_t attr_value(const std::string& path, int idx) { return object_u32(path, idx).value_or(0xFFFFFFFF); }

struct Agent {
    Proc p;
    explicit Agent(std::vector<std::string> args) {
        args.insert(args.begin(), agent_bin());
        p = start(args);
    }
    ~Agent() { stop(p, SIGKILL, 5s); }
    bool logged(const std::string& text, std::chrono::milliseconds d = 10s) {
        return wait_for([&] { return contains(p.err(), text); }, d);
    }
    // The agent may be signalled once its first object file exists.
    bool ready(const std::string& dir) {
        return wait_for([&] { return exists(reg(dir + "/testscalar")); }, 10s);
    }
    void poke() { kill(p.pid, SIGUSR1); }
};

class AgentSystem : public testing::Test {
protected:
    void SetUp() override { require_sandbox(); }
};

TEST_F(AgentSystem, CommandLineFailuresExitCleanly) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-h"}, "USAGE vxatestd: \n  -p arg : Poll frequency (in seconds)\n"},
        {{}, "vxatestd: insufficient arguments\n"},
        {{"-p", "soon"}, "vxatestd: Bad poll time argument\n"},
        {{"-s", "YES"}, "vxatestd: Bad set argument: YES\n"},
        {{"-t", "no"}, "vxatestd: Bad trap argument: no\n"},
        {{"-q"}, "vxatestd: Unknown command line option: q\nUSAGE vxatestd: \n"},
        {{"-p"}, "vxatestd: Unknown command line option: p\n"},
        {{"-r", "../x"}, "vxatestd: Bad registry directory: ../x\n"},
        {{"-o", "a/b=x:u33:rw:1"}, "vxatestd: Bad object argument: a/b=x:u33:rw:1\n"},
    };
    for (const auto& c : cases) {
        Agent a(c.args);
        ASSERT_TRUE(wait_exit(a.p, 20s));
        EXPECT_EQ(a.p.exit_code(), 0) << c.message;
        EXPECT_TRUE(contains(a.p.err(), c.message)) << a.p.err();
    }
    EXPECT_FALSE(exists(reg("test")));
}

TEST_F(AgentSystem, PollsOnItsAlarmAndOnRequest) {
    Agent fast({"-p", "1", "-r", "pollfast"});
    Agent slow({"-p", "600", "-r", "pollslow"});
    ASSERT_TRUE(fast.logged("vxatestd: poll 2\n"));
    ASSERT_TRUE(slow.ready("pollslow"));
    // The slow agent's first alarm is ten minutes away: its polls come from the request.
    for (int n = 1; n <= 2; ++n) {
        slow.poke();
        ASSERT_TRUE(slow.logged("vxatestd: poll " + std::to_string(n) + "\n")) << slow.p.err();
    }
    EXPECT_TRUE(exists(reg("pollslow/testscalar")));
    EXPECT_TRUE(exists(reg("pollslow/testtable.1")));
    EXPECT_TRUE(exists(reg("pollslow/testtable.2")));
}

TEST_F(AgentSystem, AnswersThePeersMail) {
    FakePeer peer;
    ASSERT_GE(peer.qid, 0);
    Agent a({"-p", "600", "-r", "mail", "-o", "arx/phys.1.2=nvxDaPhyDrvBlinkTime:u32:rw:0,nvxDaPhyDrvStatus:i32:ro:2"});
    int32_t pid = peer.accept();
    ASSERT_EQ(pid, a.p.pid);

    struct Case {
        const char* what;
        int32_t cmd;
        std::vector<uint8_t> payload;
        int32_t reply;
    } cases[] = {
        {"ping", MAIL_PING, {}, MAIL_OK},
        {"sets on", MAIL_SETS_CONFIG, int_payload(1), MAIL_OK},
        {"traps on", MAIL_TRAPS_CONFIG, int_payload(1), MAIL_OK},
        {"traps config too short", MAIL_TRAPS_CONFIG, {1, 0}, MAIL_ERROR},
        {"set check", MAIL_SET, set_payload("mail/testscalar", 3, SET_CHECK, 7), MAIL_OK},
        {"set commit", MAIL_SET, set_payload("mail/testscalar", 3, SET_COMMIT, 7), MAIL_OK},
        {"set refused by handler", MAIL_SET, set_payload("mail/testtable.2", 3, SET_CHECK, 13), MAIL_ERROR},
        {"set on read-only", MAIL_SET, set_payload("mail/testscalar", 0, SET_CHECK, 7), MAIL_ERROR},
        {"set past the attributes", MAIL_SET, set_payload("mail/testscalar", 4, SET_CHECK, 7), MAIL_ERROR},
        {"set of an -o object", MAIL_SET, set_payload("arx/phys.1.2", 0, SET_COMMIT, 9), MAIL_OK},
        {"set value past its mail", MAIL_SET, set_payload("mail/testscalar", 3, SET_COMMIT, 8, 500), MAIL_ERROR},
        {"set name unterminated", MAIL_SET, set_payload(std::string(60, 'n'), 3, SET_CHECK, 7), MAIL_ERROR},
        {"set head cut short", MAIL_SET, std::vector<uint8_t>(100, 0), MAIL_ERROR},
        {"sets off", MAIL_SETS_CONFIG, int_payload(0), MAIL_ERROR},
        {"set while disabled", MAIL_SET, set_payload("mail/testscalar", 3, SET_COMMIT, 8), MAIL_ERROR},
        {"sets off again", MAIL_SETS_CONFIG, int_payload(-5), MAIL_ERROR},
        {"sets back on", MAIL_SETS_CONFIG, int_payload(1), MAIL_OK},
        {"ping after", MAIL_PING, {}, MAIL_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(peer.ask(pid, c.cmd, c.payload), c.reply) << c.what;

    // The accepted commit reached the handler and rewrote the file; nothing refused did.
    EXPECT_EQ(attr_value(reg("mail/testscalar"), 3), 7u);
    EXPECT_EQ(attr_value(reg("mail/testtable.2"), 3), 0u);
    EXPECT_EQ(attr_value(reg("arx/phys.1.2"), 0), 9u);
    std::string err = a.p.err();
    EXPECT_TRUE(contains(err, "vxatestd: set op=1 obj=mail/testscalar attr=nvxTestValue value=7\n"));
    EXPECT_TRUE(contains(err, "vxatestd: set op=2 obj=mail/testscalar attr=nvxTestValue value=7\n"));
    EXPECT_FALSE(contains(err, "value=8\n"));

    // Mail with no answer: too short for a header, too big for the agent, a bare OK. The
    // agent stays registered: the next ping is answered, and nothing else is.
    std::vector<uint8_t> tiny(8, 0);
    memcpy(tiny.data(), &pid, 4);
    peer.send_raw(tiny);
    std::vector<uint8_t> huge(3000, 0);
    mail_hdr h{pid, peer.qid, my_pid, 77, MAIL_PING};
    memcpy(huge.data(), &h, sizeof h);
    peer.send_raw(huge);
    peer.send(pid, MAIL_OK);
    peer.send(pid, MAIL_DEBUG);
    EXPECT_EQ(peer.ask(pid, MAIL_PING), MAIL_OK);
    EXPECT_FALSE(peer.recv(PEER_MAIN_MBOX, 100ms)) << "the agent registered again";
    EXPECT_TRUE(a.logged("shorter than its header"));
}

TEST_F(AgentSystem, DropsAndRegistersAgain) {
    FakePeer peer;
    Agent a({"-p", "600", "-r", "drop"});
    int32_t pid = peer.accept();
    ASSERT_EQ(pid, a.p.pid);
    // Each of these drops the registration; the back-off starts again from nothing, so the
    // agent asks to register on its very next pass.
    for (int32_t cmd : {12, MAIL_PEER_STOP, MAIL_RECONNECT}) {
        peer.send(pid, cmd);
        ASSERT_EQ(peer.accept(), pid) << "command " << cmd;
        EXPECT_EQ(peer.ask(pid, MAIL_PING), MAIL_OK) << "command " << cmd;
    }
    EXPECT_TRUE(contains(a.p.err(), "Unknown mail command: 12  (PEER3006)"));
}

TEST_F(AgentSystem, BackoffCountsOnePassPerWakeUp) {
    // A queue that nobody answers: each registration wait lasts until the next signal. Every
    // early-poll request then makes one pass with one poll (the period of 300 s never fires
    // here and caps the skipped passes at 3), so the polls seen when each MAIL_CONNECT arrives
    // show the gaps: 1, 3, 4, 4 passes.
    FakePeer peer;
    Agent a({"-p", "300", "-r", "backoff"});
    std::vector<int> polls_at_connect;
    auto polls = [&] { return count_of(a.p.err(), "vxatestd: poll "); };
    // Each wake-up ends in one of two waits: after a poll, or in a registration wait.
    int polled = 0;
    while (polls_at_connect.size() < 5) {
        bool connect = false;
        ASSERT_TRUE(wait_for(
            [&] {
                if (peer.recv(PEER_MAIN_MBOX, 0ms)) return connect = true;
                return polls() > polled;
            },
            10s))
            << a.p.err();
        if (connect) polls_at_connect.push_back(polls());
        else ++polled;
        a.poke();
    }
    EXPECT_EQ(polls_at_connect, (std::vector<int>{0, 1, 4, 8, 12})) << a.p.err();
}

TEST_F(AgentSystem, RegistrationWaitTakesOnlyItsAnswer) {
    FakePeer peer;
    Agent a({"-p", "600", "-r", "regwait"});
    auto m = peer.recv_cmd(MAIL_CONNECT);
    ASSERT_TRUE(m);
    mail_hdr h = FakePeer::hdr(*m);
    // Other mail during the wait is dropped unread; an answer other than MAIL_OK fails.
    peer.send(h.from_mbox, MAIL_PING);
    peer.send(h.from_mbox, MAIL_ERROR, {}, h.seq);
    EXPECT_FALSE(peer.recv(my_pid, 200ms)) << "mail taken during the wait was answered";
    // The pass right after is skipped by the back-off; the next one asks again.
    EXPECT_FALSE(peer.recv(PEER_MAIN_MBOX, 0ms));
    a.poke();
    ASSERT_EQ(peer.accept(), a.p.pid);
    EXPECT_EQ(peer.ask(a.p.pid, MAIL_PING), MAIL_OK);
}

TEST_F(AgentSystem, StopRemovesObjectsAndDisconnects) {
    // Idle in its mail wait, and busy in a set handler that would sleep for minutes: the stop
    // waits for the work in hand, then runs the exit path once.
    for (bool busy : {false, true}) {
        FakePeer peer;
        Agent a({"-p", "600", "-r", "stop", "-S", "300", "-o", "stopx/obj.1=v:u32:ro:1"});
        ASSERT_EQ(peer.accept(), a.p.pid);
        // Answered only once the agent has taken the accept: a stop before that ends the
        // registration wait, and an agent that holds no queue has nobody to say goodbye to.
        ASSERT_EQ(peer.ask(a.p.pid, MAIL_PING), MAIL_OK);
        ASSERT_TRUE(exists(reg("stop/testscalar")));
        ASSERT_TRUE(exists(reg("stopx/obj.1")));
        int32_t set_seq = 0;
        if (busy) {
            set_seq = peer.send(a.p.pid, MAIL_SET, set_payload("stop/testscalar", 3, SET_CHECK, 1));
            ASSERT_TRUE(a.logged("set op=1 obj=stop/testscalar"));
        }
        EXPECT_EQ(stop(a.p, SIGTERM, 20s), 0) << "busy " << busy;
        if (busy) {
            auto r = peer.recv(my_pid);
            ASSERT_TRUE(r);
            EXPECT_EQ(FakePeer::hdr(*r).seq, set_seq);
        }
        auto m = peer.recv_cmd(MAIL_DISCONNECT);
        ASSERT_TRUE(m);
        EXPECT_EQ(FakePeer::hdr(*m).from_mbox, a.p.pid);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->data() + MAIL_HDR_SIZE)), "vxatestd");
        EXPECT_EQ(m->size(), 21u + strlen("vxatestd"));
        EXPECT_FALSE(peer.recv_cmd(MAIL_DISCONNECT, 100ms)) << "a second disconnect";
        EXPECT_FALSE(exists(reg("stop")));
        EXPECT_FALSE(exists(reg("stopx")));
        EXPECT_TRUE(exists(REGISTRY_ROOT));
    }
}

TEST_F(AgentSystem, DirectoryCleanUpLeavesOthersStorageBoxes) {
    // With and without an object of another program in the shared stsys directory.
    for (bool foreign : {true, false}) {
        int agent_dir = publish_open_dir("arxt");
        int stsys_dir = publish_open_dir("stsys");
        for (const char* rel : {"arxt/ctlr.1", "arxt/phys.1.2", "stsys/ss.1.0", "stsys/ss.2.0"}) {
            reg_obj* o = create_obj(&obj_Q, next_obj_id(), reg(rel).c_str(), 1, 0, 0);
            ASSERT_NE(o, nullptr) << rel;
            ASSERT_EQ(log_data(o), 0) << rel;
        }
        // A trap object file of the agent's own that is on no list goes with its directory.
        write_file(reg("arxt/trap3001.1"), "x");
        if (foreign) write_file(reg("stsys/box.9"), "x");
        EXPECT_EQ(cleanup_registry_dirs(agent_dir, stsys_dir), 0);
        EXPECT_EQ(obj_Q, nullptr);
        EXPECT_FALSE(exists(reg("arxt")));
        EXPECT_FALSE(exists(reg("stsys/ss.1.0")));
        EXPECT_FALSE(exists(reg("stsys/ss.2.0")));
        EXPECT_EQ(exists(reg("stsys")), foreign);
        if (foreign) unlink(reg("stsys/box.9").c_str());
    }
}

struct TrapSeen {
    int32_t seq, id, n;
    std::string name, text;
    std::vector<int32_t> indexes;
};

TrapSeen trap_of(const std::vector<uint8_t>& m) {
    TrapSeen t{};
    mail_item item{};
    memcpy(&item, m.data() + MAIL_HDR_SIZE, sizeof item);
    t.seq = FakePeer::hdr(m).seq;
    t.id = item.op;
    t.n = item.attr;
    t.name = item.name;
    const uint8_t* p = m.data() + MAIL_HDR_SIZE + MAIL_ITEM_HEAD;
    for (int i = 0; i < t.n; ++i) {
        int32_t v;
        memcpy(&v, p + 4 * i, 4);
        t.indexes.push_back(v);
    }
    t.text = reinterpret_cast<const char*>(p + 4 * t.n);
    EXPECT_EQ(item.msg_len, static_cast<int32_t>(m.size()));
    return t;
}

TEST_F(AgentSystem, TrapsWhileAloneAreMailedAndSentAfterRegistration) {
    const std::string trig = "/tmp/trig.alone";
    Agent a({"-p", "1", "-r", "alone", "-T", trig});
    ASSERT_TRUE(a.ready("alone"));
    // The second trap is too long for any queue: it is only mailed (a line that long the mail
    // transport itself refuses), and it holds back no other.
    write_trigger(trig,
                  "trap 4001 alone/testtable.2 0,3 first trap\n"
                  "trap 4090 - - " +
                      std::string(9000, 'x') +
                      "\n"
                      "trap 4002 - - second trap\n"
                      "trap 4003 alone/testscalar - third trap\n");
    a.poke();
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(ROOT_MAIL), "Trap-ID=400") == 3; }, 30s))
        << read_file(ROOT_MAIL);
    EXPECT_TRUE(a.logged("Trap 4090 of 9287 bytes is longer than the peer manager takes, mailed only")) << a.p.err();
    std::string mail = read_file(ROOT_MAIL);
    EXPECT_TRUE(contains(mail, "Subject: NORVEX Agent Trap Alert"));
    EXPECT_TRUE(contains(mail, "Trap-ID=4001\n\nfirst trap\n"));
    EXPECT_LT(mail.find("Trap-ID=4001"), mail.find("Trap-ID=4002"));
    EXPECT_LT(mail.find("Trap-ID=4002"), mail.find("Trap-ID=4003"));

    // A peer manager appears; the back-off brings the agent to it within a few passes.
    FakePeer peer;
    ASSERT_EQ(peer.accept(30s), a.p.pid);
    std::vector<TrapSeen> seen;
    for (int i = 0; i < 3; ++i) {
        auto m = peer.recv_cmd(MAIL_TRAP);
        ASSERT_TRUE(m) << "trap " << i;
        seen.push_back(trap_of(*m));
    }
    EXPECT_EQ(seen[0].id, 4001);
    EXPECT_EQ(seen[0].name, "alone/testtable.2");
    EXPECT_EQ(seen[0].indexes, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(seen[0].text, "Trap-ID=4001\n\nfirst trap");
    EXPECT_EQ(seen[1].id, 4002);
    EXPECT_EQ(seen[1].name, "NOOBJNEEDED");
    EXPECT_EQ(seen[1].n, 0);
    EXPECT_EQ(seen[2].id, 4003);
    EXPECT_EQ(seen[2].name, "alone/testscalar");
    EXPECT_LT(seen[0].seq, seen[1].seq);
    EXPECT_LT(seen[1].seq, seen[2].seq);

    // Registered now: a trap goes straight to the peer manager and is not mailed.
    write_trigger(trig, "trap 4004 - - fourth trap\n");
    a.poke();
    auto m = peer.recv_cmd(MAIL_TRAP);
    ASSERT_TRUE(m);
    EXPECT_EQ(trap_of(*m).id, 4004);
    EXPECT_EQ(count_of(read_file(ROOT_MAIL), "Trap-ID=400"), 3);
}

TEST_F(AgentSystem, TrapThatCannotBeSentIsMailedAndKept) {
    const std::string trig = "/tmp/trig.lost";
    auto peer = std::make_unique<FakePeer>();
    // -S holds the agent in its set handler while the queue goes away under it.
    Agent a({"-p", "600", "-r", "lost", "-S", "2", "-T", trig});
    int32_t pid = peer->accept();
    ASSERT_EQ(pid, a.p.pid);
    write_trigger(trig, "trap 4101 lost/testscalar 3 queue gone\n");
    peer->send(pid, MAIL_SET, set_payload("lost/testscalar", 3, SET_CHECK, 1));
    ASSERT_TRUE(a.logged("set op=1 obj=lost/testscalar"));
    a.poke();
    peer->remove();
    ASSERT_TRUE(wait_for([&] { return contains(read_file(ROOT_MAIL), "Trap-ID=4101\n\nqueue gone"); }, 30s))
        << a.p.err();
    EXPECT_TRUE(contains(a.p.err(), "Trap 4101 could not be sent, registration dropped"));

    peer = std::make_unique<FakePeer>();
    a.poke();
    ASSERT_EQ(peer->accept(), pid);
    auto m = peer->recv_cmd(MAIL_TRAP);
    ASSERT_TRUE(m);
    TrapSeen t = trap_of(*m);
    EXPECT_EQ(t.id, 4101);
    EXPECT_EQ(t.indexes, (std::vector<int32_t>{3}));
}

TEST_F(AgentSystem, DisabledTrapsSendNothing) {
    // Disabled on the command line, while alone: no mail.
    const std::string trig1 = "/tmp/trig.off1", trig2 = "/tmp/trig.off2";
    Agent off({"-p", "600", "-r", "trapoff", "-t", "NOT_OK", "-T", trig1});
    ASSERT_TRUE(off.ready("trapoff"));
    write_trigger(trig1, "trap 4201 - - not to be sent\n");
    off.poke();
    ASSERT_TRUE(off.logged("vxatestd: poll 1\n"));

    // Disabled by the peer manager while registered: no MAIL_TRAP.
    FakePeer peer;
    Agent on({"-p", "600", "-r", "trapon", "-T", trig2});
    int32_t pid = peer.accept();
    ASSERT_EQ(pid, on.p.pid);
    EXPECT_EQ(peer.ask(pid, MAIL_TRAPS_CONFIG, int_payload(0)), MAIL_ERROR);
    write_trigger(trig2, "trap 4202 - - not to be sent\n");
    on.poke();
    ASSERT_TRUE(on.logged("vxatestd: poll 1\n"));
    EXPECT_FALSE(peer.recv(PEER_MAIN_MBOX, 200ms));

    // A trap mailed after both shows the mail path works and that theirs never came.
    const std::string trig3 = "/tmp/trig.ctl";
    peer.remove();
    Agent ctl({"-p", "600", "-r", "trapctl", "-T", trig3});
    ASSERT_TRUE(ctl.ready("trapctl"));
    write_trigger(trig3, "trap 4299 - - control\n");
    ctl.poke();
    ASSERT_TRUE(wait_for([&] { return contains(read_file(ROOT_MAIL), "Trap-ID=4299"); }, 30s));
    EXPECT_FALSE(contains(read_file(ROOT_MAIL), "Trap-ID=420"));
}

// End to end with the real peer manager: registration, the peer's stop, polling on alone,
// traps kept meanwhile, and registration with the next peer manager through the back-off.
TEST_F(AgentSystem, RegistersAgainWithANewPeerManager) {
    std::string peer_bin = program("peer/vxastorpeerd");
    if (!exists(peer_bin)) GTEST_SKIP() << "peer manager not built";
    const std::string trig = "/tmp/trig.e2e";
    write_file("/opt/norvex/vxa.conf", "trapemail /bin/mailx -s 'peer trap' root\n");
    Proc peer1 = start({peer_bin});
    ASSERT_TRUE(wait_for([] { return nipc_open_mbox(NIPC_MBOX_NAME) >= 0; }, 10s));
    Agent a({"-p", "1", "-r", "e2e", "-T", trig});
    ASSERT_TRUE(
        wait_for([&] { return contains(peer1.err(), "Connect agent:") && contains(peer1.err(), "vxatestd"); }, 20s))
        << peer1.err();
    EXPECT_EQ(stop(peer1, SIGTERM), 1);

    // Alone: it keeps polling, and its traps go to root and wait.
    std::string polled = "vxatestd: poll ";
    int before = count_of(a.p.err(), polled);
    write_trigger(trig, "trap 4301 - - while away one\ntrap 4302 e2e/testscalar 3 while away two\n");
    ASSERT_TRUE(wait_for([&] { return contains(read_file(ROOT_MAIL), "Trap-ID=4302"); }, 30s));
    ASSERT_TRUE(wait_for([&] { return count_of(a.p.err(), polled) >= before + 2; }, 10s));

    Proc peer2 = start({peer_bin});
    ASSERT_TRUE(wait_for([&] { return contains(peer2.err(), "Connect agent:"); }, 60s)) << peer2.err();
    // Both kept traps reach the new peer manager: its trap handling logs each one, or, where
    // it mails traps out, the trapemail command below delivers them.
    auto peer_traps = [&] {
        return count_of(peer2.err(), "trap received") + count_of(read_file(ROOT_MAIL), "Subject: peer trap");
    };
    EXPECT_TRUE(wait_for([&] { return peer_traps() >= 2; }, 20s)) << peer2.err();
    EXPECT_EQ(stop(a.p, SIGTERM), 0);
    EXPECT_TRUE(wait_for([&] { return contains(peer2.err(), "Disconnect agent:"); }, 10s)) << peer2.err();
    // Its own stop is the peer manager's tests' business; here it only has to end.
    stop(peer2, SIGKILL);
}

}  // namespace
