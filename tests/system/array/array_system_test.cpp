// vxaarrayd as a running program on the emulated machine, seen from outside: its messages and
// exit status, the emulator's request log, the registry files it leaves, and the drive-array
// group through snmpwalk (snmpd with vxa-master and the real peer manager).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "hwsim.h"
#include "services.h"
#include "vxa_config.h"

using namespace vxa::test;
namespace fs = std::filesystem;

namespace {

const std::string ARX = std::string(REGISTRY_ROOT) + "/arx";
const std::string STSYS = std::string(REGISTRY_ROOT) + "/stsys";
const std::string ROOT_OID = std::string(".") + ENTERPRISE_ROOT;

// The drivers' lines of /proc/devices.
const char* DEVICES_NONE = "Character devices:\n  1 mem\n  4 tty\n\nBlock devices:\n  8 sd\n";
const char* DEVICES_ARX = "Character devices:\n  1 mem\n 60 arx\n\nBlock devices:\n  8 sd\n";
const char* DEVICES_NCISS = "Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n104 nciss\n";

std::string machine_with(const std::string& devices_text, const std::string& devices_json = "[]") {
    std::string esc;
    for (char c : devices_text) esc += c == '\n' ? std::string("\\n") : std::string(1, c);
    return R"({
  "pci": [{"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400",
           "subsys_vendor": "0x4E56", "subsys_id": "0x4070"}],
  "pir": {"entries": [{"bus": 0, "dev": 5, "slot": 3}]},
  "files": {"/proc/devices": ")" + esc + R"("},
  "devices": )" + devices_json + "\n}";
}

// One second-generation controller in slot 3 with logical drive 0 configured.
const std::string ONE_CTLR = R"([{"node": "/dev/nciss/c0d0", "model": "nciss",
   "pci": {"bus": 0, "dev": 5, "fn": 0}, "board_id": "0x40704E56", "driver_version": "2.4.50",
   "identify": {"logical_drives": 1, "drive_map": "0x3", "bus_count": 2},
   "replies": {"0x12": "02", "0x12/0": "00"}}])";

// The emulated machine and the agent, started by name "vxaarrayd" (its messages start with
// it) from the test build, which has no start wait.
class ArrayAgent : public ::testing::Test {
protected:
    std::string dir, root;
    HwMachine sim;
    Proc agent;

    void SetUp() override {
        require_sandbox();
        char t[] = "/tmp/arraysys.XXXXXX";
        dir = mkdtemp(t);
        fs::remove_all(ARX);
        fs::remove_all(STSYS);
    }
    void TearDown() override {
        if (agent.pid > 0 && !agent.reaped) stop(agent, SIGKILL, 5s);
        if (sim.ok()) stop_machine(sim);
        fs::remove_all(dir);
        fs::remove_all(ARX);
        fs::remove_all(STSYS);
    }
    // The machine from its text; the agent gets its root, this process keeps its own.
    void serve_machine(const std::string& machine) {
        write_file(dir + "/machine.json", machine);
        sim = start_machine(dir + "/machine.json", false);
        ASSERT_TRUE(sim.ok());
        root = sim.root;
    }
    void start_agent(const std::vector<std::string>& args) {
        std::string link = dir + "/vxaarrayd";
        fs::remove(link);
        fs::create_symlink(program("agents/array/nowait/vxaarrayd"), link);
        std::vector<std::string> argv{link};
        argv.insert(argv.end(), args.begin(), args.end());
        agent = start(argv, {"VXA_HW_ROOT=" + root});
    }
    std::string requests() { return sim.log(); }
    // The identify requests (11h) the node has answered so far: one a pass.
    size_t identifications(const std::string& node) {
        std::istringstream in(requests());
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) n += contains(line, node) && contains(line, "cmd 11 ");
        return n;
    }
};

TEST_F(ArrayAgent, NoDriverGivesTheMessageAndStatus0) {
    serve_machine(machine_with(DEVICES_NONE));
    start_agent({"-p", "5"});
    ASSERT_TRUE(wait_exit(agent, 20s));
    EXPECT_EQ(agent.exit_code(), 0);
    EXPECT_TRUE(contains(agent.err(), "both VANTA2 ARRAY and NCISS drivers are not loaded\n")) << agent.err();
}

TEST_F(ArrayAgent, BadOptionsGiveTheirMessages) {
    serve_machine(machine_with(DEVICES_NCISS));
    struct {
        std::vector<std::string> args;
        std::string message;
        bool usage;
    } cases[] = {
        {{}, "vxaarrayd: insufficient arguments\n", false},
        {{"-p", "-4"}, "vxaarrayd: Bad poll time argument\n", false},
        {{"-s", "maybe"}, "vxaarrayd: Bad set argument: maybe\n", false},
        {{"-t", "NOTOK"}, "vxaarrayd: Bad trap argument: NOTOK\n", false},
        {{"-z"}, "vxaarrayd: Unknown command line option: z\n", true},
        {{"-h"}, "USAGE vxaarrayd: \n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        start_agent(c.args);
        ASSERT_TRUE(wait_exit(agent, 20s));
        EXPECT_EQ(agent.exit_code(), 0);
        std::string err = agent.err();
        EXPECT_TRUE(contains(err, c.message)) << err;
        EXPECT_EQ(contains(err, "             NOT_OK - disable traps\n"), c.usage) << err;
        EXPECT_FALSE(contains(requests(), "/dev/nciss")) << "no controller is touched";
    }
}

// Reads the object file; the attribute values by name, and the raw data words.
struct misc_view {
    std::map<std::string, int32_t> values;
    std::vector<int32_t> words;
};
std::optional<misc_view> read_misc() {
    reg_obj* o = read_obj((ARX + "/misc").c_str());
    if (!o) return std::nullopt;
    misc_view v;
    for (int i = 0; i < o->attr_count; ++i) {
        uint32_t x;
        const obj_attr& a = obj_attrs(o)[i];
        if (a.max_size && obj_attr_u32(o, i, &x)) v.values[std::string(a.name, obj_attr_name_len(&a))] = int32_t(x);
    }
    for (int i = 0; i + 4 <= o->data_size; i += 4) {
        int32_t w;
        memcpy(&w, obj_data(o) + i, 4);
        v.words.push_back(w);
    }
    free(o);
    return v;
}

TEST_F(ArrayAgent, DriverWithoutNodeWritesMiscWithConditionOk) {
    serve_machine(machine_with(DEVICES_ARX));
    start_agent({"-p", "7"});
    ASSERT_TRUE(wait_for([] { return read_misc().has_value(); }, 20s)) << agent.err();
    auto m = read_misc();
    EXPECT_EQ(m->values["nvxDaMibRevMajor"], 1);
    EXPECT_EQ(m->values["nvxDaMibRevMinor"], 21);
    EXPECT_EQ(m->values["nvxDaMibCondition"], 2);
    ASSERT_EQ(m->words.size(), 4u);
    EXPECT_EQ(m->words[3], 7) << "the fourth word holds the poll period";
    EXPECT_TRUE(agent.running());
    EXPECT_EQ(stop(agent), 0);
    EXPECT_FALSE(fs::exists(ARX)) << "SIGTERM removes the agent's directory";
}

// Times (seconds since start) at which the controller was identified, from the request log.
TEST_F(ArrayAgent, PassScheduleWithFiveSecondPeriod) {
    serve_machine(machine_with(DEVICES_NCISS, ONE_CTLR));
    auto t0 = std::chrono::steady_clock::now();
    start_agent({"-p", "5"});
    std::vector<double> at;
    size_t seen = 0;
    auto identifies = [&] { return identifications("/dev/nciss/c0d0"); };
    // Pass 1 at start, quick passes at 5, 6, 7, 8 and 9 s, nothing at 10, 15 and 20 s, a full pass at 25 s.
    wait_for([&] {
        size_t n = identifies();
        while (seen < n) {
            at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            ++seen;
        }
        return seen >= 7 || !agent.running();
    }, 40s);
    ASSERT_EQ(at.size(), 7u) << agent.err() << requests();
    // Gaps between passes: each alarm is armed when the pass before it has ended, so a gap is
    // the period plus the time the pass before it took (a loaded machine may take a while).
    const double gap[] = {0, 5, 1, 1, 1, 1, 16};
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_GT(at[i] - at[i - 1], gap[i] - 0.4) << "before pass " << i + 1;
        EXPECT_LT(at[i] - at[i - 1], gap[i] + 1.5) << "before pass " << i + 1;
    }
    EXPECT_TRUE(agent.running()) << agent.err();
}

struct file_snapshot {
    std::string bytes;
    int64_t mtime_ns;
};
// Every object file but arx/misc (rewritten at every full pass) and the accelerator objects
// (rewritten at every update).
std::map<std::string, file_snapshot> snapshot_registry() {
    std::map<std::string, file_snapshot> out;
    for (const auto& dirpath : {ARX, STSYS}) {
        if (!fs::exists(dirpath)) continue;
        for (const auto& e : fs::directory_iterator(dirpath)) {
            std::string name = e.path().filename();
            if (!e.is_regular_file() || name == "misc" || name.rfind("accel.", 0) == 0) continue;
            struct stat st {};
            stat(e.path().c_str(), &st);
            out[e.path()] = {read_file(e.path()), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        }
    }
    return out;
}
int64_t mtime_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST_F(ArrayAgent, PassWithoutChangeLeavesEveryObjectFileAlone) {
    serve_machine(read_file(source_dir() + "/sim/machines/array.json"));
    start_agent({"-p", "1"});
    const std::string misc = ARX + "/misc";
    // arx/misc is rewritten at every full pass (every eighth alarm): wait for two of them, so
    // every family has been created and filled, then compare across a third.
    int64_t m0 = -1;
    ASSERT_TRUE(wait_for([&] { return (m0 = mtime_of(misc)) >= 0; }, 20s));
    for (int full = 0; full < 2; ++full) {
        int64_t before = mtime_of(misc);
        ASSERT_TRUE(wait_for([&] { return mtime_of(misc) != before; }, 20s)) << agent.err();
    }
    auto s1 = snapshot_registry();
    EXPECT_GT(s1.size(), 20u) << "controllers, logical drives, drives, spares, boxes and tapes";
    int64_t before = mtime_of(misc);
    ASSERT_TRUE(wait_for([&] { return mtime_of(misc) != before; }, 20s)) << agent.err();
    auto s2 = snapshot_registry();
    ASSERT_EQ(s1.size(), s2.size());
    for (const auto& [path, snap] : s1) {
        ASSERT_TRUE(s2.count(path)) << path;
        EXPECT_EQ(s2[path].bytes, snap.bytes) << path;
        EXPECT_EQ(s2[path].mtime_ns, snap.mtime_ns) << path;
    }
    EXPECT_TRUE(agent.running()) << agent.err();
    EXPECT_EQ(stop(agent), 0);
    EXPECT_FALSE(fs::exists(ARX));
    EXPECT_FALSE(fs::exists(STSYS));
}

// A controller that stops answering its identify request ends the agent through its exit
// path: the messages, status 0, and the registry directories gone.
TEST_F(ArrayAgent, FailedIdentifyEndsTheAgent) {
    serve_machine(read_file(source_dir() + "/sim/machines/array.json"));
    start_agent({"-p", "1"});
    ASSERT_TRUE(wait_for([] { return fs::exists(ARX + "/log.1.1"); }, 30s)) << agent.err();
    ASSERT_EQ(sim.ctl({"set", "/devices/0/fail", R"({"0x11": -1})"}), 0);
    ASSERT_TRUE(wait_exit(agent, 30s)) << agent.err();
    EXPECT_EQ(agent.exit_code(), 0);
    EXPECT_TRUE(contains(agent.err(), "\nCan't identify controller, device: /dev/arx/c0d0, slot: ")) << agent.err();
    EXPECT_TRUE(contains(agent.err(), "\nController initialization failed, device: /dev/arx/c0d0, slot: "))
        << agent.err();
    EXPECT_TRUE(contains(agent.out(), "vxaarrayd: do_arx() failed\n")) << agent.out();
    EXPECT_FALSE(fs::exists(ARX));
    EXPECT_FALSE(fs::exists(STSYS));
}

// Full passes of the agent: each ends with arx/misc written (and the publishing check). Waits
// until n more have written it than at `from`.
bool full_passes(const std::string& misc, int n, std::chrono::seconds deadline = 40s) {
    int64_t last = mtime_of(misc);
    int seen = 0;
    return wait_for([&] {
        const int64_t m = mtime_of(misc);
        if (m != last && m >= 0) last = m, ++seen;
        return seen >= n;
    }, deadline);
}

// Five second-generation controllers in slots 1 to 5, each with 32 logical drives on drive 0
// and drive 1 as their spare: 160 (slot, logical drive, spare) records for a spare status map
// that holds 128, so the fifth controller's 32 are not kept.
std::string spares_beyond_the_map() {
    std::string pci = R"({"bus": 0, "dev": 0, "fn": 0, "vendor": "0x8086", "device": "0x7190", "class": "0x060000"})";
    std::string pir, devices;
    for (int c = 0; c < 5; ++c) {
        const std::string dev = std::to_string(3 + c), sep = c ? ", " : "";
        pci += R"(, {"bus": 0, "dev": )" + dev +
               R"(, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400", "subsys_vendor": "0x4E56",
               "subsys_id": "0x4080"})";
        pir += sep + R"({"bus": 0, "dev": )" + dev + R"(, "slot": )" + std::to_string(c + 1) + "}";
        std::string lds;
        for (int u = 0; u < 32; ++u)
            lds += std::string(u ? ", " : "") + R"({"drives": [0], "spares": [1], "fault_tolerance": 3, "spare_status": 1})";
        devices += sep + R"({"node": "/dev/nciss/c)" + std::to_string(c) + R"(d0", "model": "nciss",
                   "pci": {"bus": 0, "dev": )" + dev + R"(, "fn": 0}, "board_id": "0x40804E56",
                   "identify": {"flags": "0x80", "bus_count": 1, "drives_per_bus": 2},
                   "logical_drives": [)" + lds + R"(], "drives": [{"number": 0}, {"number": 1}]})";
    }
    std::string esc;
    for (char c : std::string(DEVICES_NCISS)) esc += c == '\n' ? std::string("\\n") : std::string(1, c);
    return R"({"pci": [)" + pci + R"(], "pir": {"entries": [)" + pir + R"(]}, "files": {"/proc/devices": ")" + esc +
           R"("}, "devices": [)" + devices + "]}";
}

// Spares the map has no room for stay so pass after pass: each of their messages comes once
// when the condition begins, full passes over the unchanged machine add nothing to standard
// error, and a spare that stops being reported is told ended, once, and begins anew later.
TEST_F(ArrayAgent, SparesTheMapCannotHoldAreToldOnceAndWhenTheyEnd) {
    serve_machine(spares_beyond_the_map());
    start_agent({"-p", "1"});
    const std::string misc = ARX + "/misc";
    // Line starts: the map's message is plain, GetSpareStatus's has the log prefix.
    const std::string not_kept = "\nSpare status map full: slot 5 logic drive id ";
    const std::string no_record = "]: GetSpareStatus Error: slot 5 logic drive id ";
    ASSERT_TRUE(wait_for([&] { return count_of(agent.err(), not_kept) == 32 && count_of(agent.err(), no_record) == 32; },
                         40s))
        << agent.err();
    ASSERT_TRUE(full_passes(misc, 1)) << agent.err();
    const std::string settled = agent.err();
    ASSERT_TRUE(full_passes(misc, 2)) << agent.err();
    EXPECT_EQ(agent.err(), settled) << "full passes with nothing changed";
    EXPECT_EQ(count_of(settled, "Spare status map full"), 32) << "slots 1 to 4 fill the map: " << settled;
    EXPECT_EQ(count_of(settled, "GetSpareStatus Error"), 32) << settled;

    // Logical drive 0 of slot 5 stops reporting a spare: both of its conditions end.
    ASSERT_EQ(sim.ctl({"set", "/devices/4/logical_drives/0/spare_status", "0"}), 0);
    const std::string kept_line = "Spare status map full: slot 5 logic drive id 0 spare id 1 not kept\n";
    const std::string record_line = "GetSpareStatus Error: slot 5 logic drive id 0 spare id 1";
    ASSERT_TRUE(wait_for([&] {
        return contains(agent.err(), "ended: " + kept_line) && contains(agent.err(), "]: ended: " + record_line + "\n");
    }, 40s)) << agent.err();
    // It reports one again: the conditions begin anew, told once more.
    ASSERT_EQ(sim.ctl({"set", "/devices/4/logical_drives/0/spare_status", "1"}), 0);
    ASSERT_TRUE(wait_for([&] {
        return count_of(agent.err(), "\n" + kept_line) == 2 && count_of(agent.err(), "]: " + record_line + " \n") == 2;
    }, 40s)) << agent.err();
    const std::string err = agent.err();
    EXPECT_EQ(count_of(err, "ended: "), 2) << err;
    EXPECT_EQ(count_of(err, "Spare status map full"), 34) << err;
    EXPECT_TRUE(agent.running()) << err;
}

// A controller that becomes the partner of its pair loses its accelerator object for good:
// the publishing check at the end of every full pass does not bring the file back.
TEST_F(ArrayAgent, AcceleratorOfTheNewPartnerStaysRemoved) {
    serve_machine(read_file(source_dir() + "/sim/machines/array.json"));
    start_agent({"-p", "1"});
    const std::string accel3 = ARX + "/accel.3", accel4 = ARX + "/accel.4", misc = ARX + "/misc";
    ASSERT_TRUE(wait_for([&] { return fs::exists(accel3); }, 30s)) << agent.err();
    EXPECT_FALSE(fs::exists(accel4)) << "the partner publishes no accelerator";
    // The pair fails over: slot 4 is the active controller now, slot 3 its partner.
    ASSERT_EQ(sim.ctl({"set", "/devices/1/identify/redundancy_status", "0"}), 0);
    ASSERT_EQ(sim.ctl({"set", "/devices/2/identify/redundancy_status", "4"}), 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(accel4) && !fs::exists(accel3); }, 40s)) << agent.err();
    // Watched over two more full passes, not only at their ends.
    bool back = false;
    int64_t last = mtime_of(misc);
    int passes = 0;
    wait_for([&] {
        back = back || fs::exists(accel3);
        const int64_t m = mtime_of(misc);
        if (m != last) last = m, ++passes;
        return passes >= 2;
    }, 40s);
    EXPECT_EQ(passes, 2) << agent.err();
    EXPECT_FALSE(back) << "accel.3 was written again";
    EXPECT_TRUE(fs::exists(accel4));
}

// Object files lost while the agent runs (removed, replaced by another file, their directory
// gone) are back by the end of the next full pass with what the agent holds: the families,
// the storage boxes in stsys and arx/misc.
TEST_F(ArrayAgent, LostObjectFilesComeBackWithinAFullPass) {
    serve_machine(read_file(source_dir() + "/sim/machines/array.json"));
    start_agent({"-p", "1"});
    const std::string misc = ARX + "/misc";
    ASSERT_TRUE(wait_for([&] { return mtime_of(misc) >= 0; }, 20s)) << agent.err();
    ASSERT_TRUE(full_passes(misc, 2)) << agent.err();
    const auto before = snapshot_registry();
    ASSERT_GT(before.size(), 20u);
    ASSERT_TRUE(before.count(STSYS + "/ss.1.1"));
    for (const std::string& name : dir_names(ARX)) fs::remove(ARX + "/" + name);
    write_file(ARX + "/ctlr.1", "not the agent's");
    fs::remove_all(STSYS);
    auto restored = [&] {
        auto now = snapshot_registry();
        if (now.size() != before.size() || !fs::exists(misc)) return false;
        for (const auto& [path, snap] : before)
            if (!now.count(path) || now[path].bytes != snap.bytes) return false;
        return true;
    };
    ASSERT_TRUE(wait_for(restored, 40s)) << agent.err();
    EXPECT_EQ(read_misc()->values["nvxDaMibCondition"], 2);
    EXPECT_TRUE(agent.running()) << agent.err();
}

// An agent directory replaced by a symbolic link is refused: nothing is written where the
// link points, nor removed there at exit.
TEST_F(ArrayAgent, LinkedAgentDirectoryIsRefused) {
    const std::string elsewhere = dir + "/elsewhere";
    fs::create_directories(elsewhere);
    write_file(elsewhere + "/ctlr.3", "someone else's");
    fs::create_directories(REGISTRY_ROOT);
    fs::create_directory_symlink(elsewhere, ARX);
    serve_machine(read_file(source_dir() + "/sim/machines/array.json"));
    start_agent({"-p", "1"});
    // Pass 8 begins once the first full pass, and its publishing check, are over.
    ASSERT_TRUE(wait_for([&] { return identifications("/dev/arx/c0d0") >= 8; }, 60s)) << agent.err();
    EXPECT_TRUE(contains(agent.err(), ARX + " is not a directory")) << agent.err();
    EXPECT_TRUE(fs::is_symlink(ARX));
    EXPECT_EQ(dir_names(elsewhere), std::vector<std::string>{"ctlr.3"});
    EXPECT_EQ(read_file(elsewhere + "/ctlr.3"), "someone else's");
    EXPECT_TRUE(fs::exists(STSYS + "/ss.1.1")) << "stsys is a directory of its own";
    EXPECT_EQ(stop(agent), 0);
    EXPECT_EQ(dir_names(elsewhere), std::vector<std::string>{"ctlr.3"});
    EXPECT_EQ(read_file(elsewhere + "/ctlr.3"), "someone else's");
    EXPECT_FALSE(fs::exists(STSYS));
}

const std::string AGENTX = "unix:/tmp/vxa-array-test.agentx";

// snmpd, vxa-master and the peer manager around the agent.
class ArraySnmp : public ArrayAgent {
protected:
    StorageMib mib;

    void SetUp() override {
        ArrayAgent::SetUp();
        mib = start_storage_mib(AGENTX);
        ASSERT_TRUE(mib.ok());
    }
    void TearDown() override {
        if (agent.pid > 0 && !agent.reaped) stop(agent);
        stop_storage_mib(mib);
        ArrayAgent::TearDown();
    }
    std::vector<varbind> walk(const std::string& oid) {
        std::vector<std::string> argv = snmp_tool("snmpwalk", "public");
        argv.push_back(oid);
        std::string out;
        run(argv, &out, 120s);
        return parse_varbinds(out);
    }
};

// The number after the type: "Counter32:3" and "INTEGER:3" both give "3".
std::string number_of(const std::string& value) { return value.substr(value.find(':') + 1); }

// The emulated machine: a first-generation controller in slot 1 and a second-generation pair
// in slots 3 (active) and 4, two logical drives each; the pair publishes its logical drives
// once, under slot 3.
TEST_F(ArraySnmp, WalkShowsTheControllersAndLogicalDrives) {
    serve_machine(read_file(source_dir() + "/sim/machines/array.json"));
    start_agent({"-p", "1"});
    ASSERT_TRUE(wait_for([] { return fs::exists(ARX + "/log.3.2") && fs::exists(ARX + "/log.1.2"); }, 30s))
        << agent.err();
    std::map<std::string, std::string> got;
    for (const auto& vb : walk(ROOT_OID + ".3")) got[vb.oid] = number_of(vb.value);
    const std::string misc = ROOT_OID + ".3.1.";
    EXPECT_EQ(got[misc + "1.0"], "1");
    EXPECT_EQ(got[misc + "2.0"], "21");
    EXPECT_EQ(got[misc + "3.0"], "2");
    const std::string ctlr_index = ROOT_OID + ".3.2.2.1.1.1.", ctlr_slot = ROOT_OID + ".3.2.2.1.1.5.";
    for (const char* s : {"1", "3", "4"}) {
        EXPECT_EQ(got[ctlr_index + s], s) << "controller " << s;
        EXPECT_EQ(got[ctlr_slot + s], s) << "controller " << s;
    }
    EXPECT_EQ(got.count(ctlr_index + "2"), 0u);
    const std::string log_index = ROOT_OID + ".3.2.3.1.1.2.", log_status = ROOT_OID + ".3.2.3.1.1.4.";
    for (const char* inst : {"1.1", "1.2", "3.1", "3.2"}) {
        EXPECT_EQ(got[log_index + inst], std::string(inst).substr(2)) << "logical drive " << inst;
        EXPECT_EQ(got[log_status + inst], "2") << "logical drive " << inst;
    }
    EXPECT_EQ(got.count(log_index + "4.1"), 0u) << "the partner of a pair names no logical drives";
}

}  // namespace
