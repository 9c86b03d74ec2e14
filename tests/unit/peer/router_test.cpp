// The SET message the peer builds for an agent, and the text payloads it accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/mailitem.h"
#include "common/nipc.h"
#include "common/owners.h"
#include "peer/dispatch.h"
#include "peer/mailbox.h"
#include "peer/setrelay.h"
#include "tests/support/obj_fixture.h"

namespace {

using peer_test::attr_def;
using peer_test::make_obj;

// Building a record makes its directories; unit tests run on the machine itself, so the record's
// path stays under /tmp while its name is the registry name the agent sees.
const std::string unit_obj_dir = "/tmp/vxa-router-unit." + std::to_string(getpid());
const std::string unit_obj_path = unit_obj_dir + "/arx/phys.1.2";
// The destructor removes the directory tree at exit. This object must stay below unit_obj_dir:
// statics of one file are destroyed in reverse order, so the path string is still alive when the
// destructor reads it.
struct remove_unit_obj_dir {
    ~remove_unit_obj_dir() { std::filesystem::remove_all(unit_obj_dir); }
} remove_unit_obj_dir_at_exit;

// One request and what must come of it. In the attribute, the fourth member is 0 only in the
// disabled row, and the fifth is the size a string or raw value is cut to. When built is false,
// value_type and value are not compared.
struct set_case {
    const char* what;
    attr_def attr;
    int32_t integer;
    std::string data;  // the request's data bytes
    bool built;
    int16_t value_type;
    std::string value;       // the value bytes the agent receives
    std::string data_after;  // the request's data after the call (cut in place)
};

// Four bytes longer than the 16-byte attributes below, so both ways of cutting become visible.
const std::string twenty = "abcdefghijklmnopqrst";

// Integers travel as four bytes, lowest first, so -2 becomes fe ff ff ff. A 20-byte string for a
// 16-byte attribute keeps 15 characters, and its sixteenth byte is overwritten with NUL in the
// request itself. Raw data is only sent shorter. With size 0 there is no place for a terminator,
// so the request stays untouched. Texts with embedded NULs need an explicit length, or std::string
// would stop at the first one.
const set_case set_cases[] = {
    {"unsigned carries the integer",
     {"a", UNSIGNED_TYPE, ACCESS_RDWR, 1, 4, 0, nullptr},
     42,
     "",
     true,
     NVX_COUNTER_TYPE,
     std::string("\x2a\0\0\0", 4),
     ""},
    {"signed, write-only",
     {"a", SIGNED_TYPE, ACCESS_WR, 1, 4, 0, nullptr},
     -2,
     "",
     true,
     NVX_INTEGER_TYPE,
     std::string("\xfe\xff\xff\xff", 4),
     ""},
    {"integer ignores a longer data length",
     {"a", UNSIGNED_TYPE, ACCESS_RDWR, 1, 4, 0, nullptr},
     7,
     "12345678",
     true,
     NVX_COUNTER_TYPE,
     std::string("\x07\0\0\0", 4),
     "12345678"},
    {"short string unchanged",
     {"a", STRING_TYPE, ACCESS_RDWR, 1, 16, 0, nullptr},
     0,
     "abc",
     true,
     NVX_OCTET_PRIM_TYPE,
     "abc",
     "abc"},
    {"long string cut with a terminator",
     {"a", STRING_TYPE, ACCESS_RDWR, 1, 16, 0, nullptr},
     0,
     twenty,
     true,
     NVX_OCTET_PRIM_TYPE,
     std::string("abcdefghijklmno\0", 16),
     std::string("abcdefghijklmno\0qrst", 20)},
    {"long raw cut, bytes kept",
     {"a", RAW_TYPE, ACCESS_RDWR, 1, 16, 0, nullptr},
     0,
     twenty,
     true,
     NVX_OCTET_PRIM_TYPE,
     twenty.substr(0, 16),
     twenty},
    {"string of no room",
     {"a", STRING_TYPE, ACCESS_RDWR, 1, 0, 0, nullptr},
     0,
     "xy",
     true,
     NVX_OCTET_PRIM_TYPE,
     "",
     "xy"},
    {"oid",
     {"a", OID_TYPE, ACCESS_RDWR, 1, 64, 0, nullptr},
     0,
     "1.3.6.1",
     true,
     NVX_OBJECT_ID_TYPE,
     "1.3.6.1",
     "1.3.6.1"},
    {"ip address",
     {"a", IPADDR_TYPE, ACCESS_RDWR, 1, 4, 0, nullptr},
     0,
     std::string("\x7f\0\0\x01", 4),
     true,
     NVX_IP_ADDR_PRIM_TYPE,
     std::string("\x7f\0\0\x01", 4),
     std::string("\x7f\0\0\x01", 4)},
    {"read-only refused", {"a", UNSIGNED_TYPE, ACCESS_RD, 1, 4, 0, nullptr}, 1, "", false, 0, "", ""},
    {"disabled refused", {"a", UNSIGNED_TYPE, ACCESS_RDWR, 0, 4, 0, nullptr}, 1, "", false, 0, "", ""},
    {"unknown type refused", {"a", 6, ACCESS_RDWR, 1, 4, 0, nullptr}, 1, "", false, 0, "", ""},
    {"value too long for a mail",
     {"a", RAW_TYPE, ACCESS_RDWR, 1, 4000, 0, nullptr},
     0,
     std::string(4000, 'r'),
     false,
     0,
     "",
     std::string(4000, 'r')},
};

TEST(SetMessage, BuiltForEachAttributeKind) {
    for (const set_case& c : set_cases) {
        SCOPED_TRACE(c.what);
        malloc_ptr<reg_obj> o(make_obj(unit_obj_path, 4321, {c.attr}));
        ASSERT_TRUE(o);
        // A fresh copy for each case, because the call may write a terminator into the request's
        // data and the table is const.
        std::vector<uint8_t> data(c.data.begin(), c.data.end());
        int16_t type = -1;
        int length = 0;
        // An empty request is passed as a null pointer with length 0. The returned block belongs
        // to the caller, and malloc_ptr releases it.
        malloc_ptr<uint8_t> block(build_set_message(o.get(), 0, c.integer, data.empty() ? nullptr : data.data(),
                                                    static_cast<int>(data.size()), &type, &length));
        // Checked before the refusal branch, so refused requests must leave their data as expected
        // too.
        EXPECT_EQ(std::string(data.begin(), data.end()), c.data_after);
        if (!c.built) {
            EXPECT_FALSE(block);
            continue;
        }
        ASSERT_TRUE(block);
        EXPECT_EQ(type, c.value_type);
        const int value_len = static_cast<int>(c.value.size());
        // The message costs 272 bytes besides the value: "abc" gives 275 and an empty value gives
        // 272.
        ASSERT_EQ(length, value_len + 272);
        // The block starts with a mail header. The item comes after it, and the value follows
        // MAIL_ITEM_HEAD bytes into the item.
        const auto* item = reinterpret_cast<const mail_item*>(block.get() + MAIL_HDR_SIZE);
        EXPECT_EQ(item->owner, 4321);
        // The item carries the registry name, without the temporary directory that precedes it in
        // unit_obj_path.
        EXPECT_STREQ(item->name, "arx/phys.1.2");
        EXPECT_EQ(item->op, SET_CHECK);
        EXPECT_EQ(item->msg_len, length);
        EXPECT_EQ(item->attr, 0);
        EXPECT_EQ(item->value_len, value_len);
        const uint8_t* value = block.get() + MAIL_HDR_SIZE + MAIL_ITEM_HEAD;
        // Built with an explicit length because integer values contain zero bytes, at which a C
        // string comparison would stop.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), value_len), c.value);
        // The terminator and the three bytes after it are zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value) + value_len, 4), std::string(4, '\0'));
    }
}

TEST(SetMessage, AttributeIndexMustNameADescriptor) {
    malloc_ptr<reg_obj> o(make_obj(
        unit_obj_path, 4321,
        {{"a", UNSIGNED_TYPE, ACCESS_RDWR, 1, 4, 0, nullptr}, {"b", UNSIGNED_TYPE, ACCESS_RDWR, 1, 4, 0, nullptr}}));
    ASSERT_TRUE(o);
    // With two attributes, 0 and 1 are valid. The values tried are one below the range, the first
    // one past it and one far outside.
    for (int index : {-1, 2, 1000}) {
        int16_t type = 0;
        int length = 0;
        EXPECT_EQ(build_set_message(o.get(), index, 1, nullptr, 0, &type, &length), nullptr) << index;
    }
    int16_t type = 0;
    int length = 0;
    // The last valid index must work, and it must be carried into the item unchanged.
    malloc_ptr<uint8_t> block(build_set_message(o.get(), 1, 1, nullptr, 0, &type, &length));
    ASSERT_TRUE(block);
    EXPECT_EQ(reinterpret_cast<const mail_item*>(block.get() + MAIL_HDR_SIZE)->attr, 1);
}

TEST(MailPayload, TextMustEndInsideTheMessage) {
    struct payload_case {
        const char* what;
        std::string payload;
        const char* text;  // nullptr: refused
    } cases[] = {
        {"no payload", "", nullptr},
        {"terminated name", std::string("vxatestd\0", 9), "vxatestd"},
        {"empty terminated text", std::string("\0", 1), ""},
        {"unterminated name", "vxatestd", nullptr},
        {"text stops at its first NUL", std::string("ab\0cd", 5), "ab"},
    };
    for (const payload_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filler is not NUL, so a terminator can come only from the payload itself. Sixteen
        // filler bytes also follow the payload, outside the length that is passed on.
        std::vector<uint8_t> message(MAIL_HDR_SIZE + c.payload.size() + 16, 'x');
        std::memcpy(message.data() + MAIL_HDR_SIZE, c.payload.data(), c.payload.size());
        // The length counts the header and the payload, terminator included if there is one. The
        // unterminated name therefore ends right after its eighth character and must be refused.
        const int length = MAIL_HDR_SIZE + static_cast<int>(c.payload.size());
        const char* text = mail_text_payload(message.data(), length);
        if (!c.text) {
            EXPECT_EQ(text, nullptr);
        } else {
            // A refused payload gives null, while a payload of a single NUL is valid and gives an
            // empty text, so the two must be kept apart.
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
    }
}

}  // namespace
