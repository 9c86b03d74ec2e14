// vxastorpeerd as a whole: the queue it makes, registrations, dumps, every way it stops, and
// the bad mail it must survive. The test plays the agents through the mailbox layer.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mailitem.h"
#include "common/mibvalue.h"
#include "common/obj.h"
#include "common/owners.h"
#include "common/registry.h"
#include "foreign_socket.h"
#include "peer_fixture.h"
#include "protocol/datagram.h"
#include "protocol/sockowner.h"
#include "vxa_config.h"
#include "tests/support/obj_fixture.h"

namespace {

using namespace vxa::test;
using namespace peer_test;

// Reads the effective capability mask of this process, the hex number after "CapEff:", and tests
// one bit. stoull skips the tab behind the label, which is seven characters long. CAP_SYS_RESOURCE
// is bit 24, so a mask of 0000000001000000 gives 1. A status text without the label counts as not
// having the capability.
bool has_sys_resource() {
    const std::string status = read_file("/proc/self/status");
    const size_t at = status.find("CapEff:");
    if (at == std::string::npos) return false;
    return (std::stoull(status.substr(at + 7), nullptr, 16) >> CAP_SYS_RESOURCE) & 1;
}

TEST_F(PeerTest, CreatesItsQueuePrivateWithARaisedByteLimit) {
    // Flags of 0 only look the queue up and never create it, so a valid id here proves that the
    // queue already exists under this key.
    int q = msgget(queue_key(), 0);
    ASSERT_EQ(q, peer_mbox);
    struct msqid_ds ds {};
    ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.uid, 0u);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    // Raising the limit above the system's needs CAP_SYS_RESOURCE; without it the peer says so
    // and runs with the system's limit.
    const unsigned long system_limit = std::stoul(read_file("/proc/sys/kernel/msgmnb"));
    // errno 1 in the other branch is EPERM, the kernel's refusal to raise msg_qbytes above msgmnb
    // without the capability.
    if (has_sys_resource()) EXPECT_EQ(ds.msg_qbytes, system_limit + MAIL_MAX);
    else EXPECT_TRUE(contains(peer.err(), "msgctl IPC_SET failed, errno = 1\n")) << peer.err();
    // The start-up lines come in the order of its steps.
    const std::string err = peer.err();
    const size_t created = err.find("vxastorpeerd: peer_mbox " + std::to_string(q) + " created successfully.\n");
    const size_t signals = err.find("vxastorpeerd: set_signals successful.\n");
    // These two checks must come before the order is compared: npos is the largest size_t, so a
    // missing signals line would otherwise pass as coming after the created line.
    ASSERT_NE(created, std::string::npos) << err;
    ASSERT_NE(signals, std::string::npos) << err;
    EXPECT_LT(created, signals);
    EXPECT_LT(signals, err.find(STARTED + "\n"));
}

// Five registrations leave three entries: agentA at 50002, agentB at 50003 and the long name at
// 50005. The two disconnects that follow may remove only agentB, so 50002 and 50005 are left for
// the stop.
TEST_F(PeerTest, KeepsOneEntryPerAgentNameAndForgetsDisconnectedAgents) {
    const std::string long_name(300, 'n');
    expect_connected("agentA", 50001, 7);
    expect_connected("agentA", 50002, 8);  // replaces the first mailbox
    expect_connected("agentB", 50003, 9);
    expect_connected(long_name, 50004, 10);
    expect_connected(long_name, 50005, 11);  // the same name once cut to 255 characters
    // Both connects of agentA are logged, the replacing one too, so the count is 2 although the
    // list holds one entry.
    EXPECT_EQ(count_of(peer.err(), "[vxastorpeer] Connect agent:     " + padded("agentA") + "\n"), 2);
    EXPECT_TRUE(contains(peer.err(), "Connect agent:     " + std::string(255, 'n') + "\n"));

    // The replaced agent leaving does not take its successor's entry.
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 50001, 12, MAIL_DISCONNECT, name_payload("agentA")));
    // The peer handles mail in its own process, so the effect of a send shows only later. Each
    // step waits for its log line before the test builds on it.
    ASSERT_TRUE(wait_for(
        [&] {
            return contains(peer.err(),
                            "do_disconnect: agentA from mailbox 50001 ignored, registered from mailbox 50002\n");
        },
        10s))
        << peer.err();
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 50003, 12, MAIL_DISCONNECT, name_payload("agentB")));
    // Sent before the agentC mail to the same mailbox, so it has been taken from the queue by the
    // time agentC's refusal is logged. That gives the last check of this test, which looks for the
    // absence of the name, something to rest on.
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 50003, 13, MAIL_DISCONNECT, name_payload("nobody")));
    ASSERT_TRUE(wait_for(
        [&] { return contains(peer.err(), "[vxastorpeer] Disconnect agent:  " + padded("agentB") + "\n"); }, 10s));

    // Negative sender: refused with its code, nothing answered.
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, -5, 14, MAIL_CONNECT, name_payload("agentC")));
    ASSERT_TRUE(wait_for(
        [&] { return contains(peer.err(), "vxastorpeerd: do_connect: no available mbox: -5  (PEER4021)"); }, 10s));

    // At the stop only the mailboxes now on the list hear from the peer.
    std::vector<collector*> c;
    // c keeps the order of this list, so c[1] is 50002 and c[4] is 50005. The collectors are set
    // up before SIGTERM, and their lists are compared only after the peer has stopped.
    for (int32_t mbox : {50001, 50002, 50003, 50004, 50005}) c.push_back(&collect(mbox));
    kill(peer.pid, SIGTERM);
    wait_stopped();
    EXPECT_EQ(c[0]->cmds, std::vector<int32_t>{});
    EXPECT_EQ(c[1]->cmds, std::vector<int32_t>{MAIL_PEER_STOP});
    EXPECT_EQ(c[2]->cmds, std::vector<int32_t>{});
    EXPECT_EQ(c[3]->cmds, std::vector<int32_t>{});
    EXPECT_EQ(c[4]->cmds, std::vector<int32_t>{MAIL_PEER_STOP});
    // An unknown name was disconnected silently.
    EXPECT_FALSE(contains(peer.err(), "nobody"));
}

TEST_F(PeerTest, DumpsAnObjectByItsRegistryName) {
    // The directory has to exist before log_data writes the object's file into it.
    make_dirs((std::string(REGISTRY_ROOT) + "/test").c_str(), 1);
    malloc_ptr<reg_obj> o(make_obj(std::string(REGISTRY_ROOT) + "/test/dumpme.3", 777,
                                   {{"nvxTestValue", UNSIGNED_TYPE, ACCESS_RDWR, 1, 4, 5, nullptr},
                                    {"nvxTestName", STRING_TYPE, ACCESS_RD, 1, 16, 0, "dumped"}}));
    ASSERT_TRUE(o);
    ASSERT_EQ(log_data(o.get()), 0);

    // The mail carries the name relative to REGISTRY_ROOT. The heading expected below shows both
    // that name and the full path.
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 53001, 1, MAIL_DUMP_OBJ, name_payload("test/dumpme.3")));
    // Waits for the second attribute. The heading and the first attribute are then checked without
    // a wait, which relies on the dump printing them earlier.
    ASSERT_TRUE(wait_for([&] { return contains(peer.out(), "nvxTestName"); }, 10s)) << peer.out();
    EXPECT_TRUE(contains(peer.out(), "*** test/dumpme.3 - " + std::string(REGISTRY_ROOT) + "/test/dumpme.3"));
    EXPECT_TRUE(contains(peer.out(), "nvxTestValue"));

    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 53001, 2, MAIL_DUMP_OBJ, name_payload("test/missing")));
    ASSERT_TRUE(wait_for([&] { return contains(peer.out(), "Can't find object: test/missing\n"); }, 10s));
}

TEST_F(PeerTest, SurvivesBadMail) {
    struct bad_case {
        const char* what;
        std::vector<uint8_t> message;
        const char* log_line;
    };
    std::vector<uint8_t> short_mail = make_mail(PEER_MAIN_MBOX, 54001, 1, MAIL_CONNECT);
    short_mail.resize(12);
    std::vector<uint8_t> oversized = make_mail(PEER_MAIN_MBOX, 54001, 2, MAIL_CONNECT, std::string(5000, 'x'));
    const bad_case cases[] = {
        {"short", short_mail, "short mail of 12 bytes dropped"},
        {"oversized", oversized, "longer than 4096 bytes"},
        {"unterminated connect", make_mail(PEER_MAIN_MBOX, 54001, 3, MAIL_CONNECT, "agentX"),
         "do_connect: mail from mailbox 54001 carries no terminated agent name"},
        {"connect without a name", make_mail(PEER_MAIN_MBOX, 54001, 4, MAIL_CONNECT),
         "do_connect: mail from mailbox 54001 carries no terminated agent name"},
        {"unterminated disconnect", make_mail(PEER_MAIN_MBOX, 54001, 5, MAIL_DISCONNECT, "agentX"),
         "do_disconnect: mail carries no terminated agent name"},
        {"unterminated dump", make_mail(PEER_MAIN_MBOX, 54001, 6, MAIL_DUMP_OBJ, "test/x"),
         "MAIL_DUMP_OBJ without a terminated path"},
        {"trap without its item", make_mail(PEER_MAIN_MBOX, 54001, 7, MAIL_TRAP, "abcd"), nullptr},
        {"late reply at the main mailbox", make_mail(PEER_MAIN_MBOX, 54001, 8, MAIL_OK), nullptr},
    };
    // Each message goes out through nipc_send with exactly the bytes and length built above, so
    // the cut and the oversized mail reach the queue as they are.
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(nipc_send(peer_mbox, c.message.data(), static_cast<int>(c.message.size())), 0);
        // A null log_line means that no particular line is expected. For those cases the proof is
        // the registration after the loop, which the peer can only answer once it has got past
        // them.
        if (c.log_line) {
            EXPECT_TRUE(wait_for([&] { return contains(peer.err(), c.log_line); }, 10s)) << peer.err();
        }
    }
    // Still serving, and nothing was answered to the bad registrations.
    expect_connected("agentX", 54001, 9);
    EXPECT_TRUE(mailbox_empty(54001));
    EXPECT_TRUE(peer.running());
}

TEST_F(PeerTest, ServesTheTestAgent) {
    Proc agent = start({program("tests/tools/testagent/vxatestd"), "-p", "1"});
    ASSERT_TRUE(wait_for([&] { return contains(peer.err(), "Connect agent:     " + padded("vxatestd") + "\n"); }, 20s))
        << peer.err() << agent.err();
    // The object's file appears some time after the agent has connected. read_obj is tried until
    // it returns an object, and malloc_ptr frees the one from each try.
    ASSERT_TRUE(wait_for(
        [&] {
            malloc_ptr<reg_obj> o(read_obj((std::string(REGISTRY_ROOT) + "/test/testscalar").c_str()));
            return o != nullptr;
        },
        10s));
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 56001, 1, MAIL_DUMP_OBJ, name_payload("test/testscalar")));
    EXPECT_TRUE(wait_for([&] { return contains(peer.out(), "nvxTestValue"); }, 10s)) << peer.out();
    EXPECT_EQ(stop(agent), 0);
    EXPECT_TRUE(wait_for([&] { return contains(peer.err(), "Disconnect agent:  " + padded("vxatestd") + "\n"); }, 10s));
}

// The peer runs with umask 0, but what it starts must not create files anyone can write.
TEST_F(PeerTest, CommandsItStartsGetUmask022) {
    const std::string result = "/tmp/peer-umask.txt";
    // The trapemail command is in place before the peer is killed and started again, so the new
    // peer runs with it from the start.
    write_file("/opt/norvex/vxa.conf", "trapemail umask > " + result + "\n");
    stop(peer, SIGKILL, 5s);
    start_peer();
    // A failed ASSERT inside start_peer returns only from start_peer, so the test has to look for
    // it and leave by itself.
    if (HasFatalFailure()) return;

    const std::string text = "Trap-ID=7\n\numask check";
    mail_item item{};
    std::strcpy(item.name, TRAP_NO_OBJECT);
    item.op = 7;
    // msg_len counts the whole mail: header, item, text and five zero bytes. The text here is 22
    // bytes, so 27 bytes follow the item. The check below ties TRAP_MSG_EXTRA to this layout and
    // fails if one changes without the other.
    item.msg_len = TRAP_MSG_EXTRA + static_cast<int>(text.size());
    std::string payload(reinterpret_cast<const char*>(&item), sizeof item);
    payload += text + std::string(5, '\0');
    ASSERT_EQ(MAIL_HDR_SIZE + static_cast<int>(payload.size()), item.msg_len);
    ASSERT_TRUE(send_mail_to(PEER_MAIN_MBOX, 55001, 1, MAIL_TRAP, payload));

    // The shell creates the file before umask writes to it, so the wait is for the newline and not
    // for the file.
    ASSERT_TRUE(wait_for([&] { return contains(read_file(result), "\n"); }, 20s)) << peer.err();
    EXPECT_EQ(read_file(result), "0022\n");
    struct stat st {};
    ASSERT_EQ(stat(result.c_str(), &st), 0);
    // The redirection asks for mode 0666, and a umask of 022 leaves 0644. With the peer's own
    // umask of 0 it would be 0666.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The master agent's port is above 1024, so any user may bind it while the master agent is
// away. A GET from such a socket gets no answer; the same GET from root's socket at that port
// is answered.
TEST_F(PeerTest, AnswersOnlyRootsSocketAtTheMasterPort) {
    const uint16_t master_port = SUBAGENT_DEFAULT_BASE, peer_port = SUBAGENT_DEFAULT_BASE + 3;
    // UDP does not repeat a lost datagram, so nothing is sent until /proc/net/udp shows a socket
    // at the peer's port.
    ASSERT_TRUE(wait_for([&] { return !loopback_udp_owners(read_file("/proc/net/udp"), "", peer_port).empty(); }, 20s))
        << peer.err();
    subagent_msg get{};
    get.kind = SUBAGENT_KIND_REQUEST;
    get.req_type = SUBAGENT_REQ_GET;
    // A fallback scalar: answered with no registry at all.
    std::unique_ptr<oid, decltype(&nvx_free_oid)> request(
        nvx_make_oid_from_dot((std::string(ENTERPRISE_ROOT) + ".8.1.3.0").c_str()), &nvx_free_oid);
    ASSERT_TRUE(request);
    std::memcpy(get.oid, request->ids, sizeof(uint32_t) * request->count);
    get.oid_count = request->count;
    sockaddr_in to{}, at{};
    to.sin_family = at.sin_family = AF_INET;
    to.sin_addr.s_addr = at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(peer_port);
    at.sin_port = htons(master_port);
    // Whether a response waits on fd, after draining everything else (the peer's registrations).
    auto answered = [](int fd) {
        subagent_msg m{};
        // MSG_DONTWAIT makes recv return -1 once nothing is queued. The lambda then gives false,
        // and wait_for calls it again until the time is up.
        while (recv(fd, &m, sizeof m, MSG_DONTWAIT) > 0)
            if (m.kind == SUBAGENT_KIND_RESPONSE) return true;
        return false;
    };

    ForeignSocket other;
    ASSERT_TRUE(other.open(65534, master_port, peer_port, &get, sizeof get));
    // The refusal in the log shows that the GET was received and judged. Only after that does a
    // count of 0 responses mean refused and not merely still pending.
    EXPECT_TRUE(wait_for([&] { return contains(peer.err(), "its socket is uid 65534's, not root's"); }, 20s))
        << peer.err();
    EXPECT_EQ(other.received(SUBAGENT_KIND_RESPONSE), 0) << "1: the other user was answered; -1: the child failed";
    EXPECT_EQ(count_of(peer.err(), "not root's"), 1) << peer.err();

    unique_fd fd(socket(AF_INET, SOCK_DGRAM, 0));
    // Binding to the master port gives the datagram below the same source address as the refused
    // one, so the socket's owner is what differs between the two GETs.
    ASSERT_EQ(bind(fd.fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << strerror(errno);
    ASSERT_EQ(sendto(fd.fd, &get, sizeof get, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), (ssize_t)sizeof get);
    EXPECT_TRUE(wait_for([&] { return answered(fd.fd); }, 20s)) << peer.err();
}

}  // namespace
