// A socket base near the top of the number range: the own port wraps instead of overflowing,
// and every datagram still goes out. Runs in a sandbox: it writes the real vxa.conf.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "peer/groups.h"
#include "peer/subagent.h"
#include "protocol/datagram.h"
#include "tests/harness/harness.h"

namespace {

std::vector<subagent_reg_msg> sent;

void keep(const void* datagram) {
    subagent_reg_msg m;
    memcpy(&m, datagram, sizeof(m));
    sent.push_back(m);
}

}  // namespace

TEST(MibBase, LargestBaseWrapsTheOwnPort) {
    vxa::test::require_sandbox();
    vxa::test::write_file(VXA_CONF_PATH, "vxaXSocketBase 2147483647\n");
    ASSERT_EQ(get_socket_base(), 2147483647);
    subagent_set_sender(keep);
    subagent_register_nowait("Rividir_Odad", storage_group_list, RequestReceived);
    ASSERT_EQ(sent.size(), 6u);
    for (const subagent_reg_msg& m : sent) {
        EXPECT_EQ(m.kind, SUBAGENT_KIND_REGISTER);
        EXPECT_EQ(m.port, INT32_MIN + 2);
    }
}
