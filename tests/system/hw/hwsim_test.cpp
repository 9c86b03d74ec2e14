// The seam against a running vxa-hwsim: requests byte-exact against vectors built by hand from
// the driver's record layouts, control changes seen by the next request, nodes that are not
// there, shared memory, and real lspci reading the emulated machine.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "agent/devices/nciss.h"
#include "harness.h"
#include "hwsim.h"
#include "hw/hw.h"
#include "tests/support/tempdir.h"

using namespace vxa::test;

namespace {

const char* kMachine = R"({
  "pci": [
    {"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400",
     "subsys_vendor": "0x4E56", "subsys_id": "0x4070", "irq": 11}
  ],
  "pir": {"entries": [{"bus": 0, "dev": 5, "slot": 3}]},
  "devices": [
    {"node": "/dev/nciss/c0d0", "model": "nciss", "pci": {"bus": 0, "dev": 5, "fn": 0},
     "board_id": "0x40704E56", "driver_version": "2.4.50",
     "identify": {"logical_drives": 2, "drive_map": "0x00000103", "bus_count": 2}},
    {"node": "/dev/nciss/c1d0", "model": "nciss", "pci": {"bus": 0, "dev": 6, "fn": 0}},
    {"node": "/dev/vxamem", "model": "memory", "size": 8192}
  ]
})";

const char* kSecondMachine = R"({
  "devices": [{"node": "/dev/nciss/c3d0", "model": "nciss", "board_id": "0x12345678"}]
})";

class HwSim : public ::testing::Test {
protected:
    TempDir tmp{"hwsim"};
    std::string dir, root;  // the test's machine files; the machine's hardware root
    HwMachine m;
    Proc& sim = m.proc;

    void SetUp() override
    {
        require_sandbox();
        dir = tmp.path;
        write_file(dir + "/machine.json", kMachine);
        write_file(dir + "/second.json", kSecondMachine);
        m = start_machine(dir + "/machine.json");
        ASSERT_TRUE(m.ok());
        root = m.root;
        hw_reset_root();
    }
    void TearDown() override
    {
        stop_machine(m);
    }
    int ctl(const std::vector<std::string>& args) { return m.ctl(args); }
    std::string log() { return m.log(); }
};

std::vector<uint8_t> bytes(const void* p, size_t n)
{
    auto b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

TEST_F(HwSim, DriverRequestsByteExact)
{
    int fd = nciss_open(0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_TRUE(hw_is_emulated(fd));

    nciss_pci_info pci;
    ASSERT_EQ(nciss_get_pci_info(fd, &pci), 0);
    EXPECT_EQ(bytes(&pci, sizeof pci),
              (std::vector<uint8_t>{0x00, 0x28, 0x00, 0x00, 0x56, 0x4E, 0x70, 0x40}));

    uint32_t ver = 0;
    ASSERT_EQ(nciss_get_driver_version(fd, &ver), 0);
    EXPECT_EQ(bytes(&ver, 4), (std::vector<uint8_t>{0x32, 0x04, 0x02, 0x00}));
    EXPECT_EQ(nciss_version_major(ver), 2u);
    EXPECT_EQ(nciss_version_minor(ver), 4u);
    EXPECT_EQ(nciss_version_patch(ver), 50u);

    // Identify controller, 512 bytes from the controller: the record as the layout has it.
    const uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00, 0};
    nciss_passthru rec = nciss_make_passthru(cdb, NCISS_DIR_FROM_CTLR);
    std::vector<uint8_t> want(84, 0);
    want[8] = 10;
    want[9] = 0xA0;  // type 0, attribute 4, direction 2
    std::memcpy(&want[12], cdb, 10);
    want[76] = 0x00, want[77] = 0x02;  // 512
    std::vector<uint8_t> data(512, 0xEE);
    rec.buf_size = 512;
    EXPECT_EQ(bytes(&rec, sizeof rec), want);
    ASSERT_EQ(nciss_passthru_request(fd, &rec, data), 0);
    EXPECT_EQ(nciss_command_status(rec), 0);
    EXPECT_EQ(rec.buf_addr, 0u);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(bytes(&data[18], 4), (std::vector<uint8_t>{0x03, 0x01, 0x00, 0x00}));
    EXPECT_EQ(bytes(&data[26], 4), (std::vector<uint8_t>{0x56, 0x4E, 0x70, 0x40}));
    EXPECT_EQ(data[44], 2);
    EXPECT_EQ(data[100], 0);

    // A command the controller does not know: the driver ran it, the status says no.
    const uint8_t bad[10] = {0x26, 0, 0, 0, 0, 0, 0x7F, 0x02, 0x00, 0};
    rec = nciss_make_passthru(bad, NCISS_DIR_FROM_CTLR);
    EXPECT_EQ(nciss_passthru_request(fd, &rec, data), 0);
    EXPECT_NE(nciss_command_status(rec), 0);
    EXPECT_EQ(hw_close(fd), 0);

    std::string l = log();
    EXPECT_TRUE(contains(l, "/dev/nciss/c0d0 request 0x80084201 result 0")) << l;
    EXPECT_TRUE(contains(l, "/dev/nciss/c0d0 request 0x80044209 result 0")) << l;
    EXPECT_TRUE(contains(l, "/dev/nciss/c0d0 request 0xc054420b result 0 cdb 26 cmd 11")) << l;
}

TEST_F(HwSim, ControlChangesAreSeenByTheNextRequest)
{
    int fd = nciss_open(0);
    ASSERT_GE(fd, 0);
    nciss_pci_info pci;
    ASSERT_EQ(nciss_get_pci_info(fd, &pci), 0);
    EXPECT_EQ(pci.board_id, 0x40704E56u);
    ASSERT_EQ(ctl({"set", "/devices/0/board_id", "\"0x40804E56\""}), 0);
    ASSERT_EQ(nciss_get_pci_info(fd, &pci), 0);
    EXPECT_EQ(pci.board_id, 0x40804E56u);
    ASSERT_EQ(ctl({"set", "/devices/0/fail_requests", R"({"0x80084201": -1})"}), 0);
    EXPECT_NE(nciss_get_pci_info(fd, &pci), 0);
    // A field of the wrong type makes a failing device, not a dead machine.
    ASSERT_EQ(ctl({"set", "/devices/0/driver_version", "5"}), 0);
    uint32_t ver;
    EXPECT_EQ(nciss_get_driver_version(fd, &ver), -1);
    EXPECT_EQ(hw_close(fd), 0);

    // A controller taken away loses its node; one never there has none.
    int c1 = nciss_open(1);
    EXPECT_GE(c1, 0);
    ASSERT_EQ(ctl({"set", "/devices/1/present", "false"}), 0);
    errno = 0;
    EXPECT_EQ(nciss_open(1), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(nciss_open(5), -1);
    // The descriptor opened before stays, and its requests now fail as for a device gone.
    EXPECT_NE(nciss_get_pci_info(c1, &pci), 0);
    hw_close(c1);

    // A node the machine refuses to open (a device in use) exists but does not open; what
    // was open stays usable.
    fd = nciss_open(0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ctl({"set", "/devices/0/open_error", "\"EBUSY\""}), 0);
    errno = 0;
    EXPECT_EQ(nciss_open(0), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(nciss_get_pci_info(fd, &pci), -1);  // the failing request set above
    ASSERT_EQ(ctl({"set", "/devices/0/open_error", "5"}), 0);
    EXPECT_EQ(nciss_open(0), -1);
    EXPECT_EQ(errno, EIO);
    hw_close(fd);
    EXPECT_TRUE(contains(log(), "/dev/nciss/c0d0 open flags 0x0 result -1 refused")) << log();

    // A whole new machine.
    ASSERT_EQ(ctl({"load", dir + "/second.json"}), 0);
    EXPECT_EQ(nciss_open(0), -1);
    fd = nciss_open(3);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(nciss_get_pci_info(fd, &pci), 0);
    EXPECT_EQ(pci.board_id, 0x12345678u);
    hw_close(fd);

    // Bad control commands change nothing.
    EXPECT_NE(ctl({"set", "no-slash", "1"}), 0);
    EXPECT_NE(ctl({"load", dir + "/missing.json"}), 0);
    EXPECT_NE(ctl({"set", "/devices/0/model", "5"}), 0);
    EXPECT_NE(ctl({"set", "/devices/0/node", "\"/etc/x\""}), 0);
    EXPECT_GE(nciss_open(3), 0);
}

// A control change replaces the machine while programs use it: a reader that opens a node or
// reads a file of the machine at that moment finds the old machine or the new one, never a
// node or file missing.
TEST_F(HwSim, ReadersNeverMissTheMachineWhileItChanges)
{
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, misses{0};
    std::thread reader([&] {
        while (!done) {
            int fd = hw_open("/dev/nciss/c0d0", O_RDONLY);
            if (fd < 0)
                ++misses;
            else
                hw_close(fd);
            if (!hw_read_file("/proc/bus/pci/devices"))
                ++misses;
            ++reads;
        }
    });
    for (int i = 0; i < 20; ++i) {
        int r0 = reads;
        EXPECT_EQ(ctl({"set", "/devices/0/board_id", i % 2 ? "\"0x40804E56\"" : "\"0x40704E56\""}), 0);
        // The reader runs through each change.
        EXPECT_TRUE(wait_for([&] { return reads > r0 + 1; }, 10s));
    }
    done = true;
    reader.join();
    EXPECT_EQ(misses, 0) << "of " << reads << " reads";
}

TEST_F(HwSim, MalformedRequestsAreSurvived)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string node = root + "/dev/nciss/c0d0";
    std::memcpy(sa.sun_path, node.c_str(), node.size() + 1);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const uint8_t junk[] = {8, 0, 0, 0, 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'};
    ASSERT_EQ(write(s, junk, sizeof junk), ssize_t(sizeof junk));
    const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(write(s, huge, sizeof huge), ssize_t(sizeof huge));
    close(s);

    int fd = nciss_open(0);
    ASSERT_GE(fd, 0);
    nciss_pci_info pci;
    EXPECT_EQ(nciss_get_pci_info(fd, &pci), 0);
    // A record of the wrong size is refused, not read past.
    uint8_t small[4] = {};
    EXPECT_EQ(hw_request(fd, NCISS_GETPCIINFO, small), -1);
    hw_close(fd);
    EXPECT_TRUE(wait_for([&] { return contains(sim.err(), "malformed request ignored"); }, 10s))
        << sim.err();
}

TEST_F(HwSim, SharedMemoryIsShared)
{
    int fd = hw_open("/dev/vxamem", O_RDWR);
    ASSERT_GE(fd, 0);
    auto* p = static_cast<uint8_t*>(hw_map_shared(fd, 4096, 4096));
    ASSERT_NE(p, nullptr);
    p[10] = 0x5A;
    EXPECT_EQ(hw_request_value(fd, 0x4D01, 4096 + 10), 0x5A);
    EXPECT_EQ(hw_map_shared(fd, 8192, 4096), nullptr);  // beyond the region
    EXPECT_EQ(hw_unmap_shared(p, 4096), 0);
    hw_close(fd);
}

TEST_F(HwSim, EveryBufferOfANestedRequestTravels)
{
    int fd = hw_open("/dev/vxamem", O_RDWR);
    ASSERT_GE(fd, 0);
    // A 20-byte argument whose last word points at a 76-byte request whose word at 68 points
    // at the data: each address field goes out and comes back as 0, never as a pointer.
    std::vector<uint8_t> arg(20, 0xAA), req(76, 0xBB), data(300, 0xCC);
    std::vector<hw_buf> bufs{{req, 0, 16}, {data, 1, 68}};
    ASSERT_EQ(hw_request(fd, 0x4D02, arg, bufs), 0);
    EXPECT_EQ(arg[0], 2);
    EXPECT_EQ(bytes(&arg[16], 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(req[0], 1);
    EXPECT_EQ(bytes(&req[68], 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(req[72], 1);
    EXPECT_EQ(data.front(), 2);
    EXPECT_EQ(data.back(), 2);
    // A request too large to travel is refused whole; the device goes on answering.
    std::vector<uint8_t> huge(2 << 20);
    std::vector<hw_buf> one{{huge, 0, 0}};
    errno = 0;
    EXPECT_EQ(hw_request(fd, 0x4D02, arg, one), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(hw_request(fd, 0x4D02, arg, bufs), 0);
    hw_close(fd);
}

TEST_F(HwSim, RealDeviceNodesTakeRealRequests)
{
    std::string null_node = root + "/dev/realnull";
    ASSERT_EQ(mknod(null_node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    int fd = hw_open("/dev/realnull", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(hw_is_emulated(fd));
    int on = 1;
    uint8_t block[sizeof on];
    std::memcpy(block, &on, sizeof on);
    EXPECT_EQ(hw_request(fd, FIONBIO, block), 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    hw_close(fd);
}

TEST_F(HwSim, LspciReadsTheEmulatedMachine)
{
    auto out = hw_lspci({"-x"});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(contains(*out, "00:05.0 RAID bus controller")) << *out;
    EXPECT_TRUE(contains(*out, "00: 56 4e 46 00 07 00 10 02 00 00 04 01 00 40 00 00")) << *out;
    EXPECT_TRUE(contains(*out, "20: 00 00 00 00 00 00 00 00 00 00 00 00 56 4e 70 40")) << *out;
    EXPECT_EQ(count_of(*out, "\n\n"), 1);  // one device
}

}  // namespace
