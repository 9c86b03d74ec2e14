/*
 * Tests running a shell command with its output captured, matching text against wildcards, and
 * building a mail body. For the capture, the length argument goes in as the buffer size and comes
 * back as the number of characters stored, without the terminator.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "common/shellcmd.h"

TEST(CommonShell, CapturesTheStartOfTheOutput) {
    struct Case {
        const char* command;
        int size;
        int want_len;
        const char* want;  // the buffer afterwards
    };
    const Case cases[] = {
        {"true", 16, 0, "untouched"},
        {"printf abcdefgh", 4, 3, "abc"},
        {"printf x", 1, 0, "untouched"},  // room for the terminator only
        {"echo err >&2", 16, 4, "err\n"},
        {"head -c 200000 /dev/zero | tr '\\0' y", 8, 7, "yyyyyyy"},  // the rest is drained
        {"exit 3", 16, 0, "untouched"},
    };
    for (const auto& c : cases) {
        char buf[32];
        // The marker shows that a command with nothing to store leaves the buffer alone instead of
        // writing an empty string.
        strcpy(buf, "untouched");
        int len = c.size;
        EXPECT_EQ(process_linux_cmd(c.command, buf, &len), 0) << c.command;
        EXPECT_EQ(len, c.want_len) << c.command;
        EXPECT_STREQ(buf, c.want) << c.command;
    }
}

TEST(CommonShell, CapturesWhenTheProgramHasNoStandardOutput) {
    // With descriptors 1 and 2 closed the pipe takes their numbers; the command must still write to it.
    int saved_out = dup(1), saved_err = dup(2);
    close(1);
    close(2);
    char buf[16] = "";
    int len = sizeof buf;
    // No expectation runs until both descriptors are restored, since a failure message printed
    // while 1 is closed would be lost.
    int r = process_linux_cmd("printf err >&2", buf, &len);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(len, 3);
    EXPECT_STREQ(buf, "err");
}

TEST(CommonShell, WildcardMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        int result;
    };
    // 0 means a match and -1 none. The last row has many stars and no final b, so a matcher that
    // retried every split would take extremely long.
    const Case cases[] = {
        {"fca/stsys/ss.1.2", "*stsys*", 0},
        {"arx/ctlr.1", "*stsys*", -1},
        {"", "*", 0},
        {"", "?", -1},
        {"abc", "a?c", 0},
        {"ab", "abc", -1},
        {"abc", "ab", -1},
        {"trap16001.7", "trap*", 0},
        {"aXbYc", "a*b*c", 0},
        {"aXbY", "a*b*c", -1},
        {"abcbc", "*bc", 0},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*b", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.text, c.pattern), c.result) << c.text << " ~ " << c.pattern;
}

TEST(CommonShell, MailBody) {
    char* body = make_mail_body("Trap-ID=3008\n\ntext");
    // Stops here on null, before the string comparison. The body gains one newline at its end, and
    // the caller releases it with free.
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "Trap-ID=3008\n\ntext\n");
    free(body);
}
