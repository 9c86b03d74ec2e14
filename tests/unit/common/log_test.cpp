/*
 * Checks the log prefix and the lines built from it. agentlog_init sets the prefix that log_printf
 * and log_format put after their timestamp, so both tests call it before anything else. Stream
 * output is collected in a Capture and matched against the prefix read back from log_prefix.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "bytes.h"
#include "common/log.h"

namespace {

std::string node_part() {
    struct utsname u {};
    uname(&u);
    std::string n = u.nodename;
    return n.substr(0, n.find('.'));
}

}  // namespace

TEST(CommonLog, PrefixFromProgramPathAndNode) {
    const std::string want = node_part() + " prog[" + std::to_string(getpid()) + "]: ";
    for (const char* path : {"/usr/sbin/prog", "prog", "./prog"}) {
        ASSERT_EQ(agentlog_init(path), 0);
        EXPECT_EQ(log_prefix(), want) << path;
    }
    std::string long_name(300, 'p');
    ASSERT_EQ(agentlog_init(long_name.c_str()), 0);
    EXPECT_EQ(strlen(log_prefix()), 103u);  // cut to fit its buffer
}

TEST(CommonLog, EachCallWritesOneStampAndPrefix) {
    agentlog_init("/usr/sbin/vxatest");
    vxa::test::Capture cap;
    int n1 = log_printf(cap.f, "first %d", 1);
    // The first call left its line open, yet this one still gets a stamp and prefix of its own.
    int n2 = log_printf(cap.f, " second\n");
    std::string out = cap.text();
    EXPECT_EQ(static_cast<size_t>(n1 + n2), out.size());
    std::string prefix = log_prefix();
    // The prefix holds the pid in square brackets, which a regex would read as a character class,
    // so they are escaped first.
    std::string quoted = std::regex_replace(prefix, std::regex(R"([\[\]])"), R"(\$&)");
    std::regex line("[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + quoted + "first 1" +
                    "[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + quoted + " second\n");
    EXPECT_TRUE(std::regex_match(out, line)) << out;

    char buf[256];
    int len = log_format(buf, sizeof buf, "x=%d\n", 5);
    EXPECT_EQ(static_cast<size_t>(len), strlen(buf));
    EXPECT_NE(std::string(buf).find(prefix + "x=5\n"), std::string::npos);
    // Eight bytes hold 7 characters and the NUL: the result is the length stored, not the length
    // wanted.
    char tiny[8];
    EXPECT_EQ(log_format(tiny, sizeof tiny, "long text"), 7);
}
