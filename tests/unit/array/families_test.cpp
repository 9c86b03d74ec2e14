// The object families against their documented tables and the peer manager's pairing
// table; the shadow copy's write-on-change; the misc object, schedule arithmetic and phases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "agent/agent.h"
#include "agents/array/ctlr.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/schedule.h"
#include "peer/mibdefs.h"

namespace {

// One expected row per family: the word in its file names, the row count, the record size in bytes
// and the number of indexes that follow the word in an object name.
struct family_case {
    const family_desc* f;
    const char* word;
    int rows;
    int data_size;
    int index_count;
};

// data_size counts the values plus a closing 4-byte shadow word, so a new row in a family changes
// both numbers. For spare, the 11 values add up to 44 bytes and the record is 48.
const family_case FAMILIES[] = {
    {&FAMILY_CTLR, "ctlr", 21, 1096, 1},     {&FAMILY_CTLRPF, "ctlrpf", 7, 32, 2},
    {&FAMILY_ACCEL, "accel", 12, 304, 1},    {&FAMILY_LOG, "log", 13, 560, 2},
    {&FAMILY_LOGPF, "logpf", 13, 56, 3},     {&FAMILY_SPARE, "spare", 11, 48, 2},
    {&FAMILY_PHYS, "phys", 57, 773, 2},      {&FAMILY_THRESHOLD, "threshold", 36, 148, 2},
    {&FAMILY_SS, "ss", 16, 114, 2},          {&FAMILY_TAPEDRV, "tapedrv", 18, 267, 4},
    {&FAMILY_TAPECNT, "tapecnt", 9, 40, 4},
};

// A registry directory of the test's own, with the agent and stsys directories in it.
class ArrayFamilies : public ::testing::Test {
protected:
    std::string dir;
    ctlr_context c;
    // arx() is state shared by the whole test process, so each test points both directories at its
    // own temporary tree and resets the identification state before it creates objects. mkdtemp
    // fills in the X characters of t, which is why t is a writable array.
    void SetUp() override {
        char t[] = "/tmp/arxfam.XXXXXX";
        dir = mkdtemp(t);
        snprintf(arx().arx_dir, sizeof arx().arx_dir, "%s/arx", dir.c_str());
        snprintf(arx().stsys_dir, sizeof arx().stsys_dir, "%s/stsys", dir.c_str());
        std::filesystem::create_directories(arx().arx_dir);
        std::filesystem::create_directories(arx().stsys_dir);
        identify_first_reset();
        identify_pass_reset();
        c.cur_slot = 3;
    }
    // The object queue outlives a test as well. It is drained here until queue_remove gives null,
    // so that objects from one test are not still queued in the next.
    void TearDown() override {
        while (reg_obj* o = static_cast<reg_obj*>(queue_remove(&obj_Q, QUEUE_HEAD))) release_obj(o);
        std::filesystem::remove_all(dir);
    }
    // Creates one object of the family by comparing descriptor addresses. The controller,
    // controller performance and accelerator families take the slot directly; the others take the
    // context, whose slot SetUp made 3. The last return serves FAMILY_TAPECNT, so a new family
    // needs its own line above it.
    reg_obj* make(const family_desc* f) {
        if (f == &FAMILY_CTLR) return create_ctlr_obj(3);
        if (f == &FAMILY_CTLRPF) return create_ctlr_perf_obj(3);
        if (f == &FAMILY_ACCEL) return create_accel_obj(3);
        if (f == &FAMILY_LOG) return create_logdrv_obj(c, 1);
        if (f == &FAMILY_LOGPF) return create_logdrv_perf_obj(c, 1);
        if (f == &FAMILY_SPARE) return create_spare_obj(c, 9);
        if (f == &FAMILY_PHYS) return create_phys_obj(c, 5);
        if (f == &FAMILY_THRESHOLD) return create_threshold_obj(c, 5);
        if (f == &FAMILY_SS) return create_box_obj(c, 1);
        if (f == &FAMILY_TAPEDRV) return create_tape_drive_obj(c, 1, 4, 0);
        return create_tape_counters_obj(c, 1, 4, 0);
    }
};

// Walks each created record row by row, with off as the running sum of the value sizes. This ties
// the descriptor, the object and the pairing table together: a row added, moved or resized in one
// of them alone fails here.
TEST_F(ArrayFamilies, TablesMatchTheirLayoutAndThePairingTable) {
    ASSERT_EQ(all_families().size(), std::size(FAMILIES));
    for (const family_case& c : FAMILIES) {
        SCOPED_TRACE(c.word);
        EXPECT_STREQ(c.f->word, c.word);
        EXPECT_EQ(family_row_count(*c.f), c.rows);
        EXPECT_EQ(family_data_size(*c.f), c.data_size);
        reg_obj* o = make(c.f);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->attr_count, c.rows);
        EXPECT_EQ(o->data_size, c.data_size);
        EXPECT_EQ(o->index_count, c.index_count);
        const obj_attr* a = obj_attrs(o);
        const uint8_t* data = obj_data(o);
        int off = 0;
        for (int n = 0; n < c.rows; ++n) {
            // The name's length comes from obj_attr_name_len, so the string is built without
            // relying on a terminator.
            std::string name(a[n].name, obj_attr_name_len(&a[n]));
            SCOPED_TRACE(name);
            // value_offset counts from the attribute's own address and not from the start of the
            // data, so the attribute address is added before comparing with data + off.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&a[n]) + a[n].value_offset, data + off);
            EXPECT_EQ(a[n].attr_num, n);
            EXPECT_EQ(a[n].enabled, 1);
            // The blink time row of the physical drives is the one attribute that is writable and
            // has a set handler. The checks below hold in both directions: a second writable row
            // anywhere fails as well.
            bool blink = c.f == &FAMILY_PHYS && n == PHYS_BLINK_TIME;
            EXPECT_EQ(name == "nvxDaPhyDrvBlinkTime", blink);
            EXPECT_EQ(a[n].access, blink ? ACCESS_RDWR : ACCESS_RD);
            EXPECT_EQ(obj_set_handler(&a[n]) != nullptr, blink);
            mib_pair* p = find_mib_pair(name.c_str());
            ASSERT_NE(p, nullptr) << "every attribute is served under its own name";
            EXPECT_EQ(p->index_count, c.index_count);
            EXPECT_EQ(std::string(p->file), std::string(c.f->dir_word) + "/" + c.word);
            off += a[n].max_size;
        }
        // After the last row, off is where the shadow word starts. For ctlrpf the values end at 28
        // and the record at 32.
        EXPECT_EQ(off + 4, c.data_size);
        // memcpy is needed because the word may lie at an odd offset; in the phys record it starts
        // at 769.
        uint32_t shadow_word;
        memcpy(&shadow_word, data + c.data_size - 4, 4);
        EXPECT_EQ(shadow_word, 0u) << "no address in the record";
    }
}

// Text values of odd length push later integers off their 4-byte boundary. Row 51 starts at 745,
// which is 4 x 186 + 1, so set and get must work byte by byte or through a copy.
TEST_F(ArrayFamilies, PhysicalDriveUnalignedValues) {
    reg_obj* o = create_phys_obj(c, 5);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(family_offset(FAMILY_PHYS, 51), 745);  // nvxDaPhyDrvPreFailMonitoring
    // Row 56 starts at 765 and takes 4 bytes; the shadow word then fills 769 to 772, which gives
    // the record size of 773.
    EXPECT_EQ(family_offset(FAMILY_PHYS, 56) + 4, 769);  // the shadow word
    EXPECT_TRUE(obj_set_u32(o, 51, 0xA1B2C3D4));
    // The lowest byte of 0xA1B2C3D4 comes first, so the value is stored in little-endian order.
    EXPECT_EQ(obj_data(o)[745], 0xD4);
    EXPECT_EQ(obj_get_u32(o, 51), 0xA1B2C3D4u);
    EXPECT_FALSE(obj_set_u32(o, 2, 1)) << "a text attribute takes no integer";
    EXPECT_STREQ(o->name, "arx/phys.3.5");
}

TEST_F(ArrayFamilies, NamesAndRepeatedCreation) {
    // A pair in slots 3 and 4: the partner names its drive objects by slot 3.
    c.cur_slot = 3;
    // Both halves of the pair must be noted, each with cur_slot set to the controller it comes
    // from. The context is left on slot 4, so the objects below are created from the partner's
    // side.
    note_pair(c, 0x04, 3, 4);
    c.cur_slot = 4;
    note_pair(c, 0x00, 3, 4);
    reg_obj* spare = create_spare_obj(c, 9);
    ASSERT_NE(spare, nullptr);
    EXPECT_STREQ(spare->name, "arx/spare.3.9");
    // Creating a spare or a box again returns the existing object, whereas a second logical drive
    // object with the same name is refused with null. Callers must therefore treat null from
    // create_logdrv_obj as a possible duplicate.
    EXPECT_EQ(create_spare_obj(c, 9), spare) << "a spare shared by several logical drives is one object";
    reg_obj* box = create_box_obj(c, 2);
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->name, "stsys/ss.3.2");
    EXPECT_EQ(create_box_obj(c, 2), box);
    reg_obj* log = create_logdrv_obj(c, 0);
    ASSERT_NE(log, nullptr);
    EXPECT_STREQ(log->name, "arx/log.3.0");
    EXPECT_EQ(create_logdrv_obj(c, 0), nullptr);
    reg_obj* ctlr = create_ctlr_obj(4);
    ASSERT_NE(ctlr, nullptr);
    EXPECT_STREQ(ctlr->name, "arx/ctlr.4") << "controller objects keep the controller's own slot";
    reg_obj* tape = create_tape_drive_obj(c, 2, 5, 0);
    ASSERT_NE(tape, nullptr);
    EXPECT_STREQ(tape->name, "arx/tapedrv.4.2.5.0") << "tape objects use the controller's slot";
    // The performance objects carry one more index, 1, after the usual ones. That makes three for
    // logpf and two for ctlrpf, as in the table of families.
    EXPECT_STREQ(create_logdrv_perf_obj(c, 7)->name, "arx/logpf.3.7.1");
    EXPECT_STREQ(create_ctlr_perf_obj(4)->name, "arx/ctlrpf.4.1");
}

// What can be seen of a file from outside. The bytes show a change of content, the time a rewrite
// in place, and the inode a replacement by a new file with equal content.
struct file_state {
    std::string bytes;
    timespec mtime{};
    ino_t ino = 0;
};

// A path that cannot be read by stat gives the empty state, so the caller has to check that bytes
// is not empty before it compares two states.
file_state state_of(const char* path) {
    file_state s;
    struct stat st {};
    if (stat(path, &st) != 0) return s;
    s.mtime = st.st_mtim;
    s.ino = st.st_ino;
    FILE* f = fopen(path, "rb");
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) s.bytes.append(b, n);
    fclose(f);
    return s;
}

TEST_F(ArrayFamilies, WriteOnChange) {
    reg_obj* log = create_logdrv_obj(c, 2);
    reg_obj* tape = create_tape_drive_obj(c, 1, 4, 0);
    ASSERT_TRUE(log && tape);
    // The write counters run on through the whole process, so the test compares differences from
    // this point and not absolute numbers.
    write_stats before = publish_write_stats();
    // The first update writes, whatever the values: an all-zero tape object too.
    EXPECT_EQ(write_if_changed(tape), 0);
    EXPECT_TRUE(std::filesystem::exists(tape->path));
    obj_set_u32(log, 3, 2);
    obj_set_raw(log, 7, std::vector<uint8_t>{0, 1});
    EXPECT_EQ(write_if_changed(log), 0);
    file_state s1 = state_of(log->path);
    ASSERT_FALSE(s1.bytes.empty());
    // write_if_changed returns 0 both when it writes and when it has nothing to write, so the
    // counter is what tells the two apart. Here one write is for the tape object and one for the
    // log object.
    EXPECT_EQ(publish_write_stats().files, before.files + 2);
    // The same values again: nothing written.
    obj_set_u32(log, 3, 2);
    obj_set_raw(log, 7, std::vector<uint8_t>{0, 1});
    EXPECT_EQ(write_if_changed(log), 0);
    EXPECT_EQ(write_if_changed(tape), 0);
    // The inode and both parts of the time are compared too, since equal bytes alone would not
    // reveal a needless rewrite.
    file_state s2 = state_of(log->path);
    EXPECT_EQ(s2.bytes, s1.bytes);
    EXPECT_EQ(s2.ino, s1.ino);
    EXPECT_EQ(s2.mtime.tv_sec, s1.mtime.tv_sec);
    EXPECT_EQ(s2.mtime.tv_nsec, s1.mtime.tv_nsec);
    EXPECT_EQ(publish_write_stats().files, before.files + 2);
    // A raw list that loses its last entry (a 0 byte) changes the object.
    obj_set_raw(log, 7, std::vector<uint8_t>{0});
    EXPECT_EQ(write_if_changed(log), 0);
    EXPECT_EQ(publish_write_stats().files, before.files + 3);
    // A value change writes.
    obj_set_u32(log, 3, 3);
    EXPECT_EQ(write_if_changed(log), 0);
    EXPECT_NE(state_of(log->path).bytes, s1.bytes);
    EXPECT_EQ(publish_write_stats().files, before.files + 4);
    // Every update writes with write_always.
    EXPECT_EQ(write_always(log), 0);
    EXPECT_EQ(publish_write_stats().files, before.files + 5);
}

TEST_F(ArrayFamilies, MiscObject) {
    // Set before creation, because the object takes its period from this global.
    poll_time = 45;
    reg_obj* o = create_misc_obj();
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->name, "arx/misc");
    EXPECT_EQ(o->attr_count, 4);
    // Three named 4-byte values fill bytes 0 to 11. The fourth attribute has no name and no size,
    // and the last 4 bytes hold the poll period.
    EXPECT_EQ(o->data_size, 16);
    EXPECT_EQ(o->index_count, 0);
    const char* names[] = {"nvxDaMibRevMajor", "nvxDaMibRevMinor", "nvxDaMibCondition"};
    for (int n = 0; n < 3; ++n) {
        EXPECT_STREQ(obj_attrs(o)[n].name, names[n]);
        EXPECT_EQ(obj_attrs(o)[n].type, SIGNED_TYPE);
        EXPECT_EQ(find_mib_pair(names[n])->index_count, 0);
    }
    EXPECT_EQ(obj_attrs(o)[3].max_size, 0);
    EXPECT_EQ(obj_attrs(o)[3].name[0], 0);
    EXPECT_EQ(obj_get_u32(o, 0), 1u);
    EXPECT_EQ(obj_get_u32(o, 1), 21u);
    EXPECT_EQ(obj_get_u32(o, 2), 2u);
    uint32_t period;
    memcpy(&period, obj_data(o) + 12, 4);
    EXPECT_EQ(period, 45u);
    // Of the values tried, 0 and 5 are refused and 4 is accepted; the object starts with condition
    // 2.
    EXPECT_EQ(set_mib_condition(0), -1);
    EXPECT_EQ(set_mib_condition(5), -1);
    EXPECT_EQ(set_mib_condition(4), 0);
    EXPECT_EQ(obj_get_u32(o, 2), 4u);
    // Put back because poll_time is a global that later tests would otherwise inherit.
    poll_time = DEFAULT_POLL_TIME;
}

// In each case with slots the result is the largest entry, wherever it stands: {4, 3} gives 4 just
// as {3, 4, 2} does. Zero entries do not count, and an empty list gives 2.
TEST(ArraySchedule, OverallCondition) {
    struct {
        std::vector<uint8_t> slots;
        int want;
    } cases[] = {
        {{}, 2}, {{2, 3, 0, 2}, 3}, {{3, 4, 2}, 4}, {{4, 3}, 4}, {{1, 0, 2}, 2}, {{0, 0, 3}, 3}, {{2, 2, 2, 2, 4}, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(overall_condition(c.slots.data(), int(c.slots.size())), c.want);
}

// The delay is a fifth of the poll time in whole seconds and at least 1. A poll time of 30 gives
// 6, while 4 / 5 would be 0 and is raised to 1.
TEST(ArraySchedule, QuickRearm) {
    EXPECT_EQ(quick_rearm_seconds(30), 6u);
    EXPECT_EQ(quick_rearm_seconds(10), 2u);
    EXPECT_EQ(quick_rearm_seconds(5), 1u);
    EXPECT_EQ(quick_rearm_seconds(4), 1u) << "below 5 seconds the quick passes come a second apart";
    EXPECT_EQ(quick_rearm_seconds(1), 1u);
}

// The phases start at 1 and are advanced ten times. The logical drive byte ends at 9 although ten
// steps of one would lead to 11, so it stops there; the tape byte already stops at 3. The drive
// and box bytes move with the logical drive byte.
TEST(ArraySchedule, PhasesAfterEachPass) {
    family_phases p;
    // Pass 2 sees 1 everywhere; after it the controller byte is 0 for good.
    std::vector<std::pair<uint8_t, uint8_t>> seen;  // (logical drive byte, tape byte)
    for (int pass = 3; pass <= 12; ++pass) {
        advance_phases(p);
        seen.emplace_back(p.logdrv, p.tape);
        EXPECT_EQ(p.ctlr, 0);
        EXPECT_EQ(p.phys, p.logdrv);
        EXPECT_EQ(p.box, p.logdrv);
    }
    EXPECT_EQ(seen.front(), std::make_pair(uint8_t(2), uint8_t(2)));
    EXPECT_EQ(seen[1], std::make_pair(uint8_t(3), uint8_t(3)));
    EXPECT_EQ(seen.back(), std::make_pair(uint8_t(9), uint8_t(3)));
}

}  // namespace
