#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/shellcmd.h"
#include "harness.h"

using namespace vxa::test;

TEST(SendMail, ReachesRootsMailboxThroughMailxAndDma) {
    require_sandbox();
    ASSERT_EQ(send_mail(ROOT_TRAP_MAIL_CMD, "Trap-ID=3008\n\nlogical drive 2 failed\n"), 0);
    // Every program of the system ignores SIGCHLD; mail must still go out.
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ign, &old);
    // Quotes of both kinds in the user's command survive: one shell reads it.
    ASSERT_EQ(send_mail("/bin/mailx -s 'Board \"B\" alert' root", "second body\n"), 0);
    sigaction(SIGCHLD, &old, nullptr);
    auto mailbox = [] { return read_file("/var/mail/root"); };
    ASSERT_TRUE(wait_for([&] { return contains(mailbox(), "second body"); }, 30s)) << mailbox();
    const std::string box = mailbox();
    EXPECT_TRUE(contains(box, "Subject: NORVEX Agent Trap Alert"));
    EXPECT_TRUE(contains(box, "Trap-ID=3008\n\nlogical drive 2 failed"));
    EXPECT_TRUE(contains(box, "Subject: Board \"B\" alert"));
    for (auto& e : std::filesystem::directory_iterator("/tmp"))
        EXPECT_NE(e.path().filename().string().rfind("mail.", 0), 0u) << e.path();  // no mail file left
}

TEST(SendMail, EmptyTextStillRunsTheCommand) {
    require_sandbox();
    ASSERT_EQ(send_mail("cat > /tmp/mail-copy", ""), 0);
    struct stat st {};
    ASSERT_EQ(stat("/tmp/mail-copy", &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// A shell that cannot be run: the child's failure lines come back through the pipe, and the
// caller still gets 0 once the child has ended.
TEST(ShellCommand, FailedExecIsReportedThroughThePipe) {
    require_sandbox();
    ASSERT_EQ(mount("/dev/null", "/bin/sh", nullptr, MS_BIND, nullptr), 0);
    char buf[512] = "";
    int len = sizeof buf;
    int r = process_linux_cmd("echo hi", buf, &len);
    umount("/bin/sh");
    EXPECT_EQ(r, 0);
    const std::string out(buf);
    EXPECT_TRUE(contains(out, "process_linux_cmd: child's execv failed! command=echo hi\n")) << out;
    EXPECT_TRUE(contains(out, "execl failed: Permission denied\n")) << out;
}
