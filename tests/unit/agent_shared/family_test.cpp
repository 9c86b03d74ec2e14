// Objects laid out from an attribute table: names, indexes, value offsets and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "agent/agent.h"
#include "agent/family.h"
#include "common/registry.h"

// The framework's hooks, which these tests never call.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

// The sizes add up to 19 bytes, and each value starts where the one before it ends: 0, 4, 12 and
// 15. The three-byte raw row puts the last unsigned value at an offset that is not a multiple of
// four.
const attr_spec ROWS[] = {
    {"nvxTestIndex", 4, UNSIGNED_TYPE},
    {"nvxTestModel", 8, STRING_TYPE},
    {"nvxTestBytes", 3, RAW_TYPE},
    {"nvxTestCount", 4, UNSIGNED_TYPE},
};

class Family : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/objtable.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        delete_obj(&obj_Q, nullptr, 0);
        // rmdir removes only empty directories, so ide has to go before its parent; the results
        // are ignored.
        std::string cmd = dir + "/ide";
        rmdir(cmd.c_str());
        rmdir(dir.c_str());
    }
};

TEST_F(Family, RowsBecomeReadOnlyDescriptorsBackToBack)
{
    // The object's name is the last two parts of the path, and its indexes are the numbers after
    // the dots, 3 and 12.
    std::string path = dir + "/ide/thing.3.12";
    reg_obj* o = create_obj_from_table(19, 4, 2, path.c_str(), ROWS);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->name, "ide/thing.3.12");
    EXPECT_EQ(o->index_count, 2);
    EXPECT_EQ(o->index[0], 3);
    EXPECT_EQ(o->index[1], 12);
    EXPECT_EQ(o->attr_count, 4);
    EXPECT_EQ(o->data_size, 19);
    EXPECT_EQ(find_obj(&obj_Q, 0, "ide/thing.3.12"), o);
    // Running sums of the row sizes: 0, 0+4, 4+8, 12+3.
    size_t offsets[] = {0, 4, 12, 15};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const obj_attr* a = &obj_attrs(o)[i];
        EXPECT_EQ(std::string(a->name, obj_attr_name_len(a)), ROWS[i].name);
        EXPECT_EQ(a->max_size, ROWS[i].size);
        EXPECT_EQ(a->cur_size, ROWS[i].size);
        EXPECT_EQ(a->type, ROWS[i].type);
        EXPECT_EQ(a->access, ACCESS_RD);
        EXPECT_EQ(a->enabled, 1);
        EXPECT_EQ(a->attr_num, i);
        EXPECT_EQ(obj_set_handler(a), nullptr);
        EXPECT_EQ(obj_attr_value(o, i), obj_data(o) + offsets[i]);
    }
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(obj_data(o)[i], 0);

    // Texts keep a terminating zero within their size; a NUL ends a copied field.
    EXPECT_TRUE(obj_set_text(o, 1, "ABCDEFGHIJ"));
    // Eight bytes hold seven characters and the zero, so the ten-character text is cut after G.
    EXPECT_STREQ(reinterpret_cast<char*>(obj_data(o) + 4), "ABCDEFG");
    // The explicit length of 5 keeps the NUL inside the view; built from the bare literal, the
    // view would end at B.
    EXPECT_TRUE(obj_set_text(o, 1, std::string_view("AB\0CD", 5)));
    EXPECT_STREQ(reinterpret_cast<char*>(obj_data(o) + 4), "AB");
    EXPECT_TRUE(obj_set_u32(o, 3, 0xFFFFFFFF));
    EXPECT_EQ(obj_get_u32(o, 3), 0xFFFFFFFFu);
    EXPECT_EQ(obj_data(o)[12], 0);  // the raw field before it is untouched
    // Rows are numbered 0 to 3, so 4 is one past the last.
    EXPECT_FALSE(obj_set_u32(o, 4, 1));
    EXPECT_FALSE(obj_set_u32(o, 2, 1));  // three bytes hold no 32-bit value
}

TEST_F(Family, RefusesTakenNamesAndTablesLargerThanTheData)
{
    std::string path = dir + "/ide/thing.1";
    ASSERT_NE(create_obj_from_table(19, 4, 1, path.c_str(), ROWS), nullptr);
    EXPECT_EQ(create_obj_from_table(19, 4, 1, path.c_str(), ROWS), nullptr);
    std::string other = dir + "/ide/thing.2";
    // The rows need 19 bytes and 18 are offered; the lookup below shows that the refused object
    // was not queued either.
    EXPECT_EQ(create_obj_from_table(18, 4, 1, other.c_str(), ROWS), nullptr);
    EXPECT_EQ(find_obj(&obj_Q, 0, "ide/thing.2"), nullptr);
    // No rows, no data and a null table still make a valid object.
    EXPECT_NE(create_obj_from_table(0, 0, 0, (dir + "/ide/empty").c_str(), nullptr), nullptr);
}

}  // namespace
