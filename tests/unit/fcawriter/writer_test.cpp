// The fibre-channel registry writer, its trap objects and its sweeps, against real files under
// the sandbox's registry root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agent/register.h"
#include "agents/fca/families.h"
#include "agents/fca/model.h"
#include "agents/fca/sweep.h"
#include "agents/fca/traps.h"
#include "agents/fca/writer.h"
#include "common/mailitem.h"
#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"

// Checks the registry writer through the files it leaves on disk and the object records it keeps
// in memory. The fixture gives each test an empty registry directory, an empty object list and
// fresh trap counters, because all of that state is global and would otherwise leak from one test
// into the next. Tests store data through the shared helper or straight through the table update
// call, then compare the file's size, inode or parsed content with the record found by name. Trap
// objects take another road: they become files but do not enter the object list. The three hooks
// only return 0, since the tests call the writer's functions directly.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

using namespace vxa::test;

std::string fpath(const std::string& name) { return std::string(fca_dir()) + "/" + name; }

// Returns 0 for a missing file, so a caller must rule out 0 before it treats two equal results as
// the same file.
ino_t inode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Returns -1 for a missing file, which keeps absence apart from an empty file. It uses stat, so
// for a symbolic link it reports the target's size.
off_t size_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class FcaWriter : public ::testing::Test {
protected:
    // Runs once before the first SetUp, which matters because SetUp deletes the whole registry
    // directory.
    static void SetUpTestSuite() { require_sandbox(); }
    void SetUp() override {
        remove_registry_tree(fca_dir());
        make_dirs(fca_dir(), 1);
        release_fca_objs();
        // A test that sets this flag can return early on a failed ASSERT and leave it at 1; every
        // later write would then count as a rebuild.
        FcaList.rebuild = 0;
        traps_flag = -1;  // trap objects only; the mail road is the system tests'
        // File names carry the counter value, so names such as trap16007.0 hold only if counting
        // starts again at 0.
        reset_trap_counters();
    }
    void TearDown() override {
        release_fca_objs();
        publish_reset();
    }

    // Writes one object of the family with every data byte set to fill.
    std::string write_one(const fca_family& f, uint8_t fill, const size_list* sizes = nullptr) {
        char path[OBJ_PATH_LEN];
        // The indexes are fixed at 3 and 2, so a second call for the same family updates the same
        // object and file. The tests use this to compare consecutive writes.
        family_path(path, sizeof path, f, 3, 2);
        std::vector<uint8_t> data(static_cast<size_t>(f.data_size), fill);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The last
        // argument is the present mark; 0 leaves the object unmarked for the sweep.
        EXPECT_EQ(update_obj_table(path, data.data(), f.table, f.index_flag, f.data_size, sizes, 0), 0);
        return path;
    }
};

TEST_F(FcaWriter, EveryFamilyHasItsDataSizeAndFileSize) {
    struct Case {
        const fca_family* f;
        int attrs, data;
    } cases[] = {
        {&FAM_MISC, 3, 20},       {&FAM_HOST, 9, 420},        {&FAM_ARRAY, 12, 1060},   {&FAM_ACCEL, 13, 308},
        {&FAM_LOG, 12, 556},      {&FAM_PHY, 49, 956},        {&FAM_THRESHOLD, 12, 52}, {&FAM_SPARE, 9, 40},
        {&FAM_CHASSIS, 20, 2100}, {&FAM_IOSLOT, 3, 16},       {&FAM_PWRBAY, 9, 796},    {&FAM_FAN, 7, 56},
        {&FAM_TEMP, 8, 36},       {&FAM_BACKPLANE, 15, 1072}, {&FAM_SCSATTACH, 7, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f->base);
        // The expected counts are literals, not computed from the table, so an added row or a
        // changed size fails here.
        EXPECT_EQ(attr_table_rows(c.f->table), c.attrs);
        EXPECT_EQ(c.f->data_size, c.data);
        std::string path = write_one(*c.f, 0x11);
        // A file is a 252-byte head, 80 bytes for each attribute, then the data. FAM_SPARE with 9
        // attributes and 40 data bytes gives 252 + 720 + 40 = 1012.
        EXPECT_EQ(size_of(path), 252 + 80 * c.attrs + c.data);
        reg_obj* o = read_obj(path.c_str());
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->index_count, c.f->indexes);
        // Every value lies where the table puts it, and every name is a MIB variable.
        for (int j = 0; j < o->attr_count; ++j) {
            EXPECT_EQ(obj_attrs(o)[j].attr_num, j);
            EXPECT_EQ(obj_attrs(o)[j].max_size, c.f->table[j].size);
            // rfind with start position 0 can match only at the beginning, so a result of 0 means
            // the name has the prefix.
            EXPECT_EQ(std::string(c.f->table[j].name).rfind("nvx", 0), 0u);
        }
        // An object from read_obj belongs to the caller and is freed here. Pointers from
        // find_fca_obj point into the live list and must not be freed.
        free(o);
    }
    // The blink handler's offset is a constant, so it has to follow the table: a row resized or
    // inserted before the blink attribute moves the value.
    EXPECT_EQ(attr_table_offset(phy_attrs, PHY_BLINK_ATTR), PHY_BLINK_OFFSET);
    EXPECT_EQ(phy_attrs[PHY_BLINK_ATTR].access, ACCESS_RDWR);
    // Counts the attributes that are not read-only over all families; a row of size 0 ends each
    // table. The total of 1 means the blink time is the sole one a SET may change.
    int writable = 0;
    for (const fca_family* f : FCA_FAMILIES)
        for (int j = 0; f->table[j].size; ++j) writable += f->table[j].access != ACCESS_RD;
    EXPECT_EQ(writable, 1);
}

TEST_F(FcaWriter, RawValuesServeTheirCurrentSizes) {
    // A logical drive of three drives and one spare.
    size_list sizes{2, {7, 9}, {1, 3}};
    // The size list pairs attribute numbers with byte counts: attribute 7 holds 1 byte and
    // attribute 9 holds 3.
    std::string path = write_one(FAM_LOG, 0x22, &sizes);
    reg_obj* o = read_obj(path.c_str());
    ASSERT_NE(o, nullptr);
    size_t len = 0;
    ASSERT_NE(obj_attr_value(o, 9, &len), nullptr);
    EXPECT_EQ(len, 3u);
    ASSERT_NE(obj_attr_value(o, 7, &len), nullptr);
    EXPECT_EQ(len, 1u);
    // Attribute 8 is not in the size list, so it serves its full table size.
    ASSERT_NE(obj_attr_value(o, 8, &len), nullptr);
    EXPECT_EQ(len, 4u);
    free(o);
    // No spare: 0 bytes; a size beyond the attribute's room is held to it.
    size_list none{2, {7, 9}, {0, 999}};
    // The fill byte changes from 0x22 to 0x23 so that the data differs and the file is sure to be
    // written again with the new sizes.
    write_one(FAM_LOG, 0x23, &none);
    o = read_obj(path.c_str());
    ASSERT_NE(o, nullptr);
    obj_attr_value(o, 7, &len);
    EXPECT_EQ(len, 0u);
    obj_attr_value(o, 9, &len);
    // 999 was asked for, and the attribute has room for 256.
    EXPECT_EQ(len, 256u);
    free(o);
}

TEST_F(FcaWriter, EqualDataIsNotRewrittenAChangeOrARebuildIs) {
    std::string path = write_one(FAM_SPARE, 0x05);
    // A rewrite shows as a new inode number, because the writer puts a new file in place of the
    // old one. If it wrote into the existing file, these comparisons could not see it.
    ino_t first = inode_of(path);
    ASSERT_NE(first, 0u);
    write_one(FAM_SPARE, 0x05);
    EXPECT_EQ(inode_of(path), first) << "equal data rewrote the file";

    // Only the present mark differs: nothing written.
    char p[OBJ_PATH_LEN];
    family_path(p, sizeof p, FAM_SPARE, 3, 2);
    std::vector<uint8_t> same(static_cast<size_t>(FAM_SPARE.data_size), 0x05);
    ASSERT_EQ(update_obj_table(p, same.data(), spare_attrs, 2, FAM_SPARE.data_size, nullptr, 1), 0);
    EXPECT_EQ(inode_of(path), first);

    write_one(FAM_SPARE, 0x06);
    ino_t second = inode_of(path);
    EXPECT_NE(second, first);

    FcaList.rebuild = 1;
    // The data equals the last write, so only the rebuild flag can cause this one.
    write_one(FAM_SPARE, 0x06);
    EXPECT_NE(inode_of(path), second) << "a rebuild rewrites every object";
    FcaList.rebuild = 0;

    // A new object whose values are all zero is created but not written, unless a rebuild runs.
    family_path(p, sizeof p, FAM_SPARE, 9, 9);
    std::vector<uint8_t> zero(static_cast<size_t>(FAM_SPARE.data_size), 0);
    ASSERT_EQ(update_obj_table(p, zero.data(), spare_attrs, 2, FAM_SPARE.data_size, nullptr, 0), 0);
    // The -1 shows that no file exists, while the lookup below finds the record: an object can be
    // in the list without a file.
    EXPECT_EQ(size_of(p), -1);
    EXPECT_NE(find_fca_obj("fca/spare.9.9"), nullptr);
    // Without data the object exists and its file is not touched.
    family_path(p, sizeof p, FAM_HOST, 4);
    ASSERT_EQ(update_obj_table(p, nullptr, host_attrs, 1, FAM_HOST.data_size, nullptr, 0), 0);
    EXPECT_NE(find_fca_obj("fca/host.4"), nullptr);
    EXPECT_EQ(size_of(p), -1);
}

TEST_F(FcaWriter, ARebuildLetsWhatItNoLongerMeetsStayRemoved) {
    int dir = publish_open_dir("fca");
    ASSERT_GE(dir, 0);
    FcaList.rebuild = 1;
    start_rebuild_writes();
    std::string fan = write_one(FAM_FAN, 0x01);
    std::string temp = write_one(FAM_TEMP, 0x02);
    ASSERT_GT(size_of(fan), 0);
    ASSERT_GT(size_of(temp), 0);

    // The next rebuild empties the directory and meets only the fan: a rebuild without a sweep
    // keeps the temperature record, but its file stays removed, at this pass and the next.
    remove_dir_files(publish_dir_fd(dir));
    // The files were removed behind the publisher's back, so it has to be told that the directory
    // is empty before the rebuild writes again.
    publish_dir_emptied(dir);
    start_rebuild_writes();
    write_one(FAM_FAN, 0x01);
    // Must come after the rebuild's last write, since it acts on the objects that rebuild did not
    // write. Here that is the temperature object, whose file the passes below must not bring back.
    forget_unmet_objs();
    FcaList.rebuild = 0;
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(publish_pass(), 0);
        EXPECT_GT(size_of(fan), 0);
        EXPECT_EQ(size_of(temp), -1) << "pass " << pass;
    }
    EXPECT_NE(find_fca_obj("fca/temp.3.2"), nullptr);
}

TEST_F(FcaWriter, BlinkTimeSetIsStoredAndWrittenOnce) {
    std::string path = write_one(FAM_PHY, 0x01);
    ino_t written = inode_of(path);
    reg_obj* o = find_fca_obj("fca/phy.3.2");
    ASSERT_NE(o, nullptr);
    obj_attr* blink = &obj_attrs(o)[PHY_BLINK_ATTR];
    EXPECT_EQ(obj_set_handler(blink), &set_blink_time);
    // Attribute 46 is an ordinary read-only one, so no handler is found for it. It serves below as
    // the wrong attribute.
    EXPECT_EQ(obj_set_handler(&obj_attrs(o)[46]), nullptr);
    uint32_t thirty = 30;
    const uint8_t* v = reinterpret_cast<const uint8_t*>(&thirty);
    EXPECT_EQ(set_blink_time(SET_CHECK, o, blink, v, 4), 0);
    uint32_t held = 0;
    memcpy(&held, obj_data(o) + PHY_BLINK_OFFSET, 4);
    // The four bytes still hold the fill value 0x01 from write_one, so the 30 was checked but not
    // stored.
    EXPECT_EQ(held, 0x01010101u) << "the check phase changes nothing";
    EXPECT_EQ(set_blink_time(SET_COMMIT, o, &obj_attrs(o)[46], v, 4), -1);
    EXPECT_EQ(set_blink_time(SET_COMMIT, o, blink, v, 2), -1) << "a value shorter than 4 bytes";
    EXPECT_EQ(inode_of(path), written) << "a refused value writes nothing";

    // The SET as the framework applies it: the handler stores, the framework writes the file once.
    std::vector<uint8_t> msg(MAIL_ITEM_HEAD + 4 + 1, 0);
    mail_item item{};
    strncpy(item.name, "fca/phy.3.2", sizeof item.name - 1);
    item.op = SET_COMMIT;
    item.attr = PHY_BLINK_ATTR;
    item.value_len = 4;
    memcpy(msg.data(), &item, sizeof item);
    memcpy(msg.data() + MAIL_ITEM_HEAD, &thirty, 4);
    sets_flag = 0;
    // The file count runs on across writes, so the test compares the difference and not the total.
    uint64_t files = publish_write_stats().files;
    ASSERT_EQ(apply_set_request(reinterpret_cast<const mail_item*>(msg.data())), 0);
    EXPECT_EQ(publish_write_stats().files, files + 1) << "one write a SET";
    // Reads the value back from disk, which shows that the write took place after the handler had
    // stored 30 and not before.
    reg_obj* f = read_obj(path.c_str());
    ASSERT_NE(f, nullptr);
    uint32_t in_file = 0;
    ASSERT_TRUE(obj_attr_u32(f, PHY_BLINK_ATTR, &in_file));
    EXPECT_EQ(in_file, 30u);
    free(f);
}

TEST_F(FcaWriter, SweepDropsTheUnmarkedAndClearsTheMarks) {
    char keep[OBJ_PATH_LEN], gone[OBJ_PATH_LEN];
    family_path(keep, sizeof keep, FAM_TEMP, 1, 1);
    family_path(gone, sizeof gone, FAM_TEMP, 2, 1);
    std::vector<uint8_t> d(static_cast<size_t>(FAM_TEMP.data_size), 7);
    ASSERT_EQ(update_obj_table(keep, d.data(), temp_attrs, 2, FAM_TEMP.data_size, nullptr, 1), 0);
    ASSERT_EQ(update_obj_table(gone, d.data(), temp_attrs, 2, FAM_TEMP.data_size, nullptr, 0), 0);
    reg_obj* k = find_fca_obj("fca/temp.1.1");
    ASSERT_NE(k, nullptr);
    // obj_is_marked answers 0 for marked and -1 for unmarked, so its result must not be used as a
    // truth value.
    EXPECT_EQ(obj_is_marked(k), 0);
    EXPECT_EQ(obj_is_marked(find_fca_obj("fca/temp.2.1")), -1);
    sweep_unmarked_objs();
    // A swept object has to vanish from the lookup, from the list and from the disk.
    EXPECT_EQ(find_fca_obj("fca/temp.2.1"), nullptr);
    EXPECT_EQ(find_obj(&obj_Q, 0, "fca/temp.2.1"), nullptr);
    EXPECT_EQ(size_of(gone), -1);
    // The same pointer comes back, so the kept record was not rebuilt and k is still valid for the
    // next check.
    ASSERT_EQ(find_fca_obj("fca/temp.1.1"), k);
    // A mark lasts for one sweep. An object that is not marked again before the next one is
    // dropped, as the second sweep below shows.
    EXPECT_EQ(obj_is_marked(k), -1);
    EXPECT_GT(size_of(keep), 0);
    // A sweep with nothing marked empties the list.
    sweep_unmarked_objs();
    EXPECT_EQ(obj_Q, nullptr);
}

TEST_F(FcaWriter, TrapObjectsNamedByCounterAndKind) {
    struct Case {
        const fca_trap_kind* k;
        int data;
        const char* first_file;
    } cases[] = {
        {&TRAP_CTLR, 532, "trap16007.0"},
        {&TRAP_ACCEL, 536, "trap16004.0"},
        {&TRAP_ACCEL_BAD_DATA, 528, "trap16005.1"},
        {&TRAP_ACCEL_BATTERY, 528, "trap16006.2"},
        {&TRAP_LOG, 268, "trap16001.0"},
        {&TRAP_SPARE, 272, "trap16002.0"},
        {&TRAP_PHYS, 1044, "trap16003.0"},
        {&TRAP_SS_POWER, 1036, "trap8017"},
        {&TRAP_SS_UPS, 268, "trap8018"},
        {&TRAP_SS_FAN, 780, "trap8016"},
        {&TRAP_SS_TEMP, 272, "trap8019"},
    };
    // The order of the cases matters: the three accelerator kinds draw 0, 1 and 2 from one
    // counter, while storage system kinds have no counter in their names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k->id);
        EXPECT_EQ(trap_data_size(*c.k), c.data);
        // The values fill the attributes in order, so attribute 0 takes the text and attribute 1
        // takes 1234, as read back below.
        std::vector<trap_value> vals = {tv_text("Box One"), tv_num(1234), tv_num(2), tv_num(3)};
        ASSERT_EQ(raise_fca_trap(*c.k, vals, "text\n"), 0);
        reg_obj* o = read_obj(fpath(c.first_file).c_str());
        ASSERT_NE(o, nullptr) << c.first_file;
        EXPECT_EQ(o->data_size, c.data);
        EXPECT_EQ(std::string(o->name), std::string("fca/") + c.first_file);
        size_t len = 0;
        const uint8_t* name = obj_attr_value(o, 0, &len);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(name), "Box One");
        EXPECT_EQ(obj_attrs(o)[0].type, STRING_TYPE);
        EXPECT_EQ(obj_attrs(o)[1].type, SIGNED_TYPE);
        uint32_t t = 0;
        ASSERT_TRUE(obj_attr_u32(o, 1, &t));
        EXPECT_EQ(t, 1234u);
        free(o);
    }
    // The three accelerator kinds share one counter; the logical-drive kind counts on.
    EXPECT_EQ(trap_counter(TC_ACCEL), 3);
    // An empty value list is accepted. The logical-drive counter stood at 1 after its case above,
    // which gives trap16001.1.
    ASSERT_EQ(raise_fca_trap(TRAP_LOG, {}, "again\n"), 0);
    EXPECT_GT(size_of(fpath("trap16001.1")), 0);
    EXPECT_EQ(obj_Q, nullptr) << "trap objects never join the object list";
}

TEST_F(FcaWriter, SendRuleAndOneStorageSystemTrapPerKindAndPoll) {
    struct Case {
        uint8_t status, last, level;
        bool want;
    } cases[] = {
        {2, 0, 3, false}, {3, 0, 3, true}, {4, 0, 3, true},  {3, 3, 3, false},
        {2, 3, 3, true},  {4, 2, 4, true}, {3, 0, 4, false}, {5, 4, 3, true},
    };
    // The rows fit one rule: the status must have changed, and the new or the last status must
    // reach the level. So 2 after 3 at level 3 is sent as a recovery, 3 after 3 is not, and 3
    // after 0 at level 4 stays below.
    for (const auto& c : cases)
        EXPECT_EQ(passes_send_rule(c.status, c.last, c.level), c.want)
            << int(c.status) << " after " << int(c.last) << " level " << int(c.level);

    begin_ss_trap_poll();
    EXPECT_TRUE(ss_trap_slot_free(TRAP_SS_TEMP));
    ASSERT_EQ(raise_fca_trap(TRAP_SS_TEMP, {}, "t\n"), 0);
    // Raising a trap takes the slot of its own kind only, until the next poll begins and frees it.
    EXPECT_FALSE(ss_trap_slot_free(TRAP_SS_TEMP));
    EXPECT_TRUE(ss_trap_slot_free(TRAP_SS_FAN));
    begin_ss_trap_poll();
    EXPECT_TRUE(ss_trap_slot_free(TRAP_SS_TEMP));
}

TEST_F(FcaWriter, SweepsRemoveOnlyWhatTheDirectoryHolds) {
    const std::string dir = fca_dir();
    const std::string outside = std::string(REGISTRY_ROOT) + "/outside";
    write_file(outside, "keep");
    write_file(dir + "/trap16001.0", "x");
    write_file(dir + "/trap8017", "x");
    write_file(dir + "/xtrap", "x");
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/trapLink").c_str()), 0);

    trap_file_list list;
    // Names that a sweep must not act on: one climbs out of the directory, one does so behind a
    // trap prefix, and one lacks the prefix.
    list.names = {"../outside", "trap/../../outside", "notatrap"};
    trap_file_sweep(dir.c_str(), list);
    EXPECT_EQ(read_file(outside), "keep");
    // The test never wrote trap.0, so the sweep itself made it.
    EXPECT_GT(size_of(dir + "/trap.0"), -1);
    std::vector<std::string> want = {"trap.0", "trap16001.0", "trap8017", "trapLink"};
    EXPECT_EQ(list.names, want);

    write_file(dir + "/trap16002.0", "new");  // written after the listing: kept at the next sweep
    // Each sweep first removes the names listed by the sweep before, then lists what is there now.
    // A trap file therefore survives exactly one sweep after it appears.
    trap_file_sweep(dir.c_str(), list);
    EXPECT_EQ(size_of(dir + "/trap16001.0"), -1);
    EXPECT_EQ(size_of(dir + "/trap8017"), -1);
    EXPECT_GT(size_of(dir + "/trap16002.0"), 0);
    EXPECT_GT(size_of(dir + "/xtrap"), 0);
    EXPECT_EQ(read_file(outside), "keep") << "the link is removed, never its target";
    struct stat st {};
    // lstat looks at the link itself; stat would follow it to the outside file and could not show
    // whether the link is gone.
    EXPECT_NE(lstat((dir + "/trapLink").c_str(), &st), 0);
    want = {"trap.0", "trap16002.0"};
    EXPECT_EQ(list.names, want);

    // More than a hundred trap files: a hundred are listed.
    for (int i = 0; i < 120; ++i) write_file(dir + "/trap16003." + std::to_string(i), "x");
    trap_file_sweep(dir.c_str(), list);
    EXPECT_EQ(list.names.size(), TRAP_LIST_MAX);

    // The rebuild's removal: every file of the directory, no subdirectory, no link target.
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0750), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(remove_dir_files(dir.c_str()), 0);
    EXPECT_EQ(read_file(outside), "keep");
    int left = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) left += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(left, 1) << "only the subdirectory stays";
    EXPECT_EQ(remove_dir_files((dir + "/missing").c_str()), -1);
}

}  // namespace
