// Nothing an agent publishes stays lost. The four agents run on the default emulated machine with
// the peer manager and snmpd with vxa-master, the registry on a small tmpfs of its own:
// - the registry fills up and every object file is removed meanwhile; once there is room again,
//   every file is written again within a full pass of its agent, byte for byte, and snmpwalk of
//   the storage MIB answers as before;
// - a second copy of an agent is started while the first runs (a restart by hand does this), then
//   the first stops and its clean-up removes its directory: the copy still running publishes all
//   its objects again within a full pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/registry.h"
#include "harness.h"
#include "hwsim.h"
#include "services.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;

const std::string REG = REGISTRY_ROOT;
const std::string ROOT_OID = std::string(".") + ENTERPRISE_ROOT;
const std::string AGENTX = "unix:/tmp/vxa-repub-test.agentx";

struct agent_kind {
    const char* label;              // the case's name
    const char* program;            // below the build tree: the test variant, no start-up wait
    const char* name;               // the program's name, as the peer manager logs it
    std::vector<std::string> dirs;  // the registry directories it writes
    // A few of its full passes, generously: the drive-array agent makes one on every eighth
    // one-second alarm, the others on every alarm.
    std::chrono::seconds few_passes;
};

const agent_kind ARX{"arx", "agents/array/nowait/vxaarrayd", "vxaarrayd", {"arx", "stsys"}, 90s};
const agent_kind FCA{"fca", "agents/fca/nowait/vxafcad", "vxafcad", {"fca"}, 30s};
const agent_kind IDE{"ide", "agents/ide/nowait/vxaided", "vxaided", {"ide"}, 30s};
const agent_kind SCSI{"scsi", "agents/scsi/nowait/vxascsid", "vxascsid", {"scsi"}, 30s};

void PrintTo(const agent_kind& k, std::ostream* os) { *os << k.label; }

// Object files by "dir/name", with their bytes.
using files = std::map<std::string, std::string>;

// Trap files are written once for the peer manager and swept later, never kept, so they are no
// objects to put back; a name with a leading '.' is a write in progress.
bool is_object_name(const std::string& n) { return !n.empty() && n[0] != '.' && n.rfind("trap", 0) != 0; }

files object_files(const std::vector<std::string>& dirs) {
    files out;
    for (const auto& d : dirs) {
        for (const auto& n : dir_names(REG + "/" + d)) {
            std::string path = REG + "/" + d + "/" + n;
            struct stat st {};
            if (is_object_name(n) && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                out[d + "/" + n] = read_file(path);
        }
    }
    return out;
}

// The files of `all` that lie in one of the directories.
files in_dirs(const files& all, const std::vector<std::string>& dirs) {
    files out;
    for (const auto& [name, bytes] : all)
        for (const auto& d : dirs)
            if (name.rfind(d + "/", 0) == 0) out.emplace(name, bytes);
    return out;
}

// The record's first word: the mailbox, that is the process id, of the agent that wrote it.
int32_t owner_of(const std::string& bytes) {
    auto b = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return static_cast<int32_t>(le32(b, 0));
}

// Where two object files first differ: the byte, and the attribute whose value holds it.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    std::string where = "byte " + std::to_string(at);
    auto rec = std::span(reinterpret_cast<const uint8_t*>(a.data()), a.size());
    const uint32_t count = le32(rec, 236);
    for (uint32_t i = 0; i < count && i < 1000; ++i) {
        const size_t desc = 252 + 80 * size_t{i};
        const size_t value = desc + le32(rec, desc + 72), size = le16(rec, desc + 60);
        if (at >= value && at < value + size && desc + 60 <= a.size())
            return where + ", " + std::string(a.c_str() + desc, strnlen(a.c_str() + desc, 60));
    }
    return where;
}

// How `got` falls short of `want`, a line a file; empty when they agree.
std::string differences(const files& want, const files& got) {
    std::string out;
    for (const auto& [name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end())
            out += "  missing " + name + "\n";
        else if (it->second != bytes)
            out += "  differs " + name + " (" + first_difference(bytes, it->second) + "; written by " +
                   std::to_string(owner_of(it->second)) + ")\n";
    }
    for (const auto& [name, bytes] : got)
        if (!want.count(name)) out += "  extra " + name + "\n";
    return out;
}

// The files as the agent with that process id writes them: the same records in its mailbox.
files written_by(files f, pid_t pid) {
    for (auto& [name, bytes] : f)
        if (bytes.size() >= 4) put_le32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(pid));
    return f;
}

int back_of(const files& want, const files& got) {
    int n = 0;
    for (const auto& [name, bytes] : want) {
        auto it = got.find(name);
        n += it != got.end() && it->second == bytes;
    }
    return n;
}

// Removes every file the agents left in their directories, trap files included.
void remove_files(const std::vector<std::string>& dirs) {
    for (const auto& d : dirs)
        for (const auto& n : dir_names(REG + "/" + d))
            if (n[0] != '.') unlink((REG + "/" + d + "/" + n).c_str());
}

// The publishing layer's line once a pass that found objects it could not write:
// "PROGRAM: N objects not saved; they are written again at the next pass".
const std::string UNSAVED = " objects not saved; ";

// N of the last such line; -1 before any.
long last_unsaved_count(const std::string& err) {
    size_t at = err.rfind(UNSAVED);
    if (at == std::string::npos || at == 0) return -1;
    size_t blank = err.rfind(' ', at - 1);
    return blank == std::string::npos ? -1 : strtol(err.c_str() + blank + 1, nullptr, 10);
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Counts the drive-array agent's full passes: each one rewrites arx/misc, so the file gets a new
// inode.
struct full_pass_clock {
    std::string path = REG + "/arx/misc";
    ino_t last = inode_of(path);
    int passes = 0;

    // True when a pass has ended since the last call.
    bool ticked() {
        ino_t now = inode_of(path);
        if (now == 0 || now == last) return false;
        last = now;
        ++passes;
        return true;
    }
};

std::vector<varbind> walk_storage_mib() {
    std::vector<std::string> argv = snmp_tool("snmpwalk", "public");
    argv.push_back(ROOT_OID);
    std::string out;
    run(argv, &out, 180s);
    return parse_varbinds(out);
}

// How the walk `got` differs from `want`, the first few variables; empty when they agree.
std::string walk_differences(const std::vector<varbind>& want, const std::vector<varbind>& got) {
    std::map<std::string, std::string> w, g;
    for (const auto& v : want) w[v.oid] = v.value;
    for (const auto& v : got) g[v.oid] = v.value;
    std::string out;
    int shown = 0, missing = 0, differing = 0, extra = 0;
    auto note = [&](const std::string& line) {
        if (shown++ < 10) out += "  " + line + "\n";
    };
    for (const auto& [oid, value] : w) {
        auto it = g.find(oid);
        if (it == g.end()) {
            ++missing;
            note("missing " + oid);
        } else if (it->second != value) {
            ++differing;
            note("differs " + oid + ": " + value + " before, " + it->second + " now");
        }
    }
    for (const auto& [oid, value] : g)
        if (!w.count(oid)) {
            ++extra;
            note("extra " + oid);
        }
    if (missing + differing + extra == 0) return "";
    return std::to_string(want.size()) + " variables before, " + std::to_string(got.size()) + " now: " +
           std::to_string(missing) + " missing, " + std::to_string(differing) + " differing, " +
           std::to_string(extra) + " extra\n" + out;
}

// The emulated machine, snmpd with vxa-master and the peer manager, the registry on a tmpfs of
// its own (small, so that filling it is quick), and the agents each case starts.
class StorageSystem : public ::testing::Test {
protected:
    HwMachine machine;
    StorageMib mib;
    std::deque<Proc> agents;  // a deque: references stay valid as agents are added
    bool mounted = false;

    void SetUp() override {
        require_sandbox();
        ASSERT_EQ(mount("tmpfs", REG.c_str(), "tmpfs", 0, "size=4m,mode=0755"), 0) << strerror(errno);
        mounted = true;
        machine = start_machine(source_dir() + "/sim/machines/demo.json");
        ASSERT_TRUE(machine.ok());
        mib = start_storage_mib(AGENTX);
        ASSERT_TRUE(mib.ok());
    }

    void TearDown() override {
        for (auto& a : agents) stop(a);
        stop_storage_mib(mib);
        if (machine.ok()) stop_machine(machine);
        if (mounted) umount2(REG.c_str(), MNT_DETACH);
    }

    Proc& start_agent(const agent_kind& k) {
        agents.push_back(start({program(k.program), "-p", "1"}));
        return agents.back();
    }

    // The registrations of the program that the peer manager has logged.
    int connects(const agent_kind& k) {
        int n = 0;
        std::string log = mib.peer.err();
        const std::string end = std::string(k.name) + "\n";
        for (size_t at = log.find("Connect agent:"); at != std::string::npos; at = log.find("Connect agent:", at + 1)) {
            size_t eol = log.find('\n', at);
            if (eol != std::string::npos && log.compare(eol + 1 - end.size(), end.size(), end) == 0) ++n;
        }
        return n;
    }
};

class FullRegistry : public StorageSystem {};

TEST_F(FullRegistry, EveryObjectIsWrittenAgainOnceThereIsRoom) {
    const std::vector<agent_kind> kinds{ARX, FCA, IDE, SCSI};
    std::map<std::string, Proc*> procs;
    std::vector<std::string> all_dirs;
    for (const auto& k : kinds) {
        procs[k.label] = &start_agent(k);
        all_dirs.insert(all_dirs.end(), k.dirs.begin(), k.dirs.end());
    }
    ASSERT_TRUE(wait_for([&] {
        for (const auto& k : kinds)
            if (connects(k) < 1) return false;
        return true;
    }, 60s)) << mib.peer.err();

    // All published: the drive-array agent creates its families over its quick passes and
    // fills them by its first full pass, the others write theirs at start-up or at their first
    // poll. Two snapshots a full drive-array pass apart must agree. On the idle emulated machine
    // nothing changes between passes (its counters, times and performance figures stay as the
    // machine file has them), so every byte of every object file is compared below.
    full_pass_clock clock;
    files before = object_files(all_dirs);
    auto each_has_files = [&](const files& f) {
        for (const auto& k : kinds)
            if (in_dirs(f, k.dirs).empty()) return false;
        return true;
    };
    ASSERT_TRUE(wait_for([&] {
        if (!clock.ticked()) return false;
        files now = object_files(all_dirs);
        bool settled = now == before && each_has_files(now);
        before = std::move(now);
        return settled;
    }, 180s)) << "the registry did not settle: " << before.size() << " object files";
    std::map<std::string, files> published;
    for (const auto& k : kinds) published[k.label] = in_dirs(before, k.dirs);
    const std::vector<varbind> walk_before = walk_storage_mib();
    ASSERT_FALSE(walk_before.empty());
    printf("published: %zu object files (arx+stsys %zu, fca %zu, ide %zu, scsi %zu), %zu variables walked\n",
           before.size(), published["arx"].size(), published["fca"].size(), published["ide"].size(),
           published["scsi"].size(), walk_before.size());

    // The registry full, and every object file removed meanwhile: whatever an agent manages to
    // write in between is removed again and its room taken, until each agent has made a full
    // pass that found all its objects lost and could write none of them.
    const std::string filler = REG + "/.filler";
    ASSERT_GE(fill_up(filler), 0) << "the registry's tmpfs does not fill up";
    auto knows_all_lost = [&](const agent_kind& k) {
        return last_unsaved_count(procs[k.label]->err()) == static_cast<long>(published[k.label].size());
    };
    wait_for([&] {
        if (!object_files(all_dirs).empty()) remove_files(all_dirs);
        fill_up(filler);
        if (!object_files(all_dirs).empty()) return false;
        for (const auto& k : kinds)
            if (!knows_all_lost(k)) return false;
        return true;
    }, 90s);
    EXPECT_EQ(object_files(all_dirs).size(), 0u);
    std::map<std::string, int> reports_at_room;
    for (const auto& k : kinds) {
        EXPECT_TRUE(knows_all_lost(k)) << k.name << " never reported all its " << published[k.label].size()
                                       << " objects unsaved while the registry was full; its last count: "
                                       << last_unsaved_count(procs[k.label]->err());
        reports_at_room[k.label] = count_of(procs[k.label]->err(), UNSAVED);
    }

    // Room again: every file is back within a full pass of its agent, whole and as it was.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    wait_for([&] { return object_files(all_dirs) == before; }, ARX.few_passes);
    files after = object_files(all_dirs);
    printf("back:");
    for (const auto& k : kinds)
        printf(" %s %d of %zu", k.label, back_of(published[k.label], in_dirs(after, k.dirs)), published[k.label].size());
    printf("\n");
    for (const auto& k : kinds) {
        const files& want = published[k.label];
        EXPECT_EQ(differences(want, in_dirs(after, k.dirs)), "")
            << k.name << ": " << back_of(want, in_dirs(after, k.dirs)) << " of " << want.size()
            << " object files back";
        // Only the pass under way when the room came back may still have found objects it could
        // not write.
        EXPECT_LE(count_of(procs[k.label]->err(), UNSAVED) - reports_at_room[k.label], 1) << k.name;
    }
    const std::vector<varbind> walk_after = walk_storage_mib();
    EXPECT_EQ(walk_differences(walk_before, walk_after), "");
    for (const auto& k : kinds) EXPECT_TRUE(procs[k.label]->running()) << k.name << procs[k.label]->err();
}

// One agent, started twice; the first copy stops while the second runs.
class SecondCopy : public StorageSystem, public ::testing::WithParamInterface<agent_kind> {};

TEST_P(SecondCopy, ItsObjectsArePublishedAgainWhenTheFirstStops) {
    const agent_kind& k = GetParam();
    Proc& first = start_agent(k);
    ASSERT_TRUE(wait_for([&] { return connects(k) >= 1 && queue_reply_taken(mib.peer.pid, first.pid); }, 60s))
        << mib.peer.err() << first.err();
    // The drive-array agent has all its objects out after two full passes; the others write
    // theirs at start-up, before they register.
    if (k.dirs.front() == "arx") {
        full_pass_clock clock;
        ASSERT_TRUE(wait_for([&] { return clock.ticked() && clock.passes >= 2; }, 120s)) << first.err();
    }
    const files before = object_files(k.dirs);
    ASSERT_FALSE(before.empty());
    const std::vector<varbind> walk_before = walk_storage_mib();
    ASSERT_FALSE(walk_before.empty());

    // The second copy writes every object once as its own; the two then take turns, each
    // writing again what the other replaced.
    Proc& second = start_agent(k);
    ASSERT_TRUE(wait_for([&] { return connects(k) >= 2 && queue_reply_taken(mib.peer.pid, second.pid); }, 60s))
        << mib.peer.err() << second.err();
    std::set<std::string> unwritten;
    for (const auto& [name, bytes] : before) unwritten.insert(name);
    ASSERT_TRUE(wait_for([&] {
        for (const auto& [name, bytes] : object_files(k.dirs))
            if (owner_of(bytes) == second.pid) unwritten.erase(name);
        return unwritten.empty();
    }, 120s)) << "the second copy never wrote " << unwritten.size() << " of its objects, "
              << *unwritten.begin() << " the first";

    // The first copy's clean-up removes its directories; the copy still running writes them
    // again within a full pass: what the first had published, in the second's name.
    EXPECT_EQ(stop(first), 0) << first.err();
    const files want = written_by(before, second.pid);
    wait_for([&] { return object_files(k.dirs) == want; }, k.few_passes);
    files after = object_files(k.dirs);
    printf("%s: %d of %zu object files back\n", k.label, back_of(want, after), want.size());
    EXPECT_EQ(differences(want, after), "") << back_of(want, after) << " of " << want.size() << " object files back";
    for (const auto& d : k.dirs)
        EXPECT_TRUE(contains(second.err(), REG + "/" + d + " was removed or replaced"))
            << "the second copy never found " << d << " removed:\n" << second.err();
    const std::vector<varbind> walk_after = walk_storage_mib();
    EXPECT_EQ(walk_differences(walk_before, walk_after), "");
    EXPECT_TRUE(second.running()) << second.err();
}

// The agents whose clean-up removes a whole directory, and one of the two that work inside
// theirs.
INSTANTIATE_TEST_SUITE_P(Agents, SecondCopy, ::testing::Values(ARX, FCA, SCSI),
                         [](const ::testing::TestParamInfo<agent_kind>& info) { return std::string(info.param.label); });

}  // namespace
