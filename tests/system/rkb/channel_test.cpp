// The channel library against the emulated channel adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_sim.h"
#include "peer/ci.h"
#include "tests/support/pdu_fixture.h"

using namespace vxa::test;
using rkbtest::Bytes;

namespace {

class Channel : public BoardSimSuite {
protected:
    // A channel opened as the peer manager opens one, on an adapter with these settings.
    ci_channel* open(const std::string& settings = "") {
        sim->reset_device(1, settings);
        ci_channel* ch = nullptr;
        uint8_t key[128] = {};
        EXPECT_EQ(ci_open_channel(key, &ch, 10, 4096, 10, 4096, 0, nullptr), CI_OK) << settings;
        return ch;
    }
};

TEST_F(Channel, OpenResults) {
    struct Case {
        const char* settings;  // nullptr: no device node at all
        uint32_t size;
        uint32_t status;
    } cases[] = {
        {nullptr, 4096, CI_NOT_LOADED},
        {R"("open": "ignore")", 4096, CI_BAD_NAME},
        {R"("open": 12)", 4096, 12},
        {"", 100, 6},  // the adapter's own check of the descriptor size
        {"", 4096, CI_OK},
    };
    for (const Case& c : cases) {
        if (c.settings) sim->reset_device(1, c.settings);
        else sim->absent(1);
        ci_channel* ch = reinterpret_cast<ci_channel*>(1);
        uint8_t key[128] = {};
        EXPECT_EQ(ci_open_channel(key, &ch, 10, c.size, 10, c.size, 0, nullptr), c.status)
            << (c.settings ? c.settings : "no device");
        EXPECT_EQ(ch == nullptr, c.status != CI_OK);
        if (ch) {
            EXPECT_EQ(key[0], 0x4B);  // the channel's key came back
            EXPECT_EQ(ci_channel_info(ch)->status, CI_OK);
        }
        ci_close(ch);
    }
}

TEST_F(Channel, SendLengthsAndEntries) {
    struct Case {
        size_t len;
        uint32_t status;
        size_t sent;
        uint32_t entry;  // what the host put on the send ring: descriptor 0, 8-byte units
        size_t recorded;
    } cases[] = {
        {5000, CI_TOO_LARGE, 4096, 512, 4096}, {10, CI_OK, 10, 2, 16},  // the adapter sees two whole units
    };
    std::vector<uint8_t> msg(5000);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(0x40 + i % 7);
    for (const Case& c : cases) {
        ci_channel* ch = open();
        ASSERT_NE(ch, nullptr);
        uint32_t st = 99;
        EXPECT_EQ(ci_send(ch, msg.data(), c.len, &st, 0), c.sent) << c.len;
        EXPECT_EQ(st, c.status) << c.len;
        // Slot 0 held the adapter's free descriptor; the message went into slot 1.
        EXPECT_EQ(ci_channel_sides(ch)[0].fifo.slots[1] & CI_SLOT_VALUE, c.entry) << c.len;
        uint8_t answer[64];
        uint32_t wait = 50000;
        ci_receive(ch, answer, sizeof answer, &st, &wait);
        EXPECT_EQ(st, CI_OK) << c.len;
        ci_close(ch);
        Bytes want;
        want.raw(msg.data(), c.len < c.recorded ? c.len : c.recorded);
        // A fresh pool is zeroed, so the rest of the last unit is zeros.
        while (want.b.size() < c.recorded) want.b.push_back(0);
        EXPECT_TRUE(contains(sim->packets(1), "[\"" + want.hex() + "\"]")) << c.len;
    }
}

TEST_F(Channel, SendRefusals) {
    struct Case {
        const char* settings;
        uint32_t flags;
        uint32_t status;
    } cases[] = {
        {R"("no_free": true)", 0, CI_SEND_FULL},
        {R"("full": true)", 0, CI_SEND_FULL},  // taken, but the ring had no room for it
        {"", 1, CI_POLLING_ONLY},
        {R"("reset": 1)", 0, CI_RESET},
        {R"("reset": 2)", 0, CI_RESET},
    };
    for (const Case& c : cases) {
        ci_channel* ch = open(c.settings);
        ASSERT_NE(ch, nullptr);
        uint32_t st = 0;
        EXPECT_EQ(ci_send(ch, "0123456789", 10, &st, c.flags), 0u) << c.settings;
        EXPECT_EQ(st, c.status) << c.settings;
        ci_close(ch);
    }
}

TEST_F(Channel, Receive) {
    struct Case {
        const char* settings;
        bool send_first;
        bool wait;
        size_t len;
        uint32_t status;
        size_t got;
        const char* logged;
    } cases[] = {
        {"", false, false, 12, CI_RECV_EMPTY, 0, nullptr},
        {"", false, true, 12, CI_RECV_EMPTY, 0, nullptr},  // waited once, nothing came
        {"", true, true, 12, CI_TOO_LARGE, 12, nullptr},   // the 12-byte answer is 16 bytes
        {"", true, true, 64, CI_OK, 16, nullptr},
        {R"("long_answer": true)", true, true, 64, CI_OK, 40, nullptr},
        {R"("silent": true)", true, true, 12, CI_RECV_EMPTY, 0, nullptr},
        {R"("reset": 1)", false, true, 12, CI_RESET, 0, "***Channel Reset\n"},
        {R"("reset": 2)", false, false, 12, CI_RESET, 0, "***Channel Reset\n"},
        {R"("wait": "fail")", true, true, 12, CI_RESET, 0, "IOCTL returned with failure"},
        {R"("wait": "refuse")", true, true, 12, CI_RESET, 0, "IOCTL returned with failure"},
    };
    for (const Case& c : cases) {
        ci_channel* ch = open(c.settings);
        ASSERT_NE(ch, nullptr);
        uint32_t st = 0;
        if (c.send_first) {
            ci_send(ch, "0123456789", 10, &st, 0);
            ASSERT_EQ(st, CI_OK);
        }
        uint8_t buf[64];
        std::memset(buf, 0xEE, sizeof buf);
        uint32_t wait = 50000;
        testing::internal::CaptureStderr();
        size_t n = ci_receive(ch, buf, c.len, &st, c.wait ? &wait : nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(st, c.status) << c.settings;
        EXPECT_EQ(n, c.got) << c.settings;
        if (c.logged) EXPECT_TRUE(contains(err, c.logged)) << c.settings << ": " << err;
        else EXPECT_EQ(err, "") << c.settings;
        // The board's answer is all zeros; nothing is written past what was received.
        for (size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ(buf[i], i < n ? 0 : 0xEE) << c.settings << " byte " << i;
        ci_close(ch);
    }
}

TEST_F(Channel, ReceivedDescriptorGoesBackWhole) {
    ci_channel* ch = open();
    ASSERT_NE(ch, nullptr);
    uint32_t st = 0;
    ci_send(ch, "0123456789", 10, &st, 0);
    uint8_t buf[12];
    uint32_t wait = 50000;
    ASSERT_EQ(ci_receive(ch, buf, sizeof buf, &st, &wait), 12u);
    const ci_fifo& recv = ci_channel_sides(ch)[1].fifo;
    EXPECT_EQ(recv.slots[1] & CI_SLOT_VALUE, 512u);  // descriptor 0, 4096 bytes
    ci_close(ch);
}

}  // namespace
