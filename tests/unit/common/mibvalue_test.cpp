/*
 * Checks the conversions and lookups behind MIB values: OIDs to and from dotted text, keyword
 * codes, octet strings and storage groups. The OID tests turn text into an OID, compare it by
 * value and print it back, with oid_ptr holding the result. Objects kept in plain pointers are
 * released by hand with the free call that matches their type.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/mibvalue.h"
#include "common/owners.h"

namespace {

std::string dot(const oid* o) {
    // The print call is given no buffer size, so the buffer must be large enough beforehand. 12
    // characters cover the longest component, "-2147483648", and a dot, which makes room for 64
    // components.
    char buf[12 * 64];
    nvx_make_dot_from_oid(o, buf);
    return buf;
}

oid_ptr from_dot(const char* text) { return oid_ptr(nvx_make_oid_from_dot(text)); }

}  // namespace

TEST(CommonMib, OidsFromText) {
    oid_ptr a = from_dot("enterprises.99.3"), b = from_dot("1.3.6.1.4.1.99.3"), c = from_dot("ENTERPRISES.99.3"),
            neg = from_dot("1.-1"), two = from_dot("1.2");
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a.get()->count, 8);
    EXPECT_EQ(nvx_compare_oid(a.get(), b.get()), 0);
    EXPECT_EQ(nvx_compare_oid(c.get(), b.get()), 0);
    // -1 is stored as the unsigned 4294967295 and so compares greater than 2, although it is
    // printed as -1 again.
    EXPECT_EQ(neg.get()->ids[1], 4294967295u);
    EXPECT_EQ(dot(neg.get()), "1.-1");
    EXPECT_EQ(nvx_compare_oid(neg.get(), two.get()), 1);
    EXPECT_EQ(dot(b.get()), "1.3.6.1.4.1.99.3");

    oid* copy = nvx_copy_oid(b.get());
    EXPECT_EQ(nvx_compare_oid(copy, b.get()), 0);
    EXPECT_NE(copy->ids, b.get()->ids);
    nvx_free_oid(copy);
    nvx_free_oid(nullptr);

    std::string long_text = "enterprises";
    // The keyword becomes "1.3.6.1.4.1", 11 characters, which leaves 244 of the 255 for 122 copies
    // of ".7". That gives 6 + 122 = 128 components.
    for (int i = 0; i < 200; ++i) long_text += ".7";
    oid_ptr cut = from_dot(long_text.c_str());
    ASSERT_NE(cut.get(), nullptr);
    EXPECT_EQ(cut.get()->count, 128);  // the combined text is cut at 255 characters
}

TEST(CommonMib, CompareOids) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // The first differing component decides, compared as unsigned. Length counts only when one OID
    // is a prefix of the other, and then the shorter one is lower.
    const Case cases[] = {
        {"1.3.6", "1.3.6.1", -1}, {"1.3.6.1", "1.3.6", 1},     {"1.3.6", "1.3.6", 0},
        {"1.3.7", "1.3.6.1", 1},  {"1.2", "1.4294967295", -1},
    };
    for (const auto& c : cases) {
        oid_ptr a = from_dot(c.a), b = from_dot(c.b);
        EXPECT_EQ(nvx_compare_oid(a.get(), b.get()), c.result) << c.a << " vs " << c.b;
    }
    uint32_t ids[] = {1, 3};
    oid* o = nvx_make_oid_from_ints(ids, 2);
    EXPECT_EQ(dot(o), "1.3");
    nvx_free_oid(o);
}

// Keywords match whole and in any case. Unknown words and null give 0, so 0 is no valid code.
TEST(CommonMib, Keywords) {
    EXPECT_EQ(nvx_mib_type_from_text("integer"), 5);
    EXPECT_EQ(nvx_mib_type_from_text("Integer32"), 0);
    EXPECT_EQ(nvx_mib_type_from_text("timeticks"), 11);
    EXPECT_EQ(nvx_mib_access_from_text("READ-WRITE"), 3);
    EXPECT_EQ(nvx_mib_access_from_text("write-only"), 0);
    EXPECT_EQ(nvx_mib_status_from_text("Mandatory"), 2);
    EXPECT_EQ(nvx_mib_status_from_text(nullptr), 0);
}

TEST(CommonMib, OctetsAndValues) {
    octets* s = nvx_make_octet_from_text("abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->len, 3);
    EXPECT_EQ(s->bytes[3], 0);
    const uint8_t raw[] = {0, 0xFF, 7};
    octets* r = nvx_make_octetstring(raw, 3);
    EXPECT_EQ(memcmp(r->bytes, raw, 3), 0);
    EXPECT_EQ(r->bytes[3], 0);
    nvx_free_octetstring(r);
    EXPECT_EQ(nvx_make_octetstring(raw, -1), nullptr);

    mib_value* v = nvx_make_mib_value();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, 0);
    EXPECT_EQ(v->str, nullptr);
    // The value takes over s, which is why s is not freed on its own here, unlike r.
    v->str = s;
    nvx_free_mib_value(v);
    nvx_free_mib_value(nullptr);
}

TEST(CommonMib, StorageGroups) {
    EXPECT_EQ(first_storage_group(), 3);
    EXPECT_EQ(last_storage_group(), 16);
    // Groups are walked by feeding each result back in until -1. The numbers have a gap, from 9 to
    // 14, and a start below the first group gives 3.
    const std::pair<int, int> next[] = {{0, 3}, {7, 8}, {9, 14}, {16, -1}, {-5, 3}};
    for (auto [from, want] : next) EXPECT_EQ(next_storage_group(from), want) << from;
    EXPECT_EQ(mib_rev_minor(8), 11);
    EXPECT_EQ(mib_rev_minor(4), -1);
    EXPECT_EQ(mib_rev_minor(0), -1);
    EXPECT_EQ(mib_rev_major(16), 1);
    EXPECT_EQ(mib_condition(5), mib_rev_major(5));

    std::string root = enterprise_root_text();
    EXPECT_EQ(root, "1.3.6.1.4.1.32473");
    EXPECT_EQ(oid_text_in_storage_group((root + ".3.2.2.1").c_str()), 1);
    EXPECT_EQ(oid_text_in_storage_group((root + ".4.1").c_str()), 0);
    EXPECT_EQ(oid_text_in_storage_group(root.c_str()), 0);  // 7 components
    EXPECT_EQ(oid_text_in_storage_group((root + ".4294967294").c_str()), 0);
}
