// The road of a trap with real programs: snmpd, snmptrapd, the peer manager, the test agent and
// dma, each in this test's sandbox.
#include <gtest/gtest.h>

#include "harness.h"
#include "services.h"

using namespace vxa::test;

namespace {

TEST(TrapServices, SnmpdAnswersAndTrapdLogsOneLinePerTrap) {
    require_sandbox();
    Service snmpd = start_snmpd("rocommunity public 127.0.0.1\nsysName svc-check\n");
    ASSERT_TRUE(snmpd.ok());
    std::string out;
    EXPECT_EQ(run({"/usr/bin/snmpget", "-v1", "-c", "public", "-On", "-Oqv", "127.0.0.1", "1.3.6.1.2.1.1.5.0"}, &out), 0);
    EXPECT_TRUE(contains(out, "svc-check")) << out;

    Service trapd = start_snmptrapd();
    ASSERT_TRUE(trapd.ok());
    EXPECT_EQ(run({"/usr/bin/snmptrap", "-v1", "-c", "public", "127.0.0.1:162", "1.3.6.1.4.1.32473", "", "6", "7",
                   "", "1.3.6.1.2.1.1.5", "s", "x"}),
              0);
    ASSERT_TRUE(wait_traps(trapd, 1));
    EXPECT_TRUE(contains(trap_lines(trapd)[0], "specific=")) << trapd.log_text();
    stop_service(trapd);
    stop_service(snmpd);
}

}  // namespace
