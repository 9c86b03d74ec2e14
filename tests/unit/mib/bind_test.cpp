// The peer's port taken by someone else (an earlier peer still shutting down): the bind failure
// is logged with the port as the socket address holds it, and the groups are registered once
// the port is free. Runs in a sandbox (fixed ports).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "peer/groups.h"
#include "peer/subagent.h"
#include "protocol/datagram.h"
#include "tests/fixtures/registry/loopback.h"
#include "tests/harness/harness.h"
#include "tests/support/stderr_capture.h"

using vxa::test::StderrCapture;
using namespace std::chrono_literals;

TEST(MibBind, PortTakenIsLoggedAndGroupsRegisterOnceItIsFree) {
    vxa::test::require_sandbox();
    int master = vxa::fixture::udp_socket(SUBAGENT_DEFAULT_BASE, 15);
    int squatter = vxa::fixture::udp_socket(SUBAGENT_DEFAULT_BASE + 3, 15);
    ASSERT_GE(master, 0);
    ASSERT_GE(squatter, 0);
    StderrCapture log;
    std::thread registering([] { subagent_register_nowait("Rividir_Odad", storage_group_list, RequestReceived); });
    // 25378 in network byte order, read as a number.
    EXPECT_TRUE(vxa::test::wait_for(
        [&] { return vxa::test::contains(log.text(), "bind() failed!, errno = 98, sin_port=8803"); }, 10s))
        << log.text();
    close(squatter);
    for (const int* g = storage_group_list; *g; ++g) {
        subagent_reg_msg m{};
        ASSERT_EQ(recv(master, &m, sizeof(m), 0), SUBAGENT_MSG_SIZE);
        EXPECT_EQ(m.kind, SUBAGENT_KIND_REGISTER);
        EXPECT_EQ(m.group, *g);
        EXPECT_EQ(m.port, 25378);
    }
    registering.join();
    EXPECT_EQ(vxa::test::count_of(log.text(), "bind() failed!"), 1) << log.text();
    EXPECT_TRUE(vxa::test::contains(log.text(), "subagent: port 25378 bound after ")) << log.text();
    close(master);
}
