// Reading the owners of the sockets that can send from 127.0.0.1:port out of the kernel's UDP
// tables, as /proc/net/udp and /proc/net/udp6 print them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/sockowner.h"

namespace {

// Both tables start with their heading in each case, even those without a socket line, so the
// heading itself must never yield an owner.
const std::string HEAD4 =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer "
    "drops\n";
const std::string HEAD6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode ref pointer drops\n";

std::string line4(const char* local, unsigned uid) {
    return std::string("  412: ") + local + " 00000000:0000 07 00000000:00000000 00:00000000 00000000 " +
           std::to_string(uid) + "        0 35521 2 0000000000000000 0\n";
}
std::string line6(const char* local, unsigned uid) {
    return std::string(" 1309: ") + local +
           " 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) +
           "        0 36001 2 0000000000000000 0\n";
}

TEST(SocketOwner, OnlySocketsThatCanSendFromLoopbackAtThePortCount) {
    // 25375 is 0x631F.
    struct Case {
        const char* what;
        std::string udp, udp6;
        // Compared in order: root's 0 comes before 65534.
        std::vector<uint32_t> owners;
    } cases[] = {
        {"root at 127.0.0.1", line4("0100007F:631F", 0), "", {0}},
        {"a user at every address", line4("00000000:631F", 1000), "", {1000}},
        {"another port", line4("0100007F:6320", 1000), "", {}},
        {"another loopback address", line4("0200007F:631F", 1000), "", {}},
        {"another address", line4("0A00000A:631F", 1000), "", {}},
        {"root and a user sharing the port", line4("0100007F:631F", 0) + line4("00000000:631F", 65534), "", {0, 65534}},
        {"IPv6 any", "", line6("00000000000000000000000000000000:631F", 1000), {1000}},
        {"IPv6 mapped loopback", "", line6("0000000000000000FFFF00000100007F:631F", 1000), {1000}},
        {"IPv6 loopback cannot send from 127.0.0.1", "", line6("00000000000000000000000001000000:631F", 1000), {}},
        {"damaged lines", "garbage\n  1: 0100007F:631F\n  2: 0100007F:ZZZZ 0 0 0 0 0 5\n" + line4("0100007F:631F", 7),
         "", {7}},
        {"no uid", "  1: 0100007F:631F 00000000:0000 07 00000000:00000000 00:00000000 00000000 x\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loopback_udp_owners(HEAD4 + c.udp, HEAD6 + c.udp6, 25375), c.owners);
    }
}

}  // namespace
