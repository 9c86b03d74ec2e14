/*
 * Checks the seam through which code reaches hardware: path resolution, refused opens and
 * requests, file reads, and a device that breaks off mid-exchange. The root comes from VXA_HW_ROOT
 * and is shared by the whole process, so each change of the variable is followed by
 * hw_reset_root(), directly or through hw_root_dir::use(), before the seam is asked again. The
 * tests run in the test process itself, so a root one test sets stays until the next sets its own.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "hw/hwdev.h"
#include "hw/wire.h"

#include "hwroot.h"

namespace {

TEST(Seam, PathsResolveUnderTheRoot)
{
    struct Case {
        const char* root;
        const char* path;
        const char* want;
    } cases[] = {
        {"", "/proc/devices", "/proc/devices"},
        {"/", "/proc/devices", "/proc/devices"},
        {"/tmp/m", "/proc/devices", "/tmp/m/proc/devices"},
        {"/tmp/m/", "/dev/mem", "/tmp/m/dev/mem"},
        {"/tmp/m", "proc/nvxpci", "/tmp/m/proc/nvxpci"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        setenv("VXA_HW_ROOT", c.root, 1);
        hw_reset_root();
        EXPECT_EQ(hw_path(c.path), c.want);
    }
    unsetenv("VXA_HW_ROOT");
    hw_reset_root();
    EXPECT_EQ(hw_root(), "/");
    // On the real root lspci runs plain. Under another root the extra options point it at that
    // tree's proc/bus/pci, so it lists the emulated machine and not the host; the caller's
    // arguments come last.
    EXPECT_EQ(hw_lspci_argv({"-n"}), (std::vector<std::string>{"/usr/bin/lspci", "-n"}));
    setenv("VXA_HW_ROOT", "/tmp/m", 1);
    hw_reset_root();
    EXPECT_EQ(hw_lspci_argv({"-x"}),
              (std::vector<std::string>{"/usr/bin/lspci", "-A", "linux-proc", "-O",
                                        "proc.path=/tmp/m/proc/bus/pci", "-x"}));
}

TEST(Seam, WhatIsNoDeviceDoesNotOpen)
{
    hw_root_dir root(sim_json{{"files", {{"/proc/devices", "x\n"}}}});
    root.use();
    errno = 0;
    EXPECT_EQ(hw_open("/dev/nciss/c0d0", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    // This file exists but is a plain file, hence ENODEV and not the ENOENT of a missing node.
    EXPECT_EQ(hw_open("/proc/devices", O_RDONLY), -1);
    EXPECT_EQ(errno, ENODEV);
    uint8_t block[8] = {};
    EXPECT_EQ(hw_request(12345, 0x80084201, block), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(hw_close(12345), -1);

    // Buffer lists whose address fields do not lie inside an earlier buffer.
    uint8_t inner[76] = {}, data[16] = {};
    // A buffer gives its bytes, its parent and the offset of the address field in that parent;
    // parent 0 is the block, 1 the first buffer. The field takes 4 bytes: offset 6 in the 8-byte
    // block ends at 10, and 74 in the 76-byte inner ends at 78, both outside.
    struct Case {
        const char* name;
        std::vector<hw_buf> bufs;
    } bad[] = {
        {"field past the block", {{data, 0, 6}}},
        {"parent not yet given", {{inner, 2, 0}, {data, 1, 68}}},
        {"parent negative", {{data, -1, 0}}},
        {"field past its parent", {{inner, 0, 4}, {data, 1, 74}}},
        {"too many buffers", std::vector<hw_buf>(HW_MAX_BUFS + 1, hw_buf{data, 0, 0})},
    };
    for (auto& c : bad) {
        SCOPED_TRACE(c.name);
        // Cleared so that EINVAL left by the case before cannot pass for this one.
        errno = 0;
        // Descriptor -1 is no device either, so EINVAL shows that the list is checked before the
        // descriptor. The valid list below gets EBADF from the same descriptor.
        EXPECT_EQ(hw_request(-1, 0xC0145A0B, block, c.bufs), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // A request pointing at a request pointing at data is a valid list.
    std::vector<hw_buf> nested{{inner, 0, 4}, {data, 1, 68}};
    EXPECT_EQ(hw_request(-1, 0xC0145A0B, block, nested), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Seam, FilesAndDirectories)
{
    hw_root_dir root(sim_json{{"files",
                               {{"/proc/scsi/scsi", "Attached devices:\n"},
                                {"/proc/scsi/sym53c8xx/0", "x"},
                                {"/proc/scsi/sym53c8xx/1", "y"}}}});
    root.use();
    EXPECT_EQ(hw_read_file("/proc/scsi/scsi"), "Attached devices:\n");
    EXPECT_EQ(hw_read_file("/proc/scsi/none"), std::nullopt);
    EXPECT_EQ(hw_read_dir("/proc/scsi/sym53c8xx"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(hw_read_dir("/proc/ide"), std::nullopt);
    EXPECT_TRUE(hw_access("/proc/scsi/scsi", R_OK));
    uint8_t b[4];
    // The file holds one byte and four are asked for: a short read is a failure.
    EXPECT_FALSE(hw_read_at("/proc/scsi/sym53c8xx/0", 0, b));
}

// A device that answers the open, then breaks off its first reply (a length no frame may
// have) and queues a well-formed one behind it: that late reply must not be taken as the
// answer to the next request.
TEST(Seam, ABrokenExchangeLeavesTheDeviceBroken)
{
    hw_root_dir root(sim_json{{"files", sim_json::object()}});
    root.use();
    std::string node = root.dir + "/dev/broken";
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, node.c_str(), node.size() + 1);
    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Listening starts before the thread does, so the open can connect even if accept has not been
    // reached yet.
    ASSERT_EQ(listen(l, 1), 0);
    std::thread dev([l] {
        int c = accept(l, nullptr, nullptr);
        std::vector<uint8_t> body;
        auto ok = hw_wire_build_reply(0, 0, {});
        hw_wire_recv(c, body);  // the open
        hw_wire_send(c, ok);
        hw_wire_recv(c, body);  // the first request
        uint32_t bad = HW_WIRE_MAX + 1;
        (void)!write(c, &bad, sizeof bad);
        hw_wire_send(c, ok);
        // Answers whatever else arrives until the peer closes. A second request that really went
        // out would thus succeed and fail the test.
        while (hw_wire_recv(c, body) == 0)
            hw_wire_send(c, ok);
        close(c);
    });
    int fd = -1;
    {
        unique_hw_device broken = hw_open_device("/dev/broken", O_RDONLY);
        ASSERT_TRUE(broken);
        fd = broken.get();
        EXPECT_TRUE(hw_is_emulated(fd));
        uint8_t block[4] = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(hw_request(fd, 1, block), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(hw_request(fd, 1, block), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("/dev/broken does not answer"),
                  std::string::npos);
    }
    // Its owner closed it: the seam knows the descriptor no more.
    EXPECT_FALSE(hw_is_emulated(fd));
    // Joined only after the scope above has closed the device; until then the thread may still
    // wait in hw_wire_recv.
    dev.join();
    close(l);
}

}  // namespace
