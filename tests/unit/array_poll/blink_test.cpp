// The blink set handler on real family objects in a temporary agent directory, with a
// controller record whose descriptor takes the blink command (and refuses it: the result is
// not looked at).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "agents/array/ctlr.h"
#include "agents/array/families.h"
#include "agents/array/arxstate.h"
#include "agents/array/pollers.h"
#include "agents/array/schedule.h"
#include "tests/support/tempdir.h"

namespace {

uint32_t blink_time(reg_obj* o) { return obj_get_u32(o, PHYS_BLINK_TIME); }
int set(reg_obj* o, int op, std::initializer_list<uint8_t> value) {
    std::vector<uint8_t> v(value);
    return set_blink_time(op, o, &obj_attrs(o)[PHYS_BLINK_TIME], v.data(), static_cast<int>(v.size()));
}

TEST(ArrayBlink, CheckCommitAndNewerBlinks) {
    vxa::test::TempDir tmp("array-blink");
    ASSERT_FALSE(tmp.path.empty());
    const std::string dir = tmp / "arx";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::snprintf(arx().arx_dir, sizeof arx().arx_dir, "%s", dir.c_str());
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    clear_ctlr_table();
    ASSERT_TRUE(add_ctlr("/dev/arx/c0d0", fd, DRIVER_VIVEDARU));
    set_ctlr_slot(fd, 1);
    ctlr_context c;
    c.cur_slot = 1;
    reg_obj* d0 = create_phys_obj(c, 0);
    reg_obj* d3 = create_phys_obj(c, 3);
    ASSERT_TRUE(d0 && d3);
    ASSERT_STREQ(d0->name, "arx/phys.1.0");
    // CntlrIndex and Index as the drive poller fills them.
    obj_set_u32(d0, 0, 1);
    obj_set_u32(d0, 1, 0);
    obj_set_u32(d3, 0, 1);
    obj_set_u32(d3, 1, 3);

    // Only attribute 55 takes a SET; a value of no bytes is refused in the check.
    EXPECT_EQ(set_blink_time(SET_CHECK, d0, &obj_attrs(d0)[5], nullptr, 0), -1);
    EXPECT_EQ(set_blink_time(SET_CHECK, d0, &obj_attrs(d0)[PHYS_BLINK_TIME], nullptr, 0), -1);
    EXPECT_EQ(set(d0, SET_CHECK, {0x10}), 0);

    // At most four value bytes, little-endian, zero-extended.
    arx().poll_divisor = FULL_PASS_DIVISOR;
    EXPECT_EQ(set(d0, SET_COMMIT, {0x10, 0x27, 0x00, 0x00, 0xFF, 0xFF}), 0);
    EXPECT_EQ(blink_time(d0), 10000u);
    EXPECT_EQ(arx().poll_divisor, 1u);
    EXPECT_EQ(set(d0, SET_COMMIT, {0x2C, 0x01}), 0);
    EXPECT_EQ(blink_time(d0), 300u) << "a new time for the blinking drive stays";
    EXPECT_EQ(arx_slot(1).blink_stop[0], 0) << "it is no blink stopped by a newer one";

    // A blink of another drive stops the first: its time goes to 0, due for a rewrite.
    EXPECT_EQ(set(d3, SET_COMMIT, {0xBC, 0x02}), 0);
    EXPECT_EQ(blink_time(d3), 700u);
    EXPECT_EQ(blink_time(d0), 0u);
    EXPECT_EQ(arx_slot(1).blink_stop[0], 1);

    // A time below 2 ends the blink: a later one stops nothing.
    EXPECT_EQ(set(d3, SET_COMMIT, {0x01}), 0);
    EXPECT_EQ(set(d0, SET_COMMIT, {0x05}), 0);
    EXPECT_EQ(blink_time(d3), 1u);
    EXPECT_EQ(blink_time(d0), 5u);

    // A controller without a descriptor gets no request and runs no blink.
    clear_ctlr_table();
    EXPECT_EQ(set(d3, SET_COMMIT, {0x40}), 0);
    EXPECT_EQ(blink_time(d3), 64u);
    EXPECT_EQ(set(d0, SET_COMMIT, {0x41}), 0);
    EXPECT_EQ(blink_time(d3), 64u);
    close(fd);
}

}  // namespace
