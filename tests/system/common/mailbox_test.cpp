/*
 * Tests the nipc mailbox functions on a real System V message queue inside the sandbox. The
 * fixture makes a fresh queue for each test and sets my_pid and peer_mbox, the globals that
 * send_cmd puts in its headers, so both must be right before anything is sent. Receives pick mail
 * by type: the daemon's main type, or a process id for a reply. Where blocking or a second party
 * matters, a forked child takes the other side and returns a distinct exit code for the step that
 * failed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "common/nipc.h"
#include "harness.h"

using namespace vxa::test;

namespace {

struct Mail {
    mail_hdr h;
    char payload[MAIL_MAX - MAIL_HDR_SIZE];
};

// Returns what nipc_send returns, on success the bytes sent. Empty text sends the bare 20-byte
// header; other text goes with its NUL, so "again" gives 20 + 5 + 1 = 26. A seq of 0 draws a fresh
// number, and a reply passes the request's own. The text and its NUL must fit in payload, as
// nothing here checks the length.
int send_cmd(int32_t to, int32_t cmd, const std::string& text = "", int32_t seq = 0) {
    Mail m{};
    m.h = {to, peer_mbox, my_pid, seq ? seq : nipc_next_seq(), cmd};
    memcpy(m.payload, text.c_str(), text.size() + 1);
    int payload = text.empty() ? 0 : static_cast<int>(text.size()) + 1;
    return nipc_send(peer_mbox, &m, MAIL_HDR_SIZE + payload);
}

// The state letter is the field after the command name, which stands in parentheses and may itself
// hold spaces or ')'. Searching for the last ')' therefore finds the true end: in "12 (a) b) S 1"
// the result is S. A process that is gone or a short line gives '?'.
char state_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

volatile sig_atomic_t alarms = 0;
void on_alarm(int) { alarms = alarms + 1; }

class Mailbox : public ::testing::Test {
protected:
    void SetUp() override {
        require_sandbox();
        my_pid = getpid();
        peer_mbox = nipc_create_mbox(NIPC_MBOX_NAME, 0);
        ASSERT_GE(peer_mbox, 0);
    }
    void TearDown() override {
        // A System V queue outlives its process, so it must be deleted here. A test that replaces
        // the queue has to leave the new id in peer_mbox.
        nipc_delete_mbox(peer_mbox);
        peer_mbox = -1;
    }
};

}  // namespace

TEST_F(Mailbox, MailPassesBetweenTwoProcessesByType) {
    const int32_t queue = peer_mbox;
    pid_t agent = spawn([&] {
        // The fork copied the parent's my_pid. Without this line the mail would name the parent as
        // sender, and the reply would never arrive under the type the child waits for.
        my_pid = getpid();
        peer_mbox = nipc_open_mbox(NIPC_MBOX_NAME);
        if (peer_mbox != queue) return 10;
        int seq = nipc_next_seq();
        if (send_cmd(PEER_MAIN_MBOX, MAIL_CONNECT, "vxaarrayd", seq) != 30) return 11;
        Mail reply{};
        int n = nipc_recv(my_pid, &reply, sizeof reply, 0);
        if (n != MAIL_HDR_SIZE || reply.h.cmd != MAIL_OK || reply.h.seq != seq) return 12;
        return 0;
    });

    Mail m{};
    int n = nipc_recv(PEER_MAIN_MBOX, &m, sizeof m, 0);
    ASSERT_EQ(n, 30);  // 20 + the name and its NUL
    EXPECT_EQ(m.h.mtype, PEER_MAIN_MBOX);
    EXPECT_EQ(m.h.qid, peer_mbox);
    EXPECT_EQ(m.h.from_mbox, agent);
    EXPECT_EQ(m.h.cmd, MAIL_CONNECT);
    EXPECT_STREQ(m.payload, "vxaarrayd");
    // The sender's pid is the reply's type, and the echoed seq lets the child match it to its
    // request. The child blocks until this arrives, so it has to come before reap.
    ASSERT_EQ(send_cmd(m.h.from_mbox, MAIL_OK, "", m.h.seq), MAIL_HDR_SIZE);
    EXPECT_EQ(reap(agent), 0);

    // Each receive takes its own type only.
    const int32_t other = 777777;
    // The ping is queued first, so the receive of the main type below has to pass over an older
    // message and leave it in place.
    ASSERT_GT(send_cmd(other, MAIL_PING), 0);
    ASSERT_GT(send_cmd(PEER_MAIN_MBOX, MAIL_DEBUG), 0);
    if (peer_mbox > 1) {
        EXPECT_EQ(nipc_recv(peer_mbox, &m, sizeof m, 1), 0);  // the queue id is no alias of 1
    }
    ASSERT_GT(nipc_recv(PEER_MAIN_MBOX, &m, sizeof m, 1), 0);
    EXPECT_EQ(m.h.cmd, MAIL_DEBUG);
    EXPECT_EQ(nipc_recv(PEER_MAIN_MBOX, &m, sizeof m, 1), 0);
    ASSERT_GT(nipc_recv(other, &m, sizeof m, 1), 0);
    EXPECT_EQ(m.h.cmd, MAIL_PING);
    EXPECT_EQ(nipc_recv(0, &m, sizeof m, 1), -1);  // no "any type" receive
}

TEST_F(Mailbox, NoWaitAndAlarmGiveZero) {
    Mail m{};
    EXPECT_EQ(nipc_recv(PEER_MAIN_MBOX, &m, sizeof m, 1), 0);

    struct sigaction sa {}, old {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: the receive must come back
    sigaction(SIGALRM, &sa, &old);
    alarms = 0;
    // A zero interval makes the timer fire once, after 100000 microseconds (0.1 s), which is why
    // exactly one alarm is expected.
    itimerval t{{0, 0}, {0, 100000}};
    setitimer(ITIMER_REAL, &t, nullptr);
    EXPECT_EQ(nipc_recv(PEER_MAIN_MBOX, &m, sizeof m, 0), 0);
    EXPECT_EQ(alarms, 1);
    sigaction(SIGALRM, &old, nullptr);
}

TEST_F(Mailbox, FullQueueBlocksTheSenderAndGivesTheAlarmBack) {
    msqid_ds ds{};
    ASSERT_EQ(msgctl(peer_mbox, IPC_STAT, &ds), 0);
    // The limit counts text bytes, so 256 leaves room for 16 fillers of 16 bytes. The IPC_STAT
    // before it keeps owner and mode unchanged when IPC_SET writes the structure back.
    ds.msg_qbytes = 256;
    ASSERT_EQ(msgctl(peer_mbox, IPC_SET, &ds), 0);
    struct {
        long type;
        char text[16];
    } filler{PEER_MAIN_MBOX, {}};
    int filled = 0;
    while (msgsnd(peer_mbox, &filler, sizeof filler.text, IPC_NOWAIT) == 0) ++filled;
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_GT(filled, 0);

    pid_t sender = spawn([] {
        struct sigaction sa {};
        sa.sa_handler = on_alarm;
        sigaction(SIGALRM, &sa, nullptr);
        alarms = 0;
        // This is the caller's own alarm, pending across a send that blocks. Afterwards it must
        // still have 90 to 100 s to run, and its handler must not have been called.
        alarm(100);
        if (send_cmd(5, MAIL_DEBUG, std::string(35, 'x')) != 56) return 20;
        unsigned left = alarm(0);
        if (left < 90 || left > 100 || alarms != 0) return 21;
        // With no alarm set, none is set afterwards.
        if (send_cmd(5, MAIL_DEBUG, "again") != 26 || alarm(0) != 0) return 22;
        return 0;
    });
    // The queue may be drained only once the sender sleeps; otherwise the send could find room at
    // once and the blocking path would go untested.
    ASSERT_TRUE(wait_for([&] { return state_of(sender) == 'S'; }, 10s));
    ASSERT_EQ(waitpid(sender, nullptr, WNOHANG), 0);  // still blocked in the send
    ASSERT_EQ(msgctl(peer_mbox, IPC_STAT, &ds), 0);
    // A message that had slipped in would make the count filled + 1.
    EXPECT_EQ(ds.msg_qnum, static_cast<msgqnum_t>(filled));

    // Takes the fillers' type only, so the sender's mail of type 5, which may arrive while this
    // loop runs, stays for the receives below.
    while (msgrcv(peer_mbox, &filler, sizeof filler.text, PEER_MAIN_MBOX, IPC_NOWAIT) >= 0) {
    }
    EXPECT_EQ(reap(sender), 0);
    Mail m{};
    EXPECT_EQ(nipc_recv(5, &m, sizeof m, 1), 56);
    EXPECT_EQ(nipc_recv(5, &m, sizeof m, 1), 26);
}

// Without MSG_NOERROR, msgrcv leaves a message that is too long on the queue, and each later
// receive of that type would fail on it again. The test demands that the failing receive also
// removes it.
TEST_F(Mailbox, OversizedMessageIsTakenOffOnce) {
    constexpr int room = 64;
    struct Case {
        int length;
        int result;  // of the receive into room bytes
    };
    // 64 bytes just fit, 65 are one too many, and 5000 are far beyond the room. Lengths include
    // the header.
    const Case cases[] = {{room, room}, {room + 1, -1}, {5000, -1}};
    for (const auto& c : cases) {
        std::vector<char> msg(static_cast<size_t>(c.length), 'b');
        auto* h = reinterpret_cast<mail_hdr*>(msg.data());
        *h = {PEER_MAIN_MBOX, peer_mbox, my_pid, 1, MAIL_DUMP_OBJ};
        ASSERT_EQ(nipc_send(peer_mbox, msg.data(), c.length), c.length);
        ASSERT_GT(send_cmd(PEER_MAIN_MBOX, MAIL_DEBUG), 0);

        Mail m{};
        errno = 0;
        EXPECT_EQ(nipc_recv(PEER_MAIN_MBOX, &m, room, 0), c.result) << c.length;
        if (c.result < 0) {
            EXPECT_EQ(errno, E2BIG) << c.length;
        }
        // The next message is still there, whole: the mailbox flows again.
        ASSERT_EQ(nipc_recv(PEER_MAIN_MBOX, &m, room, 1), MAIL_HDR_SIZE) << c.length;
        EXPECT_EQ(m.h.cmd, MAIL_DEBUG);
        EXPECT_EQ(nipc_recv(PEER_MAIN_MBOX, &m, room, 1), 0);
    }
}

TEST_F(Mailbox, CreationReplacesAStaleQueue) {
    const int old = peer_mbox;
    ASSERT_GT(send_cmd(PEER_MAIN_MBOX, MAIL_DEBUG), 0);
    peer_mbox = nipc_create_mbox(NIPC_MBOX_NAME, 0);
    ASSERT_GE(peer_mbox, 0);
    msqid_ds ds{};
    // The old id must be dead, not merely unused: a process still holding it gets an error.
    EXPECT_NE(msgctl(old, IPC_STAT, &ds), 0);
    ASSERT_EQ(msgctl(peer_mbox, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    Mail m{};
    EXPECT_EQ(nipc_recv(PEER_MAIN_MBOX, &m, sizeof m, 1), 0);  // the old mail went with it
}

TEST_F(Mailbox, OpenAcceptsOnlyRootsPrivateQueue) {
    EXPECT_EQ(nipc_open_mbox(NIPC_MBOX_NAME), peer_mbox);
    msqid_ds ds{};
    ASSERT_EQ(msgctl(peer_mbox, IPC_STAT, &ds), 0);
    struct Case {
        uid_t uid;
        unsigned short mode;
        bool accepted;
    };
    // The accepted case stands last so that the queue ends as root's with mode 0600. The test
    // remains the queue's creator, so IPC_SET still works after uid 1 has become the owner.
    const Case cases[] = {{0, 0644, false}, {0, 0666, false}, {1, 0600, false}, {0, 0600, true}};
    for (const auto& c : cases) {
        ds.msg_perm.uid = c.uid;
        ds.msg_perm.mode = c.mode;
        ASSERT_EQ(msgctl(peer_mbox, IPC_SET, &ds), 0);
        EXPECT_EQ(nipc_open_mbox(NIPC_MBOX_NAME) >= 0, c.accepted) << c.uid << " " << c.mode;
    }
    nipc_delete_mbox(peer_mbox);
    EXPECT_EQ(nipc_open_mbox(NIPC_MBOX_NAME), -1);
    // Gives TearDown a live queue to delete.
    peer_mbox = nipc_create_mbox(NIPC_MBOX_NAME, 0);
}
