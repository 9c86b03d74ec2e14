// The peer manager under test: started fresh for each test, with helpers that play its agents.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "harness.h"
#include "tests/support/mail.h"

namespace peer_test {

using namespace vxa::test;

const std::string STARTED = "Started Norvex Storage Agents Peer Manager";
const std::string TERMINATING = "Terminating Norvex Storage Agents Peer Manager...\n";
const std::string DONE = "[vxastorpeer] Done.\n";

// A name as the connect and disconnect lines print it: right-aligned in 15 columns.
std::string padded(const std::string& name) {
    return name.size() >= 15 ? name : std::string(15 - name.size(), ' ') + name;
}

class PeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        require_sandbox();
        agentlog_init("peer_system_test");
    }

    void SetUp() override { start_peer(); }

    void start_peer() {
        peer = start({program("peer/vxastorpeerd")});
        ASSERT_TRUE(wait_for([&] { return contains(peer.err(), STARTED) || !peer.running(); }, 20s)) << peer.err();
        ASSERT_TRUE(peer.running()) << peer.err();
        peer_mbox = nipc_open_mbox(NIPC_MBOX_NAME);
        ASSERT_GE(peer_mbox, 0);
    }

    void TearDown() override {
        stop(peer, SIGKILL, 5s);
        // Frees any collector still blocked on the queue.
        int q = msgget(queue_key(), 0);
        if (q >= 0) msgctl(q, IPC_RMID, nullptr);
        for (auto& c : collectors)
            if (c->thread.joinable()) c->thread.join();
    }

    // Registers name from mailbox and returns the answer.
    std::optional<mail> connect(const std::string& name, int32_t mbox, int32_t seq) {
        EXPECT_TRUE(send_mail_to(PEER_MAIN_MBOX, mbox, seq, MAIL_CONNECT, name_payload(name)));
        return recv_mail(mbox);
    }

    void expect_connected(const std::string& name, int32_t mbox, int32_t seq) {
        auto answer = connect(name, mbox, seq);
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->hdr.cmd, MAIL_OK);
        EXPECT_EQ(answer->hdr.mtype, mbox);
        EXPECT_EQ(answer->hdr.seq, seq);
        EXPECT_EQ(answer->hdr.from_mbox, PEER_MAIN_MBOX);
        EXPECT_EQ(answer->payload, "");
    }

    // Receives, blocking, everything sent to one mailbox until the queue is removed; the peer's
    // standard output is noted at each receipt to show the order of the shutdown.
    struct collector {
        int32_t mbox;
        std::vector<int32_t> cmds;
        std::vector<std::string> out_at;
        std::thread thread;
    };
    collector& collect(int32_t mbox) {
        collectors.push_back(std::make_unique<collector>());
        collector& c = *collectors.back();
        c.mbox = mbox;
        c.thread = std::thread([&c, out = peer.out_path] {
            uint8_t buffer[MAIL_MAX];
            for (;;) {
                int n = nipc_recv(c.mbox, buffer, MAIL_MAX, 0);
                if (n < 0) break;
                if (auto m = to_mail(buffer, n)) {
                    c.cmds.push_back(m->hdr.cmd);
                    c.out_at.push_back(read_file(out));
                }
            }
        });
        return c;
    }
    void wait_stopped() {
        ASSERT_TRUE(wait_exit(peer, 60s));
        for (auto& c : collectors) c->thread.join();
    }

    Proc peer;
    std::vector<std::unique_ptr<collector>> collectors;
};

}  // namespace peer_test
