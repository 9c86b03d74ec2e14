// The instance walk answers from its index of directory names exactly as a read of the directory
// would, while files are written, replaced by rename, renamed and removed between the steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "common/registry.h"
#include "common/registry_index.h"

using vxa::test::TempDir;

namespace {

struct Answer {
    bool found;
    std::vector<int32_t> values;
    int count;
    bool operator==(const Answer&) const = default;
};

Answer answer(int32_t* r, int count) {
    if (!r) return {false, {}, 0};
    return {true, std::vector<int32_t>(r, r + WALK_MAX_INDEX), count};
}

// Both ways from the same start; count is what the caller passes in.
std::pair<Answer, Answer> both(const std::string& cls, std::vector<int32_t> current) {
    int have = static_cast<int>(current.size());
    current.resize(WALK_MAX_INDEX, 0);
    int n1 = have, n2 = have;
    Answer indexed = answer(find_next_instance(cls.c_str(), current.data(), &n1), n1);
    Answer scanned = answer(scan_next_instance(cls.c_str(), current.data(), &n2), n2);
    return {indexed, scanned};
}

void touch(const std::string& p) { vxa::test::write_bytes(p, {1}); }

std::string name_of(const std::string& base, const std::vector<int32_t>& idx) {
    std::string s = base;
    for (int32_t v : idx) s += "." + std::to_string(v);
    return s;
}

}  // namespace

TEST(CommonRegistryIndex, AgreesWithTheScanUnderEveryKindOfChange) {
    registry_index_reset();
    TempDir t;
    struct Class {
        std::string base;
        int indexes;
    };
    const Class classes[] = {{"one", 1}, {"two", 2}, {"four", 4}};
    std::mt19937 rng(20261226);
    auto value = [&] { return static_cast<int32_t>(rng() % 7) - 1; };  // -1 .. 5: gaps and negatives
    auto random_index = [&](int n) {
        std::vector<int32_t> v(n);
        for (auto& x : v) x = value();
        return v;
    };

    int steps = 0;
    for (int round = 0; round < 400; ++round) {
        const Class& c = classes[rng() % 3];
        const std::string path = t / name_of(c.base, random_index(c.indexes));
        switch (rng() % 6) {
        case 0:
        case 1:
            touch(path);  // a new instance, or one rewritten in place
            break;
        case 2: {
            // An agent's rewrite: a temporary file renamed over the object.
            const std::string tmp = t / ".vxaobj.tmp";
            touch(tmp);
            ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
            break;
        }
        case 3:
            unlink(path.c_str());
            break;
        case 4: {
            const std::string to = t / name_of(c.base, random_index(c.indexes));
            rename(path.c_str(), to.c_str());  // may not exist: then nothing moves
            break;
        }
        case 5:
            touch(t / ("other" + std::to_string(rng() % 3)));  // names of no class
            break;
        }
        // Every kind of step: the start of a column, each instance (hits and their neighbours),
        // prefixes, gaps and past the end.
        for (const Class& q : classes) {
            const std::string cls = t / q.base;
            std::vector<std::vector<int32_t>> starts = {{}, {5}, {6}, {-1}, {INT32_MAX}};
            for (int k = 0; k < 6; ++k) starts.push_back(random_index(1 + static_cast<int>(rng() % q.indexes)));
            starts.push_back(random_index(q.indexes));
            for (const auto& s : starts) {
                auto [indexed, scanned] = both(cls, s);
                ASSERT_EQ(indexed, scanned) << "round " << round << " class " << q.base;
                ++steps;
            }
        }
    }
    EXPECT_TRUE(registry_index_follows(t.path));  // the index, not the fallback, answered
    EXPECT_GT(steps, 1000);
}

TEST(CommonRegistryIndex, FollowsADirectoryRemovedAndMadeAgain) {
    registry_index_reset();
    TempDir t;
    const std::string dir = t / "arx";
    mkdir(dir.c_str(), 0700);
    touch(dir + "/log.1.0");
    touch(dir + "/log.3.0");
    EXPECT_EQ(both(dir + "/log", {}).first.values[0], 1);
    ASSERT_TRUE(registry_index_follows(dir));

    // The agent stops (its directory goes) and starts again with other instances.
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(both(dir + "/log", {}).first.found);
    mkdir(dir.c_str(), 0700);
    touch(dir + "/log.2.0");
    auto [indexed, scanned] = both(dir + "/log", {1, 0});
    EXPECT_EQ(indexed, scanned);
    EXPECT_EQ(indexed.values[0], 2);
    // Moved away and another directory in its place.
    const std::string moved = t / "arx.old";
    ASSERT_EQ(rename(dir.c_str(), moved.c_str()), 0);
    mkdir(dir.c_str(), 0700);
    touch(dir + "/log.7.0");
    auto [i2, s2] = both(dir + "/log", {});
    EXPECT_EQ(i2, s2);
    EXPECT_EQ(i2.values[0], 7);
}

TEST(CommonRegistryIndex, OddNamesAndValuesAnswerAsTheScan) {
    registry_index_reset();
    TempDir t;
    // Two spellings of one instance, one removed; values at and past the walk's fill value;
    // a class whose instances have different numbers of indexes (the scan's own order decides).
    for (const char* f : {"a.1", "a.01", "a.4", "b.268435455.2", "b.268435455", "b.268435456", "b.3",
                          "m.1", "m.1.5", "m.2.0.0"})
        touch(t / f);
    unlink((t / "a.01").c_str());
    struct Case {
        const char* cls;
        std::vector<int32_t> from;
    };
    const Case cases[] = {
        {"a", {}}, {"a", {0}}, {"a", {1}}, {"a", {4}},
        {"b", {}}, {"b", {3}}, {"b", {268435455}}, {"b", {268435455, 1}},
        {"m", {}}, {"m", {1}}, {"m", {1, 5}}, {"m", {2}},
        {"none", {}},
    };
    for (const auto& c : cases) {
        auto [indexed, scanned] = both(t / c.cls, c.from);
        EXPECT_EQ(indexed, scanned) << c.cls;
    }
    unlink((t / "a.1").c_str());
    auto [indexed, scanned] = both(t / "a", {});
    EXPECT_EQ(indexed, scanned);
    EXPECT_EQ(indexed.values[0], 4);
}

TEST(CommonRegistryIndex, ADirectoryReadWholeAnswersAsTheScan) {
    // Names already there when the index first reads the directory, in no order, with two
    // spellings of some instances.
    TempDir t;
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        const int a = static_cast<int>(rng() % 40), b = static_cast<int>(rng() % 5);
        touch(t / name_of("two", {a, b}));
        if (i % 17 == 0) touch(t / ("two.0" + std::to_string(a) + "." + std::to_string(b)));
    }
    registry_index_reset();
    for (int a = -1; a <= 41; ++a)
        for (int b = -1; b <= 5; ++b) {
            auto [indexed, scanned] = both(t / "two", {a, b});
            ASSERT_EQ(indexed, scanned) << a << "." << b;
        }
    EXPECT_TRUE(registry_index_follows(t.path));
}
