#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "common/obj.h"
#include "common/registry.h"

using vxa::test::TempDir;

namespace {

bool is_dir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void touch(const std::string& p) { vxa::test::write_bytes(p, {}); }

// One step of the walk: the tuple found (empty for none) and the count given back.
struct Step {
    std::vector<int32_t> found;
    int count;
};

Step walk_from(const std::string& cls, std::vector<int32_t> current) {
    int count = static_cast<int>(current.size());
    current.resize(WALK_MAX_INDEX, 0);
    int32_t* r = find_next_instance(cls.c_str(), current.data(), &count);
    if (!r) return {{}, count};
    std::vector<int32_t> out;
    for (int i = 0; i < WALK_MAX_INDEX && r[i] != INSTANCE_FILL; ++i) out.push_back(r[i]);
    return {out, count};
}

}  // namespace

TEST(CommonRegistry, WalkInIndexOrder) {
    TempDir t;
    for (const char* f : {"log.2.0", "log.1.1", "logpf.1.0.1", "log.1.0", "log.10.0", "log.-3.0"}) touch(t / f);
    std::string cls = t / "log";
    struct Case {
        std::vector<int32_t> from;
        std::vector<int32_t> want;
        int count;
    };
    const Case cases[] = {
        {{}, {1, 0}, 2},          // start of the column; -3 lies below the lower bound
        {{1, 0}, {1, 1}, 2},      // the shortcut
        {{1, 1}, {2, 0}, 2},      // shortcut misses, the scan
        {{2, 0}, {10, 0}, 2},     // numeric order, not text order
        {{10, 0}, {}, 2},
        {{1}, {1, 0}, 2},         // a prefix: first instance under it
        {{0}, {1, 0}, 2},
    };
    for (const auto& c : cases) {
        Step s = walk_from(cls, c.from);
        EXPECT_EQ(s.found, c.want);
        if (!c.want.empty()) {
            EXPECT_EQ(s.count, c.count);
        }
    }
    // The prefix (1) with log.2.0 present but no log.2: the scan, not a shortcut to 2.
    EXPECT_EQ(walk_from(cls, {1}).found, (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(walk_from(t / "nodir/log", {}).found.empty());
    EXPECT_TRUE(walk_from(t / "logp", {}).found.empty());
}

TEST(CommonRegistry, WalkIgnoresOddEntries) {
    TempDir t;
    // More indexes than the result holds, a bare class name, a hidden temporary and a subdirectory.
    for (const char* f : {"t.1.2.3.4.5.6.7", "t", ".vxaobj.Ab12cd", "t.x"}) touch(t / f);
    mkdir((t / "t.0").c_str(), 0700);
    Step s = walk_from(t / "t", {});
    EXPECT_EQ(s.found, (std::vector<int32_t>{0}));
    s = walk_from(t / "t", {0});
    EXPECT_EQ(s.found, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s.count, WALK_MAX_INDEX);
    // A request longer than the result: the shortcut gives back no more values than it holds.
    touch(t / "t.1.2.3.4.6");
    s = walk_from(t / "t", {1, 2, 3, 4, 5, 9});
    EXPECT_EQ(s.found, (std::vector<int32_t>{1, 2, 3, 4, 6}));
    EXPECT_EQ(s.count, WALK_MAX_INDEX);
}

TEST(CommonRegistry, ParseIndexes) {
    struct Case {
        const char* name;
        int result;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {"log.3.12", 0, {3, 12}},
        {"log.-1", 0, {-1}},
        {"misc", -1, {}},
        {"box.a.2", 0, {2}},
        {"log.1..2.", 0, {1, 2}},
        {"log.1.abc", 0, {1, 0}},
        {"log.5a", 0, {5}},
        {"log.99999999999", 0, {static_cast<int32_t>(99999999999LL)}},
        {"x.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20", 0,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const auto& c : cases) {
        int32_t values[OBJ_MAX_INDEX + 1];
        values[OBJ_MAX_INDEX] = 0x5A5A5A5A;  // the slot past the array must stay untouched
        int count = 42;
        EXPECT_EQ(parse_obj_indexes(values, c.name, &count), c.result) << c.name;
        if (c.result == 0)
            EXPECT_EQ(std::vector<int32_t>(values, values + count), c.values) << c.name;
        else
            EXPECT_EQ(count, 42);
        EXPECT_EQ(values[OBJ_MAX_INDEX], 0x5A5A5A5A);
    }
}

TEST(CommonRegistry, MakeDirsAndDirectoryReading) {
    TempDir t;
    make_dirs((t / "a/b/c").c_str(), 0);
    EXPECT_TRUE(is_dir(t / "a/b"));
    EXPECT_FALSE(is_dir(t / "a/b/c"));
    make_dirs((t / "a/b/c").c_str(), 1);
    EXPECT_TRUE(is_dir(t / "a/b/c"));
    EXPECT_EQ(make_dirs((t / "a/b/c").c_str(), 1), 0);  // existing: still 0
    const std::string too_long = t / std::string(300, 'd');
    EXPECT_EQ(make_dirs(too_long.c_str(), 1), 0);
    EXPECT_FALSE(is_dir(too_long.substr(0, 255)));  // never a directory of a cut name

    EXPECT_EQ(dir_is_empty((t / "a/b/c").c_str()), 1);
    EXPECT_EQ(dir_is_empty((t / "a/b").c_str()), 0);  // only a subdirectory
    EXPECT_EQ(dir_is_empty((t / "none").c_str()), 1);

    touch(t / "a/b/c/a-rather-long-entry-name");
    DIR* cur = nullptr;
    char name[8];
    ASSERT_EQ(next_dir_entry((t / "a/b/c").c_str(), name, sizeof name, &cur), 0);
    EXPECT_STREQ(name, "a-rathe");  // cut to fit
    EXPECT_EQ(next_dir_entry((t / "a/b/c").c_str(), name, sizeof name, &cur), -1);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(next_dir_entry((t / "none").c_str(), name, sizeof name, &cur), -1);

    remove_obj_file((t / "a/b/c/a-rather-long-entry-name").c_str());
    EXPECT_EQ(dir_is_empty((t / "a/b/c").c_str()), 1);
    EXPECT_EQ(remove_obj_file((t / "gone").c_str()), 0);
}

TEST(CommonRegistry, TreeRemovalRefusesOutsideTheRegistry) {
    TempDir t;
    touch(t / "keep");
    for (const char* p : {"", "/", "/tmp", "relative/outside", "/var/spool/norvex/storage/registry/../x",
                          "/var/spool/norvex/storage/registryX/a"})
        EXPECT_EQ(remove_registry_tree(p), -1) << p;
    EXPECT_EQ(remove_registry_tree(t.path.c_str()), -1);
    EXPECT_EQ(access((t / "keep").c_str(), F_OK), 0);
    EXPECT_EQ(remove_registry_tree(REGISTRY_ROOT), 0);
    EXPECT_EQ(remove_registry_tree("/var/spool/norvex/storage/registry/"), 0);
}
