// The peer's port taken by someone else: the bind failure is logged with the port as the socket
// address holds it, and the groups are registered all the same. Runs in a sandbox (fixed ports).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peer/groups.h"
#include "peer/subagent.h"
#include "protocol/datagram.h"
#include "tests/fixtures/registry/loopback.h"
#include "tests/harness/harness.h"
#include "tests/support/stderr_capture.h"

using vxa::test::StderrCapture;

TEST(MibBind, PortTakenIsLoggedAndGroupsStillRegister) {
    vxa::test::require_sandbox();
    int master = vxa::fixture::udp_socket(SUBAGENT_DEFAULT_BASE, 15);
    int squatter = vxa::fixture::udp_socket(SUBAGENT_DEFAULT_BASE + 3, 15);
    ASSERT_GE(master, 0);
    ASSERT_GE(squatter, 0);
    StderrCapture log;
    subagent_register_nowait("Rividir_Odad", storage_group_list, RequestReceived);
    for (const int* g = storage_group_list; *g; ++g) {
        subagent_reg_msg m{};
        ASSERT_EQ(recv(master, &m, sizeof(m), 0), SUBAGENT_MSG_SIZE);
        EXPECT_EQ(m.kind, SUBAGENT_KIND_REGISTER);
        EXPECT_EQ(m.group, *g);
        EXPECT_EQ(m.port, 25378);
    }
    // 25378 in network byte order, read as a number.
    EXPECT_TRUE(vxa::test::contains(log.text(), "bind() failed!, errno = 98, sin_port=8803")) << log.text();
    close(squatter);
    close(master);
}
