/*
 * Tests how registry records are written, read and removed as files in the sandbox's registry. One
 * test lets a child rewrite a single record while the parent keeps reading it; generation_record
 * and whole agree on a pattern that shows up any mix of two writes. The other removes trees,
 * links, relative paths and listed objects, and checks what is left inside and outside the
 * registry. Each test clears its own directories at the end, since both use the same root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "child.h"
#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"

using namespace vxa::test;
namespace fs = std::filesystem;

namespace {

const std::string registry = REGISTRY_ROOT;

// A record whose data bytes all hold the generation; its size alternates between two shapes.
reg_obj* generation_record(const std::string& path, int gen) {
    // Odd generations have 3 attributes and 400 data bytes, even ones 1 and 16, so successive
    // writes differ in length as well as content.
    bool big = gen % 2;
    int attrs = big ? 3 : 1, data = big ? 400 : 16;
    reg_obj* o = create_obj(nullptr, static_cast<uint32_t>(gen), path.c_str(), 1, data, attrs);
    for (int i = 0; i < attrs; ++i)
        init_attr(i + 1, &obj_attrs(o)[i], "v", 4, UNSIGNED_TYPE, ACCESS_RD, 1, obj_data(o) + 4 * i, nullptr);
    // Comes after init_attr, whose value pointers lie in this same data, so that every byte ends
    // up as the generation. Only the low byte fits: generation 257 fills with 0x01.
    memset(obj_data(o), gen & 0xFF, static_cast<size_t>(data));
    return o;
}

// What a reader must see: one whole record of either shape, all its data from one generation.
bool whole(const reg_obj* r) {
    // The count is checked first because the data's size and starting place are worked out from
    // it.
    if (r->attr_count != 1 && r->attr_count != 3) return false;
    if (r->data_size != (r->attr_count == 3 ? 400 : 16)) return false;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(r) + OBJ_HEADER_SIZE + OBJ_ATTR_SIZE * r->attr_count;
    for (int i = 0; i < r->data_size; ++i)
        if (d[i] != (r->obj_id & 0xFF)) return false;
    // Ties the shape to the id: id 7 with 1 attribute is torn even if its data bytes agree.
    return (r->obj_id % 2 == 1) == (r->attr_count == 3);
}

size_t entries(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

TEST(ObjectFile, ConcurrentReaderNeverSeesATornRecord) {
    require_sandbox();
    const std::string path = registry + "/arx/ctlr.1";
    // Generation 0 has to be on disk before the fork, or a read ahead of the first write would
    // count as missing.
    reg_obj* first = generation_record(path, 0);
    ASSERT_EQ(log_data(first), 0);
    release_obj(first);

    constexpr int writes = 3000;
    pid_t writer = spawn([&] {
        for (int gen = 1; gen <= writes; ++gen) {
            reg_obj* o = generation_record(path, gen);
            int r = log_data(o);
            release_obj(o);
            if (r != 0) return 1;
        }
        return 0;
    });
    int reads = 0, missing = 0, torn = 0;
    for (bool done = false; !done;) {
        // Polled before the read, so the loop makes one last read after the writer has ended.
        done = waitpid(writer, nullptr, WNOHANG) == writer;
        reg_obj* r = read_obj(path.c_str());
        ++reads;
        if (!r)
            ++missing;
        else if (!whole(r))
            ++torn;
        free(r);
    }
    // A single read would mean the writer had already ended at the first poll, and nothing was
    // tested concurrently.
    EXPECT_GT(reads, 1);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(torn, 0);
    reg_obj* last = read_obj(path.c_str());
    ASSERT_NE(last, nullptr);
    // The loop drops the child's exit status; a write that failed shows up here, as the child
    // stops early and the last id stays below 3000.
    EXPECT_EQ(last->obj_id, static_cast<uint32_t>(writes));
    free(last);
    EXPECT_EQ(entries(registry + "/arx"), 1u);  // no temporary left behind
    fs::remove_all(registry + "/arx");
}

TEST(ObjectFile, TreeRemovalStaysInsideTheRegistry) {
    require_sandbox();
    fs::create_directories("/tmp/outside/sub");
    std::ofstream("/tmp/outside/precious") << "x";
    fs::create_directories(registry + "/arx/deep/er");
    std::ofstream(registry + "/arx/deep/er/log.1") << "x";
    std::ofstream(registry + "/arx/ctlr.1") << "x";
    // One link lies inside a tree to be removed, the other directly under the root. Following
    // either would reach the files in /tmp/outside.
    fs::create_directory_symlink("/tmp/outside", registry + "/arx/link");
    fs::create_directory_symlink("/tmp/outside", registry + "/lnk");

    EXPECT_EQ(remove_registry_tree((registry + "/lnk/precious").c_str()), -1);  // through a link
    EXPECT_EQ(remove_registry_tree((registry + "/arx").c_str()), 0);
    EXPECT_FALSE(fs::exists(registry + "/arx"));
    EXPECT_TRUE(fs::exists("/tmp/outside/precious"));
    EXPECT_TRUE(fs::exists("/tmp/outside/sub"));
    EXPECT_EQ(remove_registry_tree((registry + "/lnk").c_str()), 0);  // the link itself goes
    EXPECT_FALSE(fs::is_symlink(registry + "/lnk"));
    EXPECT_TRUE(fs::exists("/tmp/outside/precious"));
    // The root itself is never removed, yet the call reports success.
    EXPECT_EQ(remove_registry_tree(registry.c_str()), 0);
    EXPECT_TRUE(fs::exists(registry));
    // A path that does not exist counts as already removed.
    EXPECT_EQ(remove_registry_tree((registry + "/missing/x").c_str()), 0);

    // A relative path counts from the working directory, as the SCSI agent uses it.
    fs::create_directories(registry + "/scsi");
    std::ofstream(registry + "/scsi/ctlr.2") << "x";
    // The working directory belongs to the whole process, so it is saved here and put back before
    // later tests run.
    const auto cwd = fs::current_path();
    fs::current_path(registry + "/scsi");
    EXPECT_EQ(remove_registry_tree("ctlr.2"), 0);
    // Climbs out of scsi and names the root in relative form; scsi must survive, just as the root
    // did under its absolute path.
    EXPECT_EQ(remove_registry_tree("../../registry"), 0);
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(registry + "/scsi/ctlr.2"));
    EXPECT_TRUE(fs::exists(registry + "/scsi"));

    // An agent's clean-up: every listed object's file goes.
    queue list = nullptr;
    for (const char* name : {"/fca/host.1", "/fca/host.2"}) {
        // Passing the list links each object into it, and log_data then writes the file that
        // delete_obj has to find again.
        reg_obj* o = create_obj(&list, next_obj_id(), (registry + name).c_str(), 1, 0, 0);
        ASSERT_EQ(log_data(o), 0);
    }
    EXPECT_EQ(delete_obj(&list, nullptr, 0), 0);
    EXPECT_EQ(list, nullptr);
    // The files are gone but their directory stays, so it is removed separately below.
    EXPECT_EQ(dir_is_empty((registry + "/fca").c_str()), 1);
    fs::remove_all(registry + "/fca");
    fs::remove_all(registry + "/scsi");
}
