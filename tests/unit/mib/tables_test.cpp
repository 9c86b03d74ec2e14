// The compiled-in tables, the datagram builders and the reading of the socket base.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/mibvalue.h"
#include "peer/mibdefs.h"
#include "peer/subagent.h"
#include "protocol/datagram.h"
#include "tests/fixtures/registry/fixture.h"
#include "tests/support/tempdir.h"
#include "vxa_config.h"

namespace {

// Expected identifiers are written relative to the root, so ".3.1.1" stands for the full dotted
// form whatever ENTERPRISE_ROOT holds.
std::string er(const std::string& rest) { return std::string(ENTERPRISE_ROOT) + rest; }

// The group is the first component after the root. Nothing checks the component count, so the
// identifier passed in must be longer than the root.
int group_of(const oid* o) { return static_cast<int>(o->ids[ENTERPRISE_ROOT_LEN]); }

class MibTables : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The tests below then share the global tables
    // it built, so a test that changed an entry would affect those after it.
    static void SetUpTestSuite() { ASSERT_EQ(get_mib_defs(), 0); }
};

TEST_F(MibTables, DefinitionRowsAndTheirTexts) {
    ASSERT_EQ(mib_def_count, 752);
    std::map<std::string, int> syntax, access, status, group;
    std::set<std::string> names, dots;
    std::vector<std::vector<uint32_t>> oids;
    for (int i = 0; i < mib_def_count; ++i) {
        const mib_def_row& r = mib_def_table[i];
        ++syntax[r.syntax];
        ++access[r.access];
        ++status[r.status];
        oid* o = nvx_make_oid_from_dot(r.dot);
        ASSERT_NE(o, nullptr);
        ++group[std::to_string(group_of(o))];
        // The components are copied out because the parsed identifier is freed on the next line.
        // As vectors they also sort component by component, so 5 comes before 14, which dotted
        // text would not give.
        oids.emplace_back(o->ids, o->ids + o->count);
        nvx_free_oid(o);
        // insert() reports false in its second member when the key is already there, so a repeated
        // name or dot fails at the row that repeats it.
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        EXPECT_TRUE(dots.insert(r.dot).second) << r.dot;
        // The dot after the root is part of the comparison. With a root of "1.2", the text
        // "1.20.3" must not pass, and it fails because "1.2." is what is compared.
        EXPECT_EQ(strncmp(r.dot, ENTERPRISE_ROOT ".", strlen(ENTERPRISE_ROOT) + 1), 0) << r.dot;
    }
    // One more row follows the counted ones, and its null name ends the table. Rows must therefore
    // be added before it.
    EXPECT_EQ(mib_def_table[mib_def_count].name, nullptr);
    // Sorted, a row that is a prefix of another sits right before one of its extensions.
    std::sort(oids.begin(), oids.end());
    for (size_t i = 1; i < oids.size(); ++i) {
        const auto &a = oids[i - 1], &b = oids[i];
        // Equal rows are caught as well, since sizes may be equal. For example, {3, 1} followed by
        // {3, 1, 2} fails, while {3, 1} followed by {3, 2} passes.
        EXPECT_FALSE(a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin())) << "sorted row " << i;
    }
    // Comparing whole maps also fails on an unexpected key, such as a misspelt syntax. Each of the
    // four maps adds up to the 752 rows, so adding one row means raising one number in each of
    // them.
    EXPECT_EQ(syntax,
              (std::map<std::string, int>{
                  {"INTEGER", 494}, {"Counter", 126}, {"DisplayString", 104}, {"OctetString", 16}, {"Gauge", 12}}));
    EXPECT_EQ(access, (std::map<std::string, int>{{"read-only", 749}, {"read-write", 3}}));
    EXPECT_EQ(status, (std::map<std::string, int>{{"mandatory", 656}, {"deprecated", 95}, {"optional", 1}}));
    EXPECT_EQ(group,
              (std::map<std::string, int>{{"3", 251}, {"5", 170}, {"7", 15}, {"8", 100}, {"14", 51}, {"16", 165}}));
}

TEST_F(MibTables, PairedVariablesSortedWithoutDuplicateOrPrefix) {
    ASSERT_EQ(mib_pair_count, 602);
    ASSERT_EQ(mibdefs_count, 602);
    std::map<int, int> per_group;
    std::set<std::string> files;
    for (int i = 0; i < mibdefs_count; ++i) {
        const mibdef* d = mibdefsarray[i].def;
        ++per_group[group_of(d->oid)];
        files.insert(d->pairs_ptr->file);
        // The entries are shared by the whole suite, so this holds only while no earlier test has
        // moved an index from its initial -1.
        EXPECT_EQ(d->pairs_ptr->attr_index.load(), -1);
        // Two conditions are compared with each other: a scalar with index components fails, and
        // so does a table column without them.
        EXPECT_EQ(d->pairs_ptr->kind == SCALAR, d->pairs_ptr->index_count == 0) << d->pairs_ptr->name;
        // The first entry has no predecessor to compare with, but the checks above still have to
        // cover it.
        if (i == 0) continue;
        const oid* a = mibdefsarray[i - 1].def->oid;
        const oid* b = d->oid;
        // Strictly less refuses both a wrong order and two equal identifiers.
        ASSERT_LT(nvx_compare_oid(a, b), 0) << mibdefsarray[i - 1].asn_dot << " " << mibdefsarray[i].asn_dot;
        // Only the components both identifiers have are compared. If all of them match, the
        // shorter one is a prefix. Byte order does not matter to memcmp here, because only
        // equality is tested.
        int shorter = std::min(a->count, b->count);
        EXPECT_NE(memcmp(a->ids, b->ids, sizeof(uint32_t) * shorter), 0)
            << mibdefsarray[i - 1].asn_dot << " is a prefix of " << mibdefsarray[i].asn_dot;
    }
    // The groups add up to the 602 entries. Group 7 has 15 rows in the definition table but no
    // entry here.
    EXPECT_EQ(per_group, (std::map<int, int>{{3, 215}, {5, 130}, {8, 87}, {14, 51}, {16, 119}}));
    EXPECT_EQ(files.size(), 44u);
    EXPECT_EQ(vxa::fixture::families().size(), 44u);
    EXPECT_STREQ(mibdefsarray[0].def->pairs_ptr->name, "nvxDaMibRevMajor");
    EXPECT_EQ(std::string(mibdefsarray[0].asn_dot), er(".3.1.1"));
    EXPECT_STREQ(mibdefsarray[601].def->pairs_ptr->name, "nvxFcaHostCntlrTapeCntlrList");
    EXPECT_EQ(std::string(mibdefsarray[601].asn_dot), er(".16.2.7.1.1.9"));
    EXPECT_EQ(get_mib_defs(), 0);  // a second build keeps the first
    EXPECT_EQ(mibdefs_count, 602);
}

TEST_F(MibTables, LookupByName) {
    // The kind is compared only for served names, so the zeros in the other rows are placeholders.
    struct Case {
        const char* name;
        const char* dot;  // nullptr: not served
        uint8_t kind;
    } cases[] = {
        {"nvxDaLogDrvStatus", ".3.2.3.1.1.4", TABLE},
        {"nvxIdeMibCondition", ".14.1.3", SCALAR},
        {"nvxDaLogDrvOsName", nullptr, 0},
        {"nvxScsiCntlrModelExtended", nullptr, 0},
        {"nvxSsMibCondition", nullptr, 0},
        {"nvxSbDevModel", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t kind = 0;
        char* dot = get_mib_oid_by_name(c.name, &kind);
        // Both lookups must agree: a name without a pair gives null from each of them.
        EXPECT_EQ(find_mib_pair(c.name) != nullptr, c.dot != nullptr);
        if (!c.dot) {
            EXPECT_EQ(dot, nullptr);
            continue;
        }
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(std::string(dot), er(c.dot));
        EXPECT_EQ(kind, c.kind);
        // The returned text is allocated for the caller, who releases it with free().
        free(dot);
    }
}

// Each IDE family's index count as its agent names the files: a GET builds the file name
// from that many index components.
TEST_F(MibTables, IdeFamiliesIndexCounts) {
    struct Case {
        const char* name;
        uint8_t indexes;
    } cases[] = {
        {"nvxIdeIdentIndex", 1},           {"nvxIdeIdentUltraAtaAvailability", 1},
        {"nvxIdeControllerModel", 1},      {"nvxIdeAtaDiskSerialNumber", 2},
        {"nvxIdeAtapiDeviceModel", 2},     {"nvxIdeLogicalDriveRebuildingDisk", 2},
        {"nvxIdeMibCondition", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mib_pair* p = find_mib_pair(c.name);
        ASSERT_NE(p, nullptr);
        // Scalars are skipped here; their zero index count is already checked for the whole array
        // in the paired-variables test.
        if (p->kind == TABLE) {
            EXPECT_EQ(p->index_count, c.indexes);
        }
    }
}

// Copies the datagram as raw bytes, padding included. The structures below are declared without
// initial values, so a builder that left any byte unset could fail the comparison.
std::vector<uint8_t> bytes_of(const void* p) {
    auto* b = static_cast<const uint8_t*>(p);
    return {b, b + SUBAGENT_MSG_SIZE};
}

// Writes the value least significant byte first, whatever the host's order: 25378 is 0x6322 and
// becomes 22 63 00 00. The unsigned cast keeps the shift well defined for negative values.
void put32(std::vector<uint8_t>& v, size_t at, int32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i));
}

TEST(MibDatagrams, RegisterUnregisterAndResponseBytes) {
    std::vector<uint8_t> want(SUBAGENT_MSG_SIZE, 0);
    // The kind is at byte 0, the name starts at 8, and the three numbers follow at 92, 96 and 100
    // in argument order. Everything else, including the rest of the name field, must be zero.
    want[0] = 1;
    memcpy(&want[8], "Rividir_Odad", 12);
    put32(want, 92, 25378);
    put32(want, 96, 14);
    put32(want, 100, 4242);
    subagent_reg_msg reg;
    build_register_msg(&reg, "Rividir_Odad", 25378, 14, 4242);
    EXPECT_EQ(bytes_of(&reg), want);

    want.assign(SUBAGENT_MSG_SIZE, 0);
    want[0] = 2;
    put32(want, 8, 16);
    subagent_msg m;
    build_unregister_msg(&m, 16);
    EXPECT_EQ(bytes_of(&m), want);

    // An INTEGER answer carries the value in the integer word; data stays zero.
    const int32_t ids[] = {1, 3, 6, 1, 4, 1, 32473, 3, 1, 2, 0};
    const uint8_t junk[4] = {9, 9, 9, 9};
    want.assign(SUBAGENT_MSG_SIZE, 0);
    want[0] = 8;
    for (int i = 0; i < 11; ++i) put32(want, 12 + 4 * i, ids[i]);
    put32(want, 132, 11);
    put32(want, 136, 17);
    put32(want, 396, 4);
    put32(want, 400, 1);
    // The junk bytes must not show up in the data area, yet their length of 4 is still expected at
    // offset 396. The identifier's words start at 12, its count is at 132, the integer at 136 and
    // the answer type at 400.
    build_response_msg(&m, ids, 11, SUBAGENT_ANS_INTEGER, 17, junk, 4);
    EXPECT_EQ(bytes_of(&m), want);

    // A string answer carries its bytes and length; the integer word stays zero.
    want.assign(SUBAGENT_MSG_SIZE, 0);
    want[0] = 8;
    for (int i = 0; i < 11; ++i) put32(want, 12 + 4 * i, ids[i]);
    put32(want, 132, 11);
    memcpy(&want[140], "abc", 3);
    put32(want, 396, 3);
    put32(want, 400, 2);
    // The integer argument is again 17, but offset 136 is expected to stay zero because the answer
    // type is not an integer.
    build_response_msg(&m, ids, 11, SUBAGENT_ANS_OCTETS, 17, reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(bytes_of(&m), want);

    // The error answer: kind 8 and nothing else.
    want.assign(SUBAGENT_MSG_SIZE, 0);
    want[0] = 8;
    build_response_msg(&m, nullptr, 0, SUBAGENT_ANS_ERROR, 0, nullptr, 0);
    EXPECT_EQ(bytes_of(&m), want);

    // Oversized counts never copy past the datagram.
    std::vector<int32_t> many(64, 7);
    std::vector<uint8_t> big(1024, 'x');
    // The identifier area from 12 to 131 holds 30 words, so 64 components must be cut. The two
    // checks below show that the last place of each array is still filled, so the input is
    // shortened and not dropped.
    build_response_msg(&m, many.data(), 64, SUBAGENT_ANS_OCTETS, 0, big.data(), 1024);
    EXPECT_EQ(m.oid[SUBAGENT_MAX_OID - 1], 7);
    EXPECT_EQ(m.data[SUBAGENT_MAX_DATA - 1], 'x');
}

TEST(MibSocketBase, ReadFromTheConfigurationFile) {
    vxa::test::TempDir dir("mib-base");
    ASSERT_FALSE(dir.path.empty());
    // The keyword matches in any letter case and may follow blanks, and digits are read up to the
    // first other character. An equals sign gives 0 and not the default. Values of 4294967295 and
    // above fall back to 25375, and the first of two lines wins. 95000 is kept whole, although its
    // low 16 bits are 29464.
    struct Case {
        const char* text;  // nullptr: no file
        int base;
    } cases[] = {
        {nullptr, 25375},
        {"", 25375},
        {"  VXAXSOCKETBASE 30000\n", 30000},
        {"vxaXSocketBase=30000\n", 0},
        {"# vxaXSocketBase 1\n\ntrapemail /bin/true\n", 25375},
        {"\tvxaxsocketbase\t 26000abc\n", 26000},
        {"vxaXSocketBase 4294967295\n", 25375},
        {"vxaXSocketBase 99999999999\n", 25375},
        {"vxaXSocketBase 1\nvxaXSocketBase 2\n", 1},
        {"vxaXSocketBase 95000\n", 95000},  // the port is its low 16 bits
    };
    std::string path = dir / "vxa.conf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // Each row starts without a file, so a no-file row works wherever it stands. The result is
        // ignored because there may be nothing to remove.
        unlink(path.c_str());
        if (c.text) {
            FILE* f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(c.text, f);
            fclose(f);
        }
        EXPECT_EQ(socket_base_from_file(path.c_str()), c.base);
    }
}

}  // namespace
