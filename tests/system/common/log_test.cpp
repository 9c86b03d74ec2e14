#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/log.h"
#include "harness.h"

using namespace vxa::test;

// The sandbox has its own host name, so the prefix's cut at the first '.' can be seen.
TEST(LogPrefix, HostNameUpToItsFirstDot) {
    require_sandbox();
    struct utsname saved {};
    ASSERT_EQ(uname(&saved), 0);
    const std::pair<std::string, std::string> cases[] = {{"node1.example.com", "node1"}, {"plainhost", "plainhost"}};
    for (const auto& [host, part] : cases) {
        ASSERT_EQ(sethostname(host.c_str(), host.size()), 0);
        ASSERT_EQ(agentlog_init("/usr/sbin/prog"), 0);
        EXPECT_EQ(log_prefix(), part + " prog[" + std::to_string(getpid()) + "]: ") << host;
    }
    sethostname(saved.nodename, strlen(saved.nodename));
}
