// The emulated drive-array machine (sim/machines/array.json) served by a running vxa-hwsim and
// driven through the seam as the drivers' requests: both transports answer, a control change
// is seen by the next request, failures and framing faults are logged per command.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "hwsim.h"
#include "hw/hw.h"

using namespace vxa::test;

namespace {

using bytes = std::vector<uint8_t>;

constexpr unsigned long ARXPASSTHRU = 0x28282929;
constexpr unsigned long NCISS_PASSTHRU = 0xC054420B;

class ArrayMachine : public ::testing::Test {
protected:
    HwMachine m;

    void SetUp() override
    {
        require_sandbox();
        m = start_machine(source_dir() + "/sim/machines/array.json");
        ASSERT_TRUE(m.ok());
        hw_reset_root();
    }
    void TearDown() override { stop_machine(m); }
    int ctl(const std::vector<std::string>& args) { return m.ctl(args); }
    std::string log() { return m.log(); }
};

// A first-generation BMIC request; the data from byte 272 of the block, or none on failure.
int first_gen(int fd, uint8_t cmd, uint8_t unit, uint32_t block, bytes& data)
{
    bytes b(data.size() + 1296, 0);
    b[0] = cmd;
    b[2] = uint8_t(unit | 0x80);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = uint8_t(block >> (8 * i));
    int r = hw_request(fd, ARXPASSTHRU, b);
    if (r == 0)
        std::copy(b.begin() + 272, b.begin() + 272 + long(data.size()), data.begin());
    return r;
}

// A second-generation BMIC read of the controller; the command status, or -1 for a failed
// request.
int second_gen(int fd, uint8_t cmd, uint8_t unit, bytes& data, unsigned dir = 2)
{
    bytes r(84, 0);
    r[8] = 10;
    r[9] = uint8_t(dir << 6 | 4 << 3);
    r[12] = cmd == 0x16 ? 0x27 : 0x26;  // BMIC write for the blink only
    r[13] = unit;
    r[18] = cmd;
    r[19] = uint8_t(data.size() >> 8);
    r[20] = uint8_t(data.size());
    r[76] = uint8_t(data.size());
    r[77] = uint8_t(data.size() >> 8);
    if (hw_request(fd, NCISS_PASSTHRU, r, data, 80) != 0)
        return -1;
    return r[30] | r[31] << 8;
}

TEST_F(ArrayMachine, BothDriversAnswerAndSeeControlChanges)
{
    int arx = hw_open("/dev/arx/c0d0", O_RDONLY);
    int ciss = hw_open("/dev/nciss/c0d0", O_RDONLY);
    ASSERT_GE(arx, 0);
    ASSERT_GE(ciss, 0);

    bytes id(512);
    ASSERT_EQ(first_gen(arx, 0x11, 0, 0, id), 0);
    EXPECT_EQ(id[0], 2);
    EXPECT_EQ((bytes(id.begin() + 26, id.begin() + 30)), (bytes{0x56, 0x4E, 0x50, 0x40}));
    ASSERT_EQ(second_gen(ciss, 0x11, 0, id), 0);
    EXPECT_EQ(id[41], 0x80) << "big maps";
    EXPECT_EQ(id[107] & 4, 4) << "the active controller of its pair";

    // A logical drive fails: the next 12h says so, on either driver.
    bytes st(1024);
    ASSERT_EQ(second_gen(ciss, 0x12, 0, st), 0);
    EXPECT_EQ(st[0], 0);
    ASSERT_EQ(ctl({"set", "/devices/1/logical_drives/0/status", "1"}), 0);
    ASSERT_EQ(second_gen(ciss, 0x12, 0, st), 0);
    EXPECT_EQ(st[0], 1);
    ASSERT_EQ(ctl({"set", "/devices/0/logical_drives/1/status", "5"}), 0);
    ASSERT_EQ(first_gen(arx, 0x12, 1, 0, st), 0);
    EXPECT_EQ(st[0], 5);

    // A fan fails in the storage box on bus 0; a drive is pulled.
    bytes bus(536);
    ASSERT_EQ(ctl({"set", "/devices/0/buses/0/fan", "\"failed\""}), 0);
    ASSERT_EQ(first_gen(arx, 0x65, 0, 0, bus), 0);
    EXPECT_EQ(bus[107] & 1, 1);
    ASSERT_EQ(ctl({"set", "/devices/0/drives/0/present", "false"}), 0);
    ASSERT_EQ(first_gen(arx, 0x11, 0, 0, id), 0);
    EXPECT_EQ(id[18] & 1, 0);

    // Failure injection, then taken back.
    ASSERT_EQ(ctl({"set", "/devices/1/fail", R"({"0xC1": -1, "0xA8": 2})"}), 0);
    bytes accel(512), perf(8792);
    EXPECT_EQ(second_gen(ciss, 0xC1, 0, accel), -1);
    EXPECT_EQ(second_gen(ciss, 0xA8, 0, perf), 2);
    ASSERT_EQ(ctl({"set", "/devices/1/fail", "{}"}), 0);
    EXPECT_EQ(second_gen(ciss, 0xC1, 0, accel), 0);

    // A framing fault: identify sent as data to the controller.
    EXPECT_EQ(second_gen(ciss, 0x11, 0, id, 1), 4);

    hw_close(arx);
    hw_close(ciss);
    std::string l = log();
    EXPECT_TRUE(contains(l, "/dev/arx/c0d0 request 0x28282929 result 0 cmd 12 unit 1 block "
                            "0x00000000 dir 2 size 1024 status 0")) << l;
    EXPECT_TRUE(contains(l, "/dev/nciss/c0d0 request 0xc054420b result -1 cdb 26 cmd c1")) << l;
    EXPECT_TRUE(contains(l, "failed by the machine file")) << l;
    EXPECT_TRUE(contains(l, "status 4 (bad direction)")) << l;
}

TEST_F(ArrayMachine, BlinkCountsDownWithTheClock)
{
    int ciss = hw_open("/dev/nciss/c0d0", O_RDONLY);
    ASSERT_GE(ciss, 0);
    ASSERT_EQ(ctl({"set", "/clock_ms", "5000"}), 0);
    bytes blink(512, 0);
    blink[0] = 0x2C, blink[1] = 0x01;  // 300
    blink[136 + 2] = 1;
    ASSERT_EQ(second_gen(ciss, 0x16, 0, blink, 1), 0);
    ASSERT_EQ(ctl({"set", "/clock_ms", "15000"}), 0);  // 10 s later: 100 units gone
    bytes state(512);
    ASSERT_EQ(second_gen(ciss, 0x17, 0, state), 0);
    EXPECT_EQ(state[0] | state[1] << 8, 200);
    EXPECT_EQ(state[136 + 2], 1);
    hw_close(ciss);
}

}  // namespace
