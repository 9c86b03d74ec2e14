// vxafcad on the default emulated machine (the one scripts/demo runs) keeps the registry whole:
// object files that were lost (removed, or never written while the file system was full), its
// directory removed or replaced by a link, and one controller that stops identifying itself
// while the others are still watched. Only what a user sees is checked: the registry files,
// their values and the agent's own lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "hwsim.h"
#include "tests/support/object_file.h"

namespace {

using namespace vxa::test;

const std::string FCA = std::string(REGISTRY_ROOT) + "/fca";
// The demo machine's fibre-channel nodes: sde and sdf are the two controllers of the rack box,
// the second-generation controller's array is the shelf box.
const std::string SDE = "/devices/11", SDF = "/devices/12", SHELF_NODE = "/devices/13/arrays/0";
const std::string NEW_EVENT = R"([{"class": 1, "subclass": 0, "detail": 0}])";

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The object files (no trap file).
std::set<std::string> objects() {
    std::set<std::string> out;
    for (const std::string& n : dir_names(FCA))
        if (n.rfind("trap", 0) != 0) out.insert(n);
    return out;
}

// An unsigned attribute of an object file; -1 when the file or the attribute cannot be read.
int64_t attr_u32(const std::string& name, int attr) {
    std::optional<uint32_t> v = object_u32(FCA + "/" + name, attr);
    return v ? int64_t{*v} : -1;
}

std::string attr_text(const std::string& name, int attr) { return object_text(FCA + "/" + name, attr).value_or(""); }

constexpr int CNTLR_STATUS = 4;  // nvxFcaCntlrStatus
constexpr int CHASSIS_SERIAL = 2;

class FcadRecovery : public ::testing::Test {
protected:
    HwMachine hw;
    Proc fcad;

    static void SetUpTestSuite() { require_sandbox(); }

    void SetUp() override {
        hw = start_machine(source_dir() + "/sim/machines/demo.json");
        ASSERT_TRUE(hw.ok());
        fcad = start({program("agents/fca/nowait/vxafcad"), "-p", "1"}, {"VXA_HW_ROOT=" + hw.root});
    }

    void TearDown() override {
        if (fcad.pid > 0 && fcad.running()) stop(fcad);
        stop_machine(hw);
        unlink(FILLER.c_str());
        if (size_limited) run({"/bin/mount", "-o", "remount,size=0", SPOOL});
    }

    bool size_limited = false;
    static inline const std::string SPOOL = "/var/spool/norvex";
    static inline const std::string FILLER = SPOOL + "/filler";

    // The sandbox's registry file system, made small and then filled to the last byte.
    void fill_registry_fs() {
        ASSERT_EQ(run({"/bin/mount", "-o", "remount,size=16m", SPOOL}), 0);
        size_limited = true;
        ASSERT_GE(fill_up(FILLER), 0) << "the registry's file system does not fill up";
    }

    void set(const std::string& pointer, const std::string& value) {
        std::string out;
        ASSERT_EQ(hw.ctl({"set", pointer, value}, &out), 0) << pointer << " " << value << ": " << out;
    }

    // Polls so far: each sends the event request to the rack's active controller first.
    int polls() const {
        int n = 0;
        std::string log = hw.log();
        size_t at = 0;
        while ((at = log.find("/dev/sde ", at)) != std::string::npos) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) break;
            if (log.substr(at, end - at).find(" cmd d0 ") != std::string::npos) ++n;
            at = end;
        }
        return n;
    }

    bool wait_polls(int n) {
        int start = polls();
        return wait_for([&] { return polls() >= start + n; }, std::chrono::seconds(5 * n + 20));
    }

    // The registry once two polls in a row leave it the same.
    std::set<std::string> settled_objects() {
        std::set<std::string> before;
        EXPECT_TRUE(wait_for(
            [&] {
                std::set<std::string> now = objects();
                bool same = !now.empty() && now == before;
                before = now;
                if (!same) wait_polls(1);
                return same;
            },
            60s))
            << fcad.err();
        return before;
    }

    // The shelf box's objects: every one whose first index is that box's.
    static std::set<std::string> shelf_objects(const std::set<std::string>& all) {
        std::string box;
        for (const std::string& n : all)
            if (n.rfind("chassis.", 0) == 0 && attr_text(n, CHASSIS_SERIAL) == "BOX-SHELF-0002")
                box = n.substr(sizeof "chassis." - 1);
        std::set<std::string> out;
        if (box.empty()) return out;
        for (const std::string& n : all) {
            size_t dot = n.find('.');
            if (dot == std::string::npos || n.rfind("host.", 0) == 0 || n.rfind("scsattach.", 0) == 0) continue;
            std::string first = n.substr(dot + 1, n.find('.', dot + 1) - dot - 1);
            if (first == box) out.insert(n);
        }
        return out;
    }
};

TEST_F(FcadRecovery, LostObjectFilesComeBackOnceThereIsRoomAgain) {
    std::set<std::string> all = settled_objects();
    ASSERT_GT(all.size(), 50u);
    // While the agent waits between polls, every object file is removed and the file system
    // fills up: nothing can be written.
    ASSERT_EQ(kill(fcad.pid, SIGSTOP), 0);
    for (const std::string& n : all) unlink((FCA + "/" + n).c_str());
    fill_registry_fs();
    ASSERT_EQ(kill(fcad.pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for([&] { return contains(fcad.err(), "objects not saved"); }, 30s)) << fcad.err();
    ASSERT_TRUE(wait_polls(2));
    EXPECT_LT(objects().size(), all.size());
    // Space returns; no value changed and no event came, yet every object is back.
    unlink(FILLER.c_str());
    ASSERT_TRUE(wait_for([&] { return objects() == all; }, 30s)) << ::testing::PrintToString(objects());
    EXPECT_TRUE(wait_for([&] { return contains(fcad.err(), "every object saved again"); }, 30s)) << fcad.err();
    EXPECT_EQ(attr_text("chassis.1", CHASSIS_SERIAL), "BOX-RACK-0001");
    EXPECT_TRUE(fcad.running());
}

TEST_F(FcadRecovery, ARemovedDirectoryIsMadeAgainAndALinkInItsPlaceIsNotFollowed) {
    std::set<std::string> all = settled_objects();
    // Another copy's clean-up takes the whole directory: this one writes it again.
    ASSERT_EQ(run({"/bin/rm", "-rf", FCA}), 0);
    ASSERT_TRUE(wait_for([&] { return objects() == all; }, 30s)) << ::testing::PrintToString(objects());

    // A link where the directory was: nothing is written through it, and the refusal is said.
    const std::string elsewhere = "/tmp/fcad-elsewhere";
    run({"/bin/rm", "-rf", elsewhere});
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(kill(fcad.pid, SIGSTOP), 0);
    ASSERT_EQ(run({"/bin/rm", "-rf", FCA}), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), FCA.c_str()), 0);
    ASSERT_EQ(kill(fcad.pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for([&] { return contains(fcad.err(), "is not a directory"); }, 30s)) << fcad.err();
    ASSERT_TRUE(wait_polls(3));
    EXPECT_TRUE(dir_names(elsewhere).empty()) << ::testing::PrintToString(dir_names(elsewhere));
    EXPECT_TRUE(fcad.running());
    // The link goes: the directory is made again, whole.
    ASSERT_EQ(unlink(FCA.c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return objects() == all; }, 30s)) << ::testing::PrintToString(objects());
    EXPECT_TRUE(dir_names(elsewhere).empty());
}

TEST_F(FcadRecovery, OneControllerThatStopsIdentifyingDoesNotEndTheAgent) {
    std::set<std::string> all = settled_objects();
    std::set<std::string> shelf = shelf_objects(all);
    ASSERT_GE(shelf.size(), 5u) << ::testing::PrintToString(all);
    ASSERT_TRUE(all.count("array.1.2")) << ::testing::PrintToString(all);
    EXPECT_EQ(attr_u32("array.1.2", CNTLR_STATUS), 2);

    // sdf stops answering identify for good; a configuration event on sde asks for a rebuild.
    set(SDF + "/fail", R"({"0x11": -1})");
    int events = count_of(fcad.err(), "Receive event");
    set(SDE + "/events", NEW_EVENT);
    ASSERT_TRUE(wait_for([&] { return count_of(fcad.err(), "Receive event") > events; }, 30s)) << fcad.err();
    ASSERT_TRUE(wait_polls(1));

    for (int poll = 0; poll < 15; ++poll) {
        SCOPED_TRACE("poll " + std::to_string(poll));
        ASSERT_TRUE(wait_polls(1)) << fcad.err();
        ASSERT_TRUE(fcad.running()) << fcad.err();
        std::set<std::string> now = objects();
        for (const std::string& n : shelf) EXPECT_TRUE(now.count(n)) << n << " missing";
        // The controller that does not answer is published as the refresh sees it: failed.
        EXPECT_EQ(attr_u32("array.1.2", CNTLR_STATUS), 4);
        EXPECT_TRUE(now.count("array.1.1") && now.count("phy.1.0")) << "the rack's other controller and drives";
    }
    EXPECT_FALSE(contains(fcad.err(), "fail count")) << fcad.err();
    EXPECT_FALSE(contains(fcad.err(), "Error in CreateFcaLists.")) << fcad.err();
    EXPECT_TRUE(contains(fcad.err(), "did not identify themselves")) << fcad.err();

    // Once it answers, every object is back and the controller is itself again.
    set(SDF + "/fail", "{}");
    ASSERT_TRUE(wait_for(
        [&] {
            std::set<std::string> now = objects();
            return std::includes(now.begin(), now.end(), all.begin(), all.end()) &&
                   attr_u32("array.1.2", CNTLR_STATUS) == 2;
        },
        30s))
        << fcad.err() << ::testing::PrintToString(objects());
    EXPECT_TRUE(contains(fcad.err(), "every controller identified itself again")) << fcad.err();
    ASSERT_TRUE(wait_polls(2));
    EXPECT_EQ(objects(), all);
    EXPECT_TRUE(fcad.running());
}

TEST_F(FcadRecovery, EveryControllerFailingStillEndsTheAgentAfterFivePolls) {
    settled_objects();
    for (const std::string& node : {SDE, SDF, SHELF_NODE}) set(node + "/fail", R"({"0x11": -1})");
    set(SDE + "/events", NEW_EVENT);
    ASSERT_TRUE(wait_exit(fcad, 60s)) << fcad.err();
    EXPECT_EQ(fcad.exit_code(), 0);
    std::string err = fcad.err();
    EXPECT_TRUE(contains(err, "Error in CreateFcaLists.\nvxafcad: do_fca() failed\nfail count = 5\n")) << err;
    EXPECT_FALSE(contains(err, "fail count = 6")) << err;
    EXPECT_FALSE(exists(FCA));
}

}  // namespace
