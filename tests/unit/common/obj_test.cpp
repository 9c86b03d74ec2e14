/*
 * Checks registry objects in memory, on disk and in lists. An object is one block: a 252-byte
 * header, 80-byte attribute descriptors, then the data, and log_data writes that block as it
 * stands. Tests build a record with create_obj and init_attr, write it, and compare the file or
 * the result of read_obj with bytes laid out by hand. Damaged copies of those bytes show what
 * read_obj refuses and what only the value accessor catches. Objects from create_obj end in
 * release_obj, while blocks from read_obj are given to free.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bytes.h"
#include "common/obj.h"
#include "common/registry.h"

using vxa::test::Bytes;
using vxa::test::Capture;
using vxa::test::TempDir;

namespace {

// A drive-array style record: an UNSIGNED status and an 8-byte STRING name, 424 bytes in all.
reg_obj* make_log_record(queue* list, const std::string& path, uint32_t id) {
    // The block takes 252 + 2 x 80 + 12 = 424 bytes. The result is null when the list already
    // holds the name, and the duplicate test relies on getting that null back.
    reg_obj* o = create_obj(list, id, path.c_str(), 1, 12, 2);
    if (!o) return nullptr;
    uint8_t* data = obj_data(o);
    // Attributes are numbered from 1 but sit in the array from 0.
    init_attr(1, &obj_attrs(o)[0], "nvxDaLogDrvStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1, data, nullptr);
    init_attr(2, &obj_attrs(o)[1], "nvxName", 8, STRING_TYPE, ACCESS_RDWR, 1, data + 4, nullptr);
    uint32_t seven = 7;
    memcpy(data, &seven, 4);
    memcpy(data + 4, "abc", 4);
    return o;
}

// The same record written out field by field from the layout tables.
Bytes expected_log_record(const std::string& path, uint32_t id, int32_t mbox) {
    Bytes b(424);
    b.u32(0, mbox).str(4, path).str(104, "arx/log.3.12").u32(164, id);
    b.u32(168, 3).u32(172, 12).u32(228, 2).u32(232, 424).u32(236, 2).u32(240, 12);
    // descriptor 0 at 252, its value at 412
    b.str(252, "nvxDaLogDrvStatus").u16(312, 4).u16(314, 4).u8(316, 0).u8(317, 2).u8(318, 1);
    // A value's offset counts from its own descriptor, not from the start of the record: 252 + 160
    // = 412 here and 332 + 84 = 416 below. This lets the block be written and read back at another
    // address unchanged.
    b.u32(324, 160).u16(328, 1);
    // descriptor 1 at 332, its value at 416
    b.str(332, "nvxName").u16(392, 8).u16(394, 8).u8(396, 2).u8(397, 0).u8(398, 1);
    b.u32(404, 84).u16(408, 2);
    b.u32(412, 7).str(416, "abc");
    return b;
}

// Used only for its address, as a handler to be stored and looked up again.
int accept_all(int, reg_obj*, obj_attr*, const uint8_t*, int) { return 0; }

// Takes each object off the list before releasing it, so the list never points at a released one.
// Ends when the queue returns null, so an empty list is fine.
void free_list(queue* q) {
    while (auto* o = static_cast<reg_obj*>(queue_remove(q, QUEUE_HEAD))) release_obj(o);
}

}  // namespace

TEST(CommonObj, FileBytesMatchTheLayoutTables) {
    TempDir t;
    std::string path = t / "arx/log.3.12";
    // The mailbox number is copied into the record when it is created, not when it is written. The
    // file must show 4242 although the number is back at -1 before log_data runs. Resetting it
    // also keeps 4242 out of records made by later tests.
    set_obj_mbox(4242);
    reg_obj* o = make_log_record(nullptr, path, 77);
    set_obj_mbox(-1);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(log_data(o), 0);
    EXPECT_EQ(vxa::test::read_bytes(path), expected_log_record(path, 77, 4242).v);

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits: set-group-ID, read and write for
    // the owner, read for the group.
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(dir_is_empty((t / "arx").c_str()), 0);
    // Only the object itself is left: no temporary beside it.
    DIR* cur = nullptr;
    char name[64];
    int entries = 0;
    while (next_dir_entry((t / "arx").c_str(), name, sizeof name, &cur) == 0) ++entries;
    EXPECT_EQ(entries, 1);

    reg_obj* r = read_obj(path.c_str());
    ASSERT_NE(r, nullptr);
    // The block read back equals the one in memory byte for byte, which only works because it
    // holds no absolute addresses.
    EXPECT_EQ(memcmp(r, o, 424), 0);
    uint32_t status = 0;
    EXPECT_TRUE(obj_attr_u32(r, 0, &status));
    EXPECT_EQ(status, 7u);
    size_t len = 0;
    EXPECT_STREQ(reinterpret_cast<const char*>(obj_attr_value(r, 1, &len)), "abc");
    EXPECT_EQ(len, 8u);
    free(r);
    release_obj(o);
}

TEST(CommonObj, EmptyRecordIs252Bytes) {
    TempDir t;
    std::string path = t / "misc";
    // No attributes and no data leave the bare header, and a name without a numeric suffix gives
    // no indexes.
    reg_obj* o = create_obj(nullptr, 1, path.c_str(), 1, 0, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->total_size, 252);
    EXPECT_EQ(o->index_count, 0);
    ASSERT_EQ(log_data(o), 0);
    EXPECT_EQ(vxa::test::read_bytes(path).size(), 252u);
    release_obj(o);
}

TEST(CommonObj, ShorterRecordReplacesLongerFileWhole) {
    TempDir t;
    std::string path = t / "arx/log.1";
    // The sizes are 252 + 80 + 400 = 732 and 252 + 80 + 4 = 336. Writing over the old file without
    // replacing or truncating it would leave 732 bytes. Both objects can share a path because
    // neither is put on a list.
    reg_obj* big = create_obj(nullptr, 1, path.c_str(), 1, 400, 1);
    reg_obj* small = create_obj(nullptr, 2, path.c_str(), 1, 4, 1);
    init_attr(1, obj_attrs(small), "x", 4, UNSIGNED_TYPE, ACCESS_RD, 1, obj_data(small), nullptr);
    ASSERT_EQ(log_data(big), 0);
    ASSERT_EQ(log_data(small), 0);
    EXPECT_EQ(vxa::test::read_bytes(path).size(), static_cast<size_t>(small->total_size));
    reg_obj* r = read_obj(path.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->obj_id, 2u);
    free(r);
    release_obj(big);
    release_obj(small);
}

TEST(CommonObj, WriteReplacesALinkInsteadOfFollowingIt) {
    TempDir t;
    std::string target = t / "elsewhere", path = t / "arx/log.1";
    vxa::test::write_bytes(target, {'k', 'e', 'e', 'p'});
    reg_obj* o = create_obj(nullptr, 1, path.c_str(), 1, 0, 0);
    // symlink fails unless the arx directory exists, and the test makes no directory itself, so
    // the object has to be created first.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(log_data(o), 0);
    EXPECT_EQ(vxa::test::read_bytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    struct stat st {};
    // lstat looks at the path itself; stat would follow a link that was still there and report the
    // regular file behind it.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    release_obj(o);
}

TEST(CommonObj, WriteFailureIsReported) {
    // No directory can be made under /proc, not even by root, so the write fails whoever runs the
    // test. Creating the object still succeeds, and the failure shows only in log_data.
    reg_obj* o = create_obj(nullptr, 1, "/proc/no-such-dir/arx/log.1", 1, 0, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(log_data(o), -1);
    release_obj(o);
}

TEST(CommonObj, ReadRejectsBadFiles) {
    TempDir t;
    std::string path = t / "arx/log.3.12";
    const Bytes good = expected_log_record(path, 5, 100);
    struct Case {
        const char* what;
        size_t keep;  // bytes of the file kept
        size_t at;    // a 32-bit field to overwrite, or 0
        uint32_t value;
    };
    // In a good file the total at 232 equals 252 + 80 x attributes + data size, here 424, and
    // being off by one either way is refused. The count 0x04000000 times 80 is 5368709120, more
    // than 32 bits hold, so the sum must not be allowed to wrap round to a small number.
    const Case cases[] = {
        {"empty", 0, 0, 0},
        {"shorter than a header", 100, 0, 0},
        {"shorter than its total", 300, 0, 0},
        {"total one more than the parts", 424, 232, 425},
        {"total one less than the parts", 424, 232, 423},
        {"negative attribute count", 424, 236, 0xFFFFFFFF},
        {"negative data size", 424, 240, 0xFFFFFFFF},
        {"index count above 15", 424, 228, 16},
        {"attribute count overflowing the total", 424, 236, 0x04000000},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        if (c.at) b.u32(c.at, c.value);
        b.v.resize(c.keep);
        vxa::test::write_bytes(path, b.v);
        EXPECT_EQ(read_obj(path.c_str()), nullptr) << c.what;
    }

    // A header that claims more than the cap, consistently, is refused before any allocation.
    Bytes huge(252);
    // With no attributes, 252 + 2097152 = 2097404 agrees with the total, so the check of the sum
    // would let this header through.
    huge.u32(232, 252 + (2u << 20)).u32(240, 2u << 20);
    vxa::test::write_bytes(path, huge.v);
    EXPECT_EQ(read_obj(path.c_str()), nullptr);

    EXPECT_EQ(read_obj((t / "missing").c_str()), nullptr);
    EXPECT_EQ(read_obj(t.path.c_str()), nullptr);  // a directory
    ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_obj((t / "fifo").c_str()), nullptr);  // answered at once, no writer needed

    // An old tail past the total is ignored.
    Bytes tail = good;
    tail.v.resize(500, 0xEE);
    vxa::test::write_bytes(path, tail.v);
    reg_obj* r = read_obj(path.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->total_size, 424);
    free(r);
}

TEST(CommonObj, ValueAccessorStaysInsideTheBlock) {
    TempDir t;
    std::string path = t / "arx/log.3.12";
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool u16;
    };
    // Offsets are added to the descriptor's own position. For descriptor 0 at 252, 0xFFFFFF00 is
    // -256 and lands 4 bytes before the block, while 0xFFFFFFF0 is -16 and lands at 236, inside
    // the header. A size of 200 for the value at 416 would end at 616, past the 424 bytes.
    const Case cases[] = {
        {"offset past the end", 324, 10000, false},
        {"negative offset", 324, 0xFFFFFF00, false},
        {"offset into the header", 324, 0xFFFFFFF0, false},
        {"current size past the end", 394, 200, true},
        {"maximum size past the end", 392, 200, true},
    };
    for (const auto& c : cases) {
        Bytes b = expected_log_record(path, 5, 100);
        if (c.u16)
            b.u16(c.at, static_cast<uint16_t>(c.value));
        else
            b.u32(c.at, c.value);
        vxa::test::write_bytes(path, b.v);
        reg_obj* r = read_obj(path.c_str());
        // read_obj accepts these files: the header's sizes still add up, and bad descriptors are
        // caught only when a value is asked for.
        ASSERT_NE(r, nullptr) << c.what;
        // Descriptor 1 starts at 332, so a lower offset belongs to descriptor 0.
        int idx = c.at < 332 ? 0 : 1;
        EXPECT_EQ(obj_attr_value(r, idx), nullptr) << c.what;
        uint32_t v;
        // Only descriptor 0 is a 32-bit number; for descriptor 1 the left side is false and the
        // call is skipped.
        EXPECT_FALSE(idx == 0 && obj_attr_u32(r, 0, &v)) << c.what;
        Capture cap;
        EXPECT_EQ(dump_obj(cap.f, r, 1), 0);
        EXPECT_NE(cap.text().find("(value outside the record)"), std::string::npos) << c.what;
        free(r);
    }
    reg_obj* o = make_log_record(nullptr, path, 1);
    EXPECT_EQ(obj_attr_value(o, -1), nullptr);
    EXPECT_EQ(obj_attr_value(o, 2), nullptr);
    release_obj(o);
}

TEST(CommonObj, ListsRefuseDuplicateNamesAndKeepIdOrder) {
    TempDir t;
    queue a = nullptr, b = nullptr;
    // Names need to be unique only within one list, so the same path is refused a second time in a
    // and accepted in b.
    reg_obj* first = make_log_record(&a, t / "arx/log.3.12", 5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(make_log_record(&a, t / "arx/log.3.12", 6), nullptr);
    EXPECT_EQ(queue_get(&a, nullptr, QUEUE_TAIL), first);  // list unchanged
    EXPECT_NE(make_log_record(&b, t / "arx/log.3.12", 6), nullptr);

    reg_obj* same_id = make_log_record(&a, t / "arx/log.3.13", 5);
    reg_obj* lower = make_log_record(&a, t / "arx/log.3.14", 2);
    ASSERT_NE(same_id, nullptr);
    ASSERT_NE(lower, nullptr);
    // Ids are kept ascending, and an equal id goes behind the one already there: the walk gives 2,
    // then the older 5, then the newer 5. The cursor is set after the last insert, since an insert
    // at the front can change the list pointer.
    queue_node* cur = a;
    EXPECT_EQ(queue_get(&a, &cur, QUEUE_FORWARD), lower);
    EXPECT_EQ(queue_get(&a, &cur, QUEUE_FORWARD), first);
    EXPECT_EQ(queue_get(&a, &cur, QUEUE_FORWARD), same_id);

    // A search goes by name when one is given and by id when the name is null. delete_obj takes
    // the same two keys in the opposite order.
    EXPECT_EQ(find_obj(&a, 0, "arx/log.3.13"), same_id);
    EXPECT_EQ(find_obj(&a, 2, nullptr), lower);
    EXPECT_EQ(find_obj(&a, 0, "arx/log.9"), nullptr);

    // Writes the file first, so that its absence afterwards is the work of delete_obj. The object
    // is off the list from then on, and the test neither uses nor releases it again.
    ASSERT_EQ(log_data(lower), 0);
    EXPECT_EQ(delete_obj(&a, nullptr, 2), 0);
    EXPECT_EQ(access((t / "arx/log.3.14").c_str(), F_OK), -1);
    EXPECT_EQ(delete_obj(&a, nullptr, 2), -1);
    EXPECT_EQ(find_obj(&a, 2, nullptr), nullptr);
    free_list(&a);
    free_list(&b);
}

TEST(CommonObj, NamesAndIndexes) {
    struct Case {
        const char* path;
        const char* name;
        std::vector<int32_t> index;
    };
    // The name is the last two path components. Indexes are the run of numbers at its end, minus
    // signs included: "box.a.2" gives only 2 because "a" is no number. Of 17 numbers the first 15
    // are kept as indexes, while the name keeps them all.
    const Case cases[] = {
        {"/r/arx/log.3.12", "arx/log.3.12", {3, 12}},
        {"/r/arx/log.-1", "arx/log.-1", {-1}},
        {"/r/arx/misc", "arx/misc", {}},
        {"/r/stsys/box.a.2", "stsys/box.a.2", {2}},
        {"ctlr.4", "ctlr.4", {4}},
        {"/r/t/x.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17", "t/x.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const auto& c : cases) {
        reg_obj* o = create_obj(nullptr, 1, c.path, 1, 0, 0);
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(o->name, c.name);
        EXPECT_EQ(std::vector<int32_t>(o->index, o->index + o->index_count), c.index) << c.path;
        release_obj(o);
    }
    // The base is what remains once the trailing numbers are gone; a dotted part that is not a
    // number stays, as in "ctlr.pf".
    const std::pair<const char*, const char*> bases[] = {
        {"ctlrpf.1.0", "ctlrpf"}, {"ctlr.pf.1", "ctlr.pf"}, {"misc", "misc"}, {"log.-2", "log"}};
    for (auto [name, base] : bases) EXPECT_STREQ(obj_base_name(name), base);
    EXPECT_STREQ(obj_index_part("box.a.2"), "2");
    EXPECT_EQ(obj_index_part("ctlr.pf"), nullptr);

    // Texts too long for their fields are cut and stay terminated.
    std::string long_path = "/r/" + std::string(70, 'd') + "/" + std::string(70, 'n') + ".1";
    reg_obj* o = create_obj(nullptr, 1, long_path.c_str(), 1, 0, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(strlen(o->path), 99u);
    EXPECT_EQ(strlen(o->name), 59u);
    release_obj(o);
}

TEST(CommonObj, PathComponents) {
    struct Case {
        const char* path;
        int8_t n;
        const char* result;
    };
    // -1 gives everything before the last component, 0 the last one and 1 the last two. When there
    // are fewer components than asked for, the whole path comes back.
    const Case cases[] = {
        {"/a/b/c", -1, "/a/b"}, {"c", -1, ""},     {"/a/b/c", 0, "c"}, {"c", 0, "c"},
        {"/a/b/c", 1, "b/c"},   {"b/c", 1, "b/c"}, {"/c", 1, "/c"},    {"c", 1, "c"},
    };
    for (const auto& c : cases) {
        char buf[32];
        strcpy(buf, c.path);
        // The cast makes gtest print the number; an int8_t would be printed as a character.
        EXPECT_STREQ(path_component(buf, c.n), c.result) << c.path << " " << int{c.n};
    }
}

TEST(CommonObj, CompareIndexArraysCannotOverflow) {
    struct Case {
        std::vector<int32_t> a, b;
        int n;
        int sign;
    };
    // Plain subtraction would fail on the extreme pairs: INT32_MAX - (-1) does not fit in 32 bits
    // and could come out negative. Since position 0 is read even for n = 0, both arrays need at
    // least one element.
    const Case cases[] = {
        {{1, 2}, {1, 3}, 2, -1},
        {{1, 2}, {1, 3}, 1, 0},
        {{5}, {4}, 0, 1},  // the first position is compared even for n = 0
        {{INT32_MIN}, {INT32_MAX}, 1, -1},
        {{INT32_MAX}, {-1}, 1, 1},
        {{2, 2}, {2, 2}, 2, 0},
    };
    for (const auto& c : cases) {
        int r = compare_index_arrays(c.a.data(), c.b.data(), c.n);
        // Reduces the result to -1, 0 or 1, so only its sign is relied on.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(CommonObj, AttributesByNameBoundedToSixtyBytes) {
    reg_obj* o = create_obj(nullptr, 1, "x", 0, 8, 2);
    // A name of 60 bytes fills its field and leaves no room for a NUL. Readers of the name must
    // stop at 60 and not search for the end, and "tail" is dropped.
    std::string sixty(60, 'n');
    init_attr(1, &obj_attrs(o)[0], "short", 4, UNSIGNED_TYPE, ACCESS_RD, 1, obj_data(o), nullptr);
    init_attr(2, &obj_attrs(o)[1], (sixty + "tail").c_str(), 4, SIGNED_TYPE, ACCESS_RD, 1, obj_data(o) + 4,
              nullptr);
    EXPECT_EQ(obj_attr_name_len(&obj_attrs(o)[1]), 60u);
    EXPECT_EQ(find_attr("short", o), 0);
    // The result is the position in the array, counted from 0, not the number given to init_attr.
    // A mere prefix such as "shor" does not match.
    EXPECT_EQ(find_attr(sixty.c_str(), o), 1);
    EXPECT_EQ(find_attr("shor", o), -1);
    EXPECT_EQ(find_attr("nothing", o), -1);
    release_obj(o);
}

TEST(CommonObj, DumpNamesEveryTypeAndPrintsBytesUnsigned) {
    reg_obj* o = create_obj(nullptr, 1, "/r/arx/ctlr.1", 1, 20, 4);
    uint8_t* d = obj_data(o);
    // Fills the name field without a NUL, so the closing quote directly after it in the output
    // shows that printing stops at 60.
    std::string sixty(60, 'q');
    init_attr(1, &obj_attrs(o)[0], "addr", 4, IPADDR_TYPE, ACCESS_RD, 1, d, nullptr);
    init_attr(2, &obj_attrs(o)[1], "raw", 2, RAW_TYPE, ACCESS_WR, 0, d + 4, nullptr);
    init_attr(3, &obj_attrs(o)[2], sixty.c_str(), 4, SIGNED_TYPE, ACCESS_RDWR, 1, d + 8, nullptr);
    init_attr(4, &obj_attrs(o)[3], "count", 4, UNSIGNED_TYPE, ACCESS_RD, 1, d + 12, nullptr);
    // A signed char would be widened to FFFFFFFF when printed in hex; the search for "FFFFFF"
    // below catches that. 0x0A is printed as "A", without a leading zero.
    d[4] = 0xFF;
    d[5] = 0x0A;
    int32_t minus = -5;
    memcpy(d + 8, &minus, 4);
    // Above INT32_MAX, so printing it as signed would show a negative number.
    uint32_t big = 4000000000u;
    memcpy(d + 12, &big, 4);

    Capture cap;
    EXPECT_EQ(dump_obj(cap.f, o, 1), 0);
    std::string out = cap.text();
    for (const char* want : {"*** arx/ctlr.1 - /r/arx/ctlr.1\n", "\"                addr\"    IPADDR ENABLED    RD: ",
                             "\"                 raw\"       RAW DISABLED    WR: ", "FF ", "A ", "-5\n",
                             "4000000000\n"})
        EXPECT_NE(out.find(want), std::string::npos) << want;
    EXPECT_NE(out.find("\"" + sixty + "\"    SIGNED ENABLED RD/WR: "), std::string::npos);
    EXPECT_EQ(out.find("FFFFFF"), std::string::npos);
    release_obj(o);
}

TEST(CommonObj, SetHandlersLiveBesideTheRecord) {
    reg_obj* o = create_obj(nullptr, 1, "x", 0, 4, 1);
    init_attr(1, obj_attrs(o), "blink", 4, UNSIGNED_TYPE, ACCESS_RDWR, 1, obj_data(o), accept_all);
    EXPECT_EQ(obj_set_handler(obj_attrs(o)), accept_all);
    // The handler is kept outside the block and found through the descriptor, so the record's own
    // field stays 0 and no address of this process gets into a file.
    EXPECT_EQ(obj_attrs(o)->set_handler, 0u);
    release_obj(o);

    // A record built later at the same address must not inherit the handler.
    reg_obj* again = create_obj(nullptr, 2, "x", 0, 4, 1);
    init_attr(1, obj_attrs(again), "blink", 4, UNSIGNED_TYPE, ACCESS_RDWR, 1, obj_data(again), nullptr);
    EXPECT_EQ(obj_set_handler(obj_attrs(again)), nullptr);
    release_obj(again);
}

TEST(CommonObj, IdsAndBytes) {
    // Checks only that ids go up by one, not where they start. The two calls run in the order
    // written, because each initializer is finished before the next begins.
    uint32_t a = next_obj_id(), b = next_obj_id();
    EXPECT_EQ(b, a + 1);
    uint8_t src[3] = {1, 2, 3}, dst[3] = {};
    EXPECT_EQ(copy_bytes(dst, src, 3), 3);
    EXPECT_EQ(memcmp(dst, src, 3), 0);
}
