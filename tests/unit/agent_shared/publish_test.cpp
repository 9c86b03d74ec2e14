// The publishing layer against the real registry root (inside the sandbox): write-on-change, and
// every way a published file can be lost: a failed write (a full file system), a file removed or
// replaced by another process, the directory removed, the directory replaced by a link.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/family.h"
#include "agent/publish.h"
#include "common/registry.h"
#include "harness.h"
#include "tests/support/stderr_capture.h"

int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

namespace fs = std::filesystem;
using vxa::test::count_of;
using vxa::test::read_file;

const attr_spec ROWS[] = {
    {"nvxTestStatus", 4, UNSIGNED_TYPE},
    {"nvxTestName", 8, STRING_TYPE},
    {"nvxTestList", 4, RAW_TYPE},
};
// The rows' 16 bytes and a trailing word no attribute covers.
constexpr int DATA_SIZE = 20;

std::string reg(const std::string& rel) { return std::string(REGISTRY_ROOT) + "/" + rel; }

std::string record_bytes(const reg_obj* o) {
    return std::string(reinterpret_cast<const char*>(o), static_cast<size_t>(o->total_size));
}

uint64_t files_written() { return publish_write_stats().files; }

class Publish : public ::testing::Test {
protected:
    int dir = -1;
    void SetUp() override {
        set_obj_mbox(4242);
        dir = publish_open_dir("pubt");
        ASSERT_GE(dir, 0);
        ASSERT_GE(publish_dir_fd(dir), 0);
    }
    void TearDown() override {
        while (reg_obj* o = static_cast<reg_obj*>(queue_remove(&obj_Q, QUEUE_HEAD))) release_obj(o);
        publish_reset();
        umount2(REGISTRY_ROOT, MNT_DETACH);
        fs::remove_all(REGISTRY_ROOT);
        fs::remove_all("/tmp/pubt-elsewhere");
    }
    reg_obj* make(const char* name) {
        reg_obj* o = create_obj_from_table(DATA_SIZE, 3, -1, reg(std::string("pubt/") + name).c_str(), ROWS);
        EXPECT_NE(o, nullptr);
        return o;
    }
};

TEST_F(Publish, WritesOnlyWhatChangedSinceTheLastWrite) {
    reg_obj* o = make("thing.3.1");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->index_count, 2);
    EXPECT_EQ(publish_dir_of(o), dir);
    uint64_t before = files_written();
    EXPECT_TRUE(obj_write_due(o));
    ASSERT_EQ(write_if_changed(o), 0);
    EXPECT_EQ(read_file(o->path), record_bytes(o));
    EXPECT_EQ(files_written(), before + 1);

    struct step {
        const char* what;
        void (*change)(reg_obj*);
        bool writes;
    } steps[] = {
        {"nothing", [](reg_obj*) {}, false},
        {"the same value again", [](reg_obj* p) { obj_set_u32(p, 0, 0); }, false},
        {"a value", [](reg_obj* p) { obj_set_u32(p, 0, 2); }, true},
        {"a text", [](reg_obj* p) { obj_set_text(p, 1, "abc"); }, true},
        // A raw list that loses a trailing 0 byte: same bytes, another current size.
        {"a current size only", [](reg_obj* p) { obj_set_raw(p, 2, std::vector<uint8_t>{1, 0}); }, true},
        {"the list shrinks", [](reg_obj* p) { obj_set_raw(p, 2, std::vector<uint8_t>{1}); }, true},
        // The trailing word is not watched (the caller says so): no write for it alone.
        {"the unwatched tail", [](reg_obj* p) { obj_data(p)[DATA_SIZE - 1] ^= 1; }, false},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        uint64_t n = files_written();
        s.change(o);
        EXPECT_EQ(obj_write_due(o, 4), s.writes);
        EXPECT_EQ(write_if_changed(o, 4), 0);
        EXPECT_EQ(files_written(), n + (s.writes ? 1 : 0));
    }
    // An unchanged pass with the file in place writes nothing; write_always writes.
    uint64_t n = files_written();
    EXPECT_EQ(publish_pass(), 0);
    EXPECT_EQ(files_written(), n);
    EXPECT_EQ(write_always(o), 0);
    EXPECT_EQ(files_written(), n + 1);
    // No temporary is left beside the object.
    for (const auto& e : fs::directory_iterator(reg("pubt"))) EXPECT_EQ(e.path().filename(), "thing.3.1");
}

TEST_F(Publish, WhatAnotherProcessRemovesOrReplacesComesBackAtThePass) {
    reg_obj* a = make("a.1");
    reg_obj* b = make("b.1");
    reg_obj* c = make("c.1");
    ASSERT_TRUE(a && b && c);
    obj_set_u32(a, 0, 7);
    for (reg_obj* o : {a, b, c}) ASSERT_EQ(write_if_changed(o), 0);
    const std::string want_a = read_file(a->path), want_b = read_file(b->path);

    fs::remove(a->path);
    {
        // Another writer renames its own file over b.
        std::ofstream(reg("pubt/.other"), std::ios::binary) << "not the record";
        fs::rename(reg("pubt/.other"), b->path);
    }
    uint64_t n = files_written();
    EXPECT_EQ(publish_pass(), 0);
    EXPECT_EQ(files_written(), n + 2);
    EXPECT_EQ(read_file(a->path), want_a);
    EXPECT_EQ(read_file(b->path), want_b);
    // The memory-to-memory comparison alone would not have written them.
    EXPECT_EQ(write_if_changed(a), 0);
    EXPECT_EQ(files_written(), n + 2);

    // An object removed on purpose stays removed.
    publish_remove(c);
    EXPECT_FALSE(fs::exists(reg("pubt/c.1")));
    EXPECT_EQ(publish_pass(), 0);
    EXPECT_FALSE(fs::exists(reg("pubt/c.1")));

    // The whole directory removed (a second copy's clean-up): made again, everything back.
    fs::remove_all(reg("pubt"));
    vxa::test::StderrCapture err;
    EXPECT_EQ(publish_pass(), 0);
    EXPECT_EQ(read_file(a->path), want_a);
    EXPECT_EQ(read_file(b->path), want_b);
    EXPECT_NE(err.text().find("pubt was removed or replaced: made again"), std::string::npos) << err.text();
    // And it is written relative to the new directory from then on.
    obj_set_u32(a, 0, 8);
    EXPECT_EQ(write_if_changed(a), 0);
    EXPECT_EQ(read_file(a->path), record_bytes(a));
}

TEST_F(Publish, FailedWritesAreRetriedAtEveryPassAndLoggedOnce) {
    // A registry on a file system with no room left.
    ASSERT_EQ(mount("tmpfs", REGISTRY_ROOT, "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    publish_reset();
    dir = publish_open_dir("pubt");
    reg_obj* a = make("a.1");
    reg_obj* b = make("b.1");
    ASSERT_TRUE(a && b);
    vxa::test::fill_up(reg("filler"));
    vxa::test::StderrCapture err;
    EXPECT_EQ(write_if_changed(a), -1);
    EXPECT_EQ(write_if_changed(b), -1);
    EXPECT_TRUE(obj_write_due(a));
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(publish_pass(), 2);
    std::string text = err.text();
    // One line per failing write, none per retry; the count once while it stays the same.
    EXPECT_EQ(count_of(text, "log_data: "), 2) << text;
    EXPECT_EQ(count_of(text, "2 objects not saved"), 1) << text;
    EXPECT_FALSE(fs::exists(a->path));

    fs::remove(reg("filler"));
    EXPECT_EQ(publish_pass(), 0);
    EXPECT_EQ(read_file(a->path), record_bytes(a));
    EXPECT_EQ(read_file(b->path), record_bytes(b));
    EXPECT_NE(err.text().find("every object saved again"), std::string::npos);
    // No temporary of a failed write is left behind.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(reg("pubt"))) {
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(Publish, ADirectoryThatIsALinkIsRefused) {
    reg_obj* a = make("ctlr.3");
    ASSERT_TRUE(a);
    ASSERT_EQ(write_if_changed(a), 0);
    fs::create_directories("/tmp/pubt-elsewhere");
    std::ofstream("/tmp/pubt-elsewhere/ctlr.3") << "someone else's";
    fs::remove_all(reg("pubt"));
    fs::create_directory_symlink("/tmp/pubt-elsewhere", reg("pubt"));

    vxa::test::StderrCapture err;
    EXPECT_EQ(publish_pass(), 1);
    EXPECT_EQ(publish_pass(), 1);
    obj_set_u32(a, 0, 3);
    EXPECT_EQ(write_if_changed(a), -1);
    EXPECT_EQ(read_file("/tmp/pubt-elsewhere/ctlr.3"), "someone else's");
    std::string text = err.text();
    EXPECT_EQ(count_of(text, "is not a directory"), 1) << text;

    // Once the name is a directory again, everything is written there.
    fs::remove(reg("pubt"));
    fs::create_directory(reg("pubt"));
    EXPECT_EQ(publish_pass(), 0);
    EXPECT_EQ(read_file(a->path), record_bytes(a));
    EXPECT_NE(err.text().find("pubt is a directory again"), std::string::npos) << err.text();

    // The clean-up leaves a link's target alone.
    fs::remove_all(reg("pubt"));
    fs::create_directory_symlink("/tmp/pubt-elsewhere", reg("pubt"));
    EXPECT_EQ(publish_open_dir("pubt"), dir);
    publish_remove_dir(dir);
    EXPECT_TRUE(fs::exists("/tmp/pubt-elsewhere/ctlr.3"));
    EXPECT_TRUE(fs::is_symlink(reg("pubt")));
}

TEST_F(Publish, RemovingTheDirectoryTakesOnlyTheOneOpened) {
    reg_obj* a = make("a.1");
    ASSERT_TRUE(a);
    ASSERT_EQ(write_if_changed(a), 0);
    publish_remove_dir_if_empty(dir);
    EXPECT_TRUE(fs::exists(a->path));
    // Replaced meanwhile (another copy's directory): not ours to remove.
    fs::rename(reg("pubt"), reg("pubt-old"));
    fs::create_directory(reg("pubt"));
    std::ofstream(reg("pubt/theirs")) << "x";
    publish_remove_dir(dir);
    EXPECT_TRUE(fs::exists(reg("pubt/theirs")));
    EXPECT_TRUE(fs::exists(reg("pubt-old/a.1")));
    // The one opened goes with everything in it.
    fs::remove_all(reg("pubt"));
    fs::rename(reg("pubt-old"), reg("pubt"));
    publish_remove_dir(dir);
    EXPECT_FALSE(fs::exists(reg("pubt")));
    EXPECT_TRUE(fs::exists(REGISTRY_ROOT));
}

}  // namespace
