/*
 * Checks how trap and set messages are parsed out of raw bytes. Two builders write each message at
 * fixed offsets, independently of the structs in the headers, so a change in struct layout shows
 * up as a failed parse or a wrong field. The tests first take good messages apart, then damage one
 * field or the length at a time and expect a refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes.h"
#include "common/mailitem.h"
#include "common/nipc.h"
#include "common/obj.h"

using vxa::test::Bytes;

namespace {

// A trap message as an agent sends it, laid out from the tables: header, item head, n attribute
// indexes, the text, its NUL and 4 zero bytes.
Bytes trap_message(const std::string& name, std::vector<int32_t> attrs, const std::string& text) {
    // 273 is the 20-byte header, the 248-byte item head, the NUL and the 4 zero bytes. Attributes
    // therefore start at 20 + 248 = 268 and the text follows them. The NUL and zeros need no
    // writing, because Bytes starts out zeroed.
    size_t len = 273 + 4 * attrs.size() + text.size();
    Bytes b(len);
    b.u32(0, 1).u32(4, 9).u32(8, 4242).u32(12, 7).u32(16, MAIL_TRAP);
    b.str(20 + 104, name).u32(20 + 164, 3008).u32(20 + 168, 3).u32(20 + 172, 12).u32(20 + 228, 2);
    b.u32(20 + 232, static_cast<uint32_t>(len)).u32(20 + 236, static_cast<uint32_t>(attrs.size()));
    for (size_t i = 0; i < attrs.size(); ++i) b.u32(268 + 4 * i, static_cast<uint32_t>(attrs[i]));
    b.str(268 + 4 * attrs.size(), text);
    return b;
}

Bytes set_message(int32_t op, int32_t value_len, const std::string& value) {
    Bytes b(272 + value.size());
    b.u32(0, 4242).u32(4, 9).u32(8, 1).u32(12, 8).u32(16, MAIL_SET);
    b.u32(20, 4242).str(20 + 104, "arx/phydrv.1.2").u32(20 + 164, static_cast<uint32_t>(op));
    b.u32(20 + 232, static_cast<uint32_t>(b.v.size())).u32(20 + 236, 5).u32(20 + 240, static_cast<uint32_t>(value_len));
    b.str(268, value);
    return b;
}

}  // namespace

TEST(CommonMail, HeaderBytes) {
    mail_hdr h{1, 9, 4242, 3, MAIL_CONNECT};
    Bytes b(20);
    b.u32(0, 1).u32(4, 9).u32(8, 4242).u32(12, 3).u32(16, 2);
    EXPECT_EQ(memcmp(&h, b.v.data(), 20), 0);
    EXPECT_EQ(SET_MSG_EXTRA, 272);
    EXPECT_EQ(TRAP_MSG_EXTRA, 273);
}

TEST(CommonMail, TrapPayload) {
    Bytes b = trap_message("arx/log.3.12", {4, 5, 6}, "Trap-ID=3008\n\nlogical drive failed");
    mail_trap t{};
    ASSERT_TRUE(mail_trap_parse(b.v.data(), static_cast<int>(b.v.size()), &t));
    EXPECT_STREQ(t.item->name, "arx/log.3.12");
    EXPECT_EQ(t.item->op, 3008);
    EXPECT_EQ(t.attr_count, 3);
    EXPECT_EQ(mail_trap_attr(t, 2), 6);
    EXPECT_EQ(mail_trap_attr(t, 3), -1);
    EXPECT_EQ(t.text - reinterpret_cast<const char*>(t.item), 260);  // item offset 248 + 4 x 3
    EXPECT_STREQ(t.text, "Trap-ID=3008\n\nlogical drive failed");

    Bytes bare = trap_message(TRAP_NO_OBJECT, {}, "Trap-ID=1\n\nx");
    EXPECT_EQ(bare.v.size(), 273u + 12);
    ASSERT_TRUE(mail_trap_parse(bare.v.data(), static_cast<int>(bare.v.size()), &t));
    EXPECT_EQ(t.attr_count, 0);
}

TEST(CommonMail, GarbageTrapMailIsRefused) {
    const Bytes good = trap_message("arx/log.1", {1, 2}, "Trap-ID=2\n\ntext");
    struct Case {
        const char* what;
        size_t at;      // a 32-bit field to overwrite, or 0
        uint32_t value;
        int len_delta;  // bytes taken off the end
    };
    // Offsets count from the start of the message, so 20 + 236 is the item's attribute count.
    // Taking 5 bytes off the end removes exactly the 4 zeros and the NUL, which leaves the text
    // whole but unterminated.
    const Case cases[] = {
        {"shorter than the head", 0, 0, static_cast<int>(good.v.size()) - 100},
        {"negative attribute count", 20 + 236, 0xFFFFFFFF, 0},
        {"attribute count past the end", 20 + 236, 1000, 0},
        {"index count above 15", 20 + 228, 16, 0},
        {"text not terminated", 0, 0, 5},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        if (c.at) b.u32(c.at, c.value);
        mail_trap t{};
        EXPECT_FALSE(mail_trap_parse(b.v.data(), static_cast<int>(b.v.size()) - c.len_delta, &t)) << c.what;
    }
    Bytes unterminated = good;
    // Fills all 60 bytes of the name field, up to the op at 20 + 164, so no NUL is left inside it.
    memset(unterminated.v.data() + 20 + 104, 'n', 60);
    mail_trap t{};
    EXPECT_FALSE(mail_trap_parse(unterminated.v.data(), static_cast<int>(unterminated.v.size()), &t));
    EXPECT_FALSE(mail_trap_parse(nullptr, 400, &t));
}

TEST(CommonMail, SetPayload) {
    struct Case {
        int32_t op;
        int32_t value_len;
        bool ok;
    };
    // The value has 4 bytes and the message 272 + 4 = 276. A claimed length of 9 would end at 268
    // + 9 = 277, one byte too far. Length 0 is allowed; an op of 3 is not.
    const Case cases[] = {
        {SET_CHECK, 4, true}, {SET_COMMIT, 4, true}, {SET_CHECK, 0, true},
        {3, 4, false},        {SET_CHECK, -1, false}, {SET_CHECK, 9, false},
    };
    for (const auto& c : cases) {
        Bytes b = set_message(c.op, c.value_len, std::string("\x05\0\0\0", 4));
        const mail_item* item = mail_set_item(b.v.data(), static_cast<int>(b.v.size()));
        EXPECT_EQ(item != nullptr, c.ok) << c.op << " " << c.value_len;
    }
    Bytes b = set_message(SET_CHECK, 4, "abcd");
    // One byte less than the 268 that header and item head need.
    EXPECT_EQ(mail_set_item(b.v.data(), 267), nullptr);
}

TEST(CommonMail, SequenceNumbersOfAFreshProcessStartAtOne) {
    // The counter belongs to the process, so this holds only while nothing run earlier in the same
    // process has taken a number.
    EXPECT_EQ(nipc_next_seq(), 1);
    EXPECT_EQ(nipc_next_seq(), 2);
}
