// vxaarrayd on the emulated machine (a first-generation controller in slot 1, a second-
// generation pair in slots 3 and 4) with the real peer manager, snmpd with vxa-master,
// snmptrapd and dma, all started once. Changes go in through `vxa-hwsim ctl`; what is checked
// is what a user sees: snmptrapd's log, root's mailbox, snmpget/snmpwalk/snmpset answers and
// the emulator's request log. The cases run in order on the one running system; ctest runs
// the program in shards (see CMakeLists.txt), each on a system of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agents/array/families.h"
#include "common/registry.h"
#include "harness.h"
#include "peer/mibdefs.h"
#include "services.h"
#include "vxa_config.h"

using namespace vxa::test;
namespace fs = std::filesystem;

namespace {

const std::string ROOT = ENTERPRISE_ROOT;
const std::string AGENTX = "unix:/tmp/vxa-array.agentx";
const std::string TRAP_FLAGS_OID = ROOT + ".11.2.11.1.0";

std::string snmpd_conf() {
    return "master agentx\n"
           "agentXSocket " + AGENTX + "\n"
           "agentXTimeout 30\n"
           "agentXRetries 0\n"
           "rocommunity public 127.0.0.1\n"
           "rwcommunity private 127.0.0.1\n"
           "sysName array-host\n"
           "override " + TRAP_FLAGS_OID + " integer 5\n"
           "trapsink 127.0.0.1 arraytraps\n";
}

// The column OID of an attribute, from the peer's MIB tables.
std::string column(const std::string& name) {
    char* dotted = get_mib_oid_by_name(name.c_str(), nullptr);
    std::string s = dotted ? dotted : "";
    free(dotted);
    if (!s.empty() && s[0] != '.') s = "." + s;
    return s;
}

std::string hex_of(const std::string& text) {
    std::string h;
    char b[3];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, "%02X", c);
        h += b;
    }
    return h;
}

struct stack {
    std::string dir, root;
    Service snmpd, trapd;
    Proc sim, master, peer, agent;
};
stack* S = nullptr;

std::string requests() { return read_file(S->root + "/.hwsim/requests.log"); }

// Full identifications of a controller so far (a pass identifies every controller once).
int passes(const std::string& node = "/dev/arx/c0d0") {
    std::istringstream in(requests());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += contains(line, node + " request") && contains(line, " cmd 11 ");
    return n;
}
int request_count(const std::string& node, const std::string& what) {
    std::istringstream in(requests());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += contains(line, node + " request") && contains(line, what);
    return n;
}

// Waits until k more passes have run over every controller than had at `from`.
bool wait_passes(int from, int k, std::chrono::milliseconds deadline = 40s) {
    return wait_for([&] { return passes("/dev/nciss/c1d0") >= from + k; }, deadline);
}

void ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program("sim/vxa-hwsim"), "ctl", S->root};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    ASSERT_EQ(run(argv, &out), 0) << out;
}
void set(const std::string& pointer, const std::string& value) { ctl({"set", pointer, value}); }

std::vector<std::string> our_traps() {
    std::vector<std::string> ours;
    for (auto& l : trap_lines(S->trapd))
        if (contains(l, "enterprise=." + ROOT + " ")) ours.push_back(l);
    return ours;
}
int trap_id_of(const std::string& line) {
    // snmptrapd writes the specific trap as ".3008".
    auto p = line.find("specific=");
    if (p == std::string::npos) return -1;
    p += 9;
    if (line[p] == '.') ++p;
    return std::atoi(line.c_str() + p);
}

std::string mailbox() { return read_file("/var/mail/root"); }

struct expected_trap {
    int id;
    std::vector<std::string> attrs;
    std::string instance;
};

// Where a round of changes starts: the traps logged and the trap mails in root's mailbox.
struct round_start {
    size_t traps;
    std::string mail;
};
round_start begin_round() { return {our_traps().size(), mailbox()}; }

// Each expected trap arrived once since the round began, with the enterprise, the host's
// sysName, the trap flags and its attributes with their instance, and once as mail; no other
// trap came, also in the pass after.
void check_traps(const round_start& r, const std::vector<expected_trap>& want) {
    ASSERT_TRUE(wait_for([&] { return our_traps().size() >= r.traps + want.size(); }, 40s))
        << S->trapd.log_text() << S->agent.err() << S->peer.err();
    // One more pass over every controller: a trap raised twice would be there by then.
    ASSERT_TRUE(wait_passes(passes("/dev/nciss/c1d0"), 2));
    auto traps = our_traps();
    std::vector<std::string> fresh(traps.begin() + static_cast<long>(r.traps), traps.end());
    std::multiset<int> ids;
    std::string all;
    for (auto& t : fresh) {
        ids.insert(trap_id_of(t));
        all += t + "\n";
    }
    EXPECT_EQ(fresh.size(), want.size()) << all;
    for (const auto& w : want) {
        SCOPED_TRACE("trap " + std::to_string(w.id));
        EXPECT_EQ(ids.count(w.id), 1u) << all;
        for (auto& t : fresh) {
            if (trap_id_of(t) != w.id) continue;
            EXPECT_TRUE(contains(t, "generic=6 ")) << t;
            EXPECT_TRUE(contains(t, ".1.3.6.1.2.1.1.5 = STRING: \"array-host\"")) << t;
            EXPECT_TRUE(contains(t, "." + ROOT + ".11.2.11.1 = INTEGER: 5")) << t;
            for (auto& a : w.attrs) EXPECT_TRUE(contains(t, column(a) + "." + w.instance + " = ")) << a << " in " << t;
            EXPECT_EQ(count_of(t, " = "), 2 + static_cast<int>(w.attrs.size())) << t;
        }
    }
    auto mails = [&] { return count_of(mailbox(), "Trap-ID=") - count_of(r.mail, "Trap-ID="); };
    ASSERT_TRUE(wait_for([&] { return mails() >= static_cast<int>(want.size()); }, 30s)) << mailbox();
    const std::string mb = mailbox();
    for (const auto& w : want) {
        const std::string tag = "Trap-ID=" + std::to_string(w.id) + "\n";
        EXPECT_EQ(count_of(mb, tag) - count_of(r.mail, tag), 1) << tag;
    }
}

std::string get(const std::string& oid) {
    std::vector<std::string> argv = snmp_tool("snmpget", "public");
    argv.push_back(oid);
    std::string out;
    run(argv, &out);
    auto vbs = parse_varbinds(out);
    return vbs.size() == 1 ? vbs[0].value : out;
}

// The number of an integer answer, whatever SNMP type the definition gives it.
std::string get_num(const std::string& oid) {
    const std::string v = get(oid);
    return v.substr(v.find(':') + 1);
}

class ArrayTraps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        require_sandbox();
        S = new stack;
        ASSERT_EQ(get_mib_defs(), 0);
        char t[] = "/tmp/arraytraps.XXXXXX";
        S->dir = mkdtemp(t);
        S->root = S->dir + "/root";
        fs::copy_file(ARRAY_TRAPS_MACHINE, S->dir + "/machine.json");
        unlink("/var/mail/root");
        write_file("/opt/norvex/vxa.conf", "trapemail /bin/mailx -s 'array trap' root\n");
        S->sim = start({program("sim/vxa-hwsim"), "--machine", S->dir + "/machine.json", "--root", S->root});
        ASSERT_TRUE(wait_for([] { return fs::exists(S->root + "/.hwsim/ready") || !S->sim.running(); }, 20s)) << S->sim.err();
        S->trapd = start_snmptrapd();
        ASSERT_TRUE(S->trapd.ok());
        S->snmpd = start_snmpd(snmpd_conf());
        ASSERT_TRUE(S->snmpd.ok());
        S->master = start({program("masteragent/vxa-master"), "-x", AGENTX});
        ASSERT_TRUE(wait_for([] { return contains(S->master.err(), "sub-agents at") || !S->master.running(); }, 20s));
        S->peer = start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + S->snmpd.dir});
        ASSERT_TRUE(wait_for([] { return contains(S->peer.err(), "Started Norvex Storage Agents Peer Manager"); }, 20s))
            << S->peer.err();
        ASSERT_TRUE(wait_for([] { return count_of(S->master.err(), "registered by") >= 6; }, 30s)) << S->master.err();
        std::string link = S->dir + "/vxaarrayd";
        fs::create_symlink(program("agents/array/nowait/vxaarrayd"), link);
        S->agent = start({link, "-p", "1"}, {"VXA_HW_ROOT=" + S->root});
        ASSERT_TRUE(wait_for([] { return contains(S->peer.err(), "Connect agent:") && contains(S->peer.err(), "vxaarrayd"); },
                             30s))
            << S->peer.err() << S->agent.err();
        // Objects exist from the create pass and are filled by the next; two passes after that
        // the start-up values have settled.
        ASSERT_TRUE(wait_for([] { return fs::exists(std::string(REGISTRY_ROOT) + "/arx/tapecnt.1.1.5.0"); }, 30s))
            << S->agent.err();
        ASSERT_TRUE(wait_passes(passes("/dev/nciss/c1d0"), 2)) << S->agent.err();
    }
    static void TearDownTestSuite() {
        if (!S) return;
        if (S->agent.pid > 0) stop(S->agent);
        if (S->peer.pid > 0) stop(S->peer, SIGKILL, 5s);
        if (S->master.pid > 0) stop(S->master);
        stop_service(S->snmpd);
        stop_service(S->trapd);
        if (S->sim.pid > 0) stop(S->sim);
        delete S;
        S = nullptr;
    }
};

// Every column of the drive-array and storage-system groups is served for the objects the
// machine has, with the emulated values; a start without changes raises no trap.
TEST_F(ArrayTraps, WalkServesEveryColumnAndAQuietStartRaisesNoTrap) {
    EXPECT_TRUE(our_traps().empty()) << S->trapd.log_text();
    std::string out;
    std::vector<std::string> walk;
    for (const char* group : {".3", ".8"}) {
        std::vector<std::string> argv = snmp_tool("snmpwalk", "public");
        argv.push_back("." + ROOT + group);
        std::string o;
        ASSERT_EQ(run(argv, &o), 0) << o;
        out += o;
    }
    std::map<std::string, std::string> values;
    for (auto& vb : parse_varbinds(out)) values[vb.oid] = vb.value;
    for (const family_desc* f : all_families()) {
        for (int n = 0; n < family_row_count(*f); ++n) {
            const std::string col = column(f->rows[n].name);
            ASSERT_FALSE(col.empty()) << f->rows[n].name;
            auto it = values.lower_bound(col + ".");
            EXPECT_TRUE(it != values.end() && it->first.rfind(col + ".", 0) == 0) << f->rows[n].name << " " << col;
        }
    }
    // Numbers whatever SNMP type the definition gives them; texts as the controller pads them.
    const std::pair<std::string, std::string> numbers[] = {
        {"nvxDaCntlrModel.1", "14"},          {"nvxDaCntlrCurrentRole.3", "3"},
        {"nvxDaCntlrCurrentRole.4", "4"},     {"nvxDaCntlrPartnerSlot.3", "4"},
        {"nvxDaCntlrPerfCpuPercentBusy.1.1", "12"}, {"nvxDaAccelMemory.1", "65536"},
        {"nvxDaAccelStatus.1", "3"},          {"nvxDaLogDrvSize.1.1", "31376"},
        {"nvxDaLogDrvPerfReads.1.1.1", "66"}, {"nvxDaSpareStatus.1.4", "4"},
        {"nvxDaPhyDrvStatus.1.0", "2"},       {"nvxDaPhyDrvThrHardReadErrs.1.0", "100"},
        {"nvxSsBoxFanStatus.1.2", "2"},       {"nvxDaTapeCountersTotalBytes.1.1.5.0", "3145728"},
    };
    auto oid_of = [](const std::string& name) {
        const auto dot = name.find('.');
        return column(name.substr(0, dot)) + name.substr(dot);
    };
    for (auto& [name, value] : numbers) {
        const std::string v = values[oid_of(name)];
        EXPECT_EQ(v.substr(v.find(':') + 1), value) << name << " " << v;
    }
    const std::pair<std::string, std::string> texts[] = {
        {"nvxDaCntlrFWRev.1", "3.12"},
        {"nvxDaCntlrSerialNumber.1", "S1CTL"},
        {"nvxDaPhyDrvSerialNum.1.0", "S1D00"},
        {"nvxDaPhyDrvModel.1.0", "NORVEX BD03685A24"},
        {"nvxSsBoxModel.1.1", "DISK ENCL"},  // its room runs into the box identification
        {"nvxDaTapeDrvName.1.1.5.0", "NORVEX NVT-20"},
    };
    for (auto& [name, text] : texts)
        EXPECT_EQ(values[oid_of(name)].rfind("Hex-STRING:" + hex_of(text), 0), 0u) << name << " " << values[oid_of(name)];
    EXPECT_EQ(get(oid_of("nvxDaTapeDrvName.1.1.5.0")), "Hex-STRING:" + hex_of("NORVEX NVT-20"));
    // The controller serial ends where its field does, without the accelerator serial's first letter.
    EXPECT_EQ(get(oid_of("nvxDaCntlrSerialNumber.1")), "Hex-STRING:" + hex_of("S1CTL"));
}

// Every trap the pollers define, from controller state set while the agent runs: each fires
// once, reaches snmptrapd with its attributes and root's mailbox; a pass without change after
// it fires none.
TEST_F(ArrayTraps, EveryTrapFiresOnceForItsChange) {
    auto r1 = begin_round();
    set("/devices/0/logical_drives/1/status", "1");            // 3008 Failed.
    set("/devices/0/accelerator/flags", "10");                  // 3012 temporarily disabled, 3013 bad data
    set("/devices/0/accelerator/battery_map_b", "3");           // 3014 battery failed
    set("/devices/0/logical_drives/0/spare_status", "\"0x11\"");  // 3017 spare building
    set("/devices/0/drives/2/failed", "true");                  // 3018
    set("/devices/0/drives/1/threshold_passed", "true");        // 3019
    set("/devices/0/bus_devices/0/offline", "true");            // 3022 tape 5 offline
    set("/devices/0/bus_devices/1/cleaning_required", "true");  // 3023 tape 3
    set("/devices/0/bus_devices/1/cleaning_tape_replace", "true");  // 3024
    set("/devices/0/buses/0/fan", "\"failed\"");                // 8008
    set("/devices/0/buses/0/temperature", "\"failed\"");        // 8009
    set("/devices/0/buses/1/temperature", "\"degraded\"");      // 8010
    set("/devices/0/buses/0/side_panel", "\"removed\"");        // 8013
    set("/devices/0/buses/0/power", "\"degraded\"");            // 8015
    set("/devices/1/identify/redundancy_failure", "3");         // 3015 cable problem
    const std::vector<std::string> tape = {"nvxDaTapeDrvCntlrIndex", "nvxDaTapeDrvBusIndex", "nvxDaTapeDrvScsiIdIndex",
                                           "nvxDaTapeDrvLunIndex"};
    auto with = [](std::vector<std::string> v, const char* more) {
        v.push_back(more);
        return v;
    };
    check_traps(r1, {
                        {3008, {"nvxDaLogDrvStatus"}, "1.2"},
                        {3012, {"nvxDaAccelStatus"}, "1"},
                        {3013, {"nvxDaAccelBadData"}, "1"},
                        {3014, {"nvxDaAccelBattery"}, "1"},
                        {3015, {"nvxDaCntlrSlot", "nvxDaCntlrBoardStatus"}, "3"},
                        {3017, {"nvxDaSpareStatus", "nvxDaSpareCntlrIndex", "nvxDaSpareBusNumber", "nvxDaSpareBay"}, "1.4"},
                        {3018, {"nvxDaPhyDrvStatus", "nvxDaPhyDrvCntlrIndex", "nvxDaPhyDrvBusNumber", "nvxDaPhyDrvBay"}, "1.2"},
                        {3019, {"nvxDaPhyDrvCntlrIndex", "nvxDaPhyDrvBusNumber", "nvxDaPhyDrvBay"}, "1.1"},
                        {3022, with(tape, "nvxDaTapeDrvStatus"), "1.1.5.0"},
                        {3023, tape, "1.1.3.0"},
                        {3024, tape, "1.1.3.0"},
                        {8008, {"nvxSsBoxFanStatus"}, "1.1"},
                        {8009, {"nvxSsBoxTempStatus"}, "1.1"},
                        {8010, {"nvxSsBoxTempStatus"}, "1.2"},
                        {8013, {"nvxSsBoxSidePanelStatus"}, "1.1"},
                        {8015, {"nvxSsBoxFltTolPwrSupplyStatus"}, "1.1"},
                    });
    if (HasFatalFailure()) return;
    const std::string mb = mailbox();
    EXPECT_TRUE(contains(mb, "Logical Drive Status Change, device: /dev/arx/c0d0, slot number: 1, drive: 2.\nStatus is now Failed.")) << mb;
    EXPECT_TRUE(contains(mb, "Controller Status Changes:  slot number: 3.\nStatus is now having cable problem")) << mb;
    EXPECT_TRUE(contains(mb, "Tape Drive Status Change, slot number: 1, bus numner: 0, drive ID: 5.\nStatus is now OFFLINE")) << mb;
    EXPECT_EQ(get_num(column("nvxDaPhyDrvStatus") + ".1.2"), "3");
    EXPECT_EQ(get_num(column("nvxDaLogDrvStatus") + ".1.2"), "3");

    auto r2 = begin_round();
    set("/devices/0/buses/0/temperature", "\"ok\"");      // 8011
    set("/devices/0/buses/0/side_panel", "\"in_place\"");  // 8012
    set("/devices/1/identify/redundancy_status", "0");     // the pair fails over to slot 4: 3016
    set("/devices/2/identify/redundancy_status", "4");
    check_traps(r2, {
                        {8011, {"nvxSsBoxTempStatus"}, "1.1"},
                        {8012, {"nvxSsBoxSidePanelStatus"}, "1.1"},
                        {3016, {"nvxDaCntlrSlot", "nvxDaCntlrPartnerSlot"}, "4"},
                    });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(contains(mailbox(), "Controller Role Changes : Controller in slot 4 is now active")) << mailbox();
    EXPECT_EQ(get_num(column("nvxDaCntlrCurrentRole") + ".4"), "3");
    EXPECT_EQ(get_num(column("nvxDaCntlrPartnerSlot") + ".4"), "3");

    // A pass with nothing changed raises nothing.
    const size_t quiet = our_traps().size();
    ASSERT_TRUE(wait_passes(passes("/dev/nciss/c1d0"), 2));
    EXPECT_EQ(our_traps().size(), quiet) << S->trapd.log_text();
}

// The LED blink: the SET reaches the controller as 16h with the time and the drive's mark,
// the object counts down with every alarm running a full pass until the blink ends; a SET
// without a value is refused and sends nothing.
TEST_F(ArrayTraps, BlinkSetReachesTheControllerAndCountsDown) {
    const std::string oid = column("nvxDaPhyDrvBlinkTime") + ".1.0";
    const int blinks = request_count("/dev/arx/c0d0", " cmd 16 ");
    std::vector<std::string> argv = snmp_tool("snmpset", "private");
    argv.insert(argv.end(), {oid, "u", "60"});
    std::string out;
    ASSERT_EQ(run(argv, &out), 0) << out << S->agent.err() << S->peer.err();
    EXPECT_EQ(request_count("/dev/arx/c0d0", " cmd 16 "), blinks + 1) << requests();
    std::string state;
    run({program("sim/vxa-hwsim"), "ctl", S->root, "get", "/devices/0/blink"}, &state);
    EXPECT_TRUE(contains(squeeze(state), "\"time\":60")) << state;
    EXPECT_TRUE(contains(squeeze(state), "\"marks\":[128]")) << "the mark of drive 0: " << state;
    EXPECT_EQ(get_num(oid), "60");

    // Every alarm runs a full pass now: three passes come within a few seconds (with room for
    // a loaded machine).
    const int p0 = passes();
    EXPECT_TRUE(wait_for([&] { return passes() >= p0 + 3; }, 15s)) << "passes " << passes() - p0;
    EXPECT_TRUE(wait_for([&] {
        const std::string v = get_num(oid);
        return v != "60" && v != "0";
    }, 10s)) << get(oid);
    EXPECT_TRUE(wait_for([&] { return get_num(oid) == "0"; }, 20s)) << get(oid);

    // A value of a type the blink time cannot take is refused before any request.
    const int before = request_count("/dev/arx/c0d0", " cmd 16 ");
    for (const char* type : {"U", "F"}) {
        std::vector<std::string> bad = snmp_tool("snmpset", "private");
        bad.insert(bad.end(), {oid, type, "5"});
        EXPECT_NE(run(bad, &out), 0) << type << " " << out;
    }
    EXPECT_EQ(request_count("/dev/arx/c0d0", " cmd 16 "), before);
}

// A drive added to an empty bay after the create pass has no object; the drives after it
// still update. A pulled drive raises one 3018 and shows Status 3.
TEST_F(ArrayTraps, AddedAndPulledDrives) {
    set("/devices/0/drives/5/present", "true");
    set("/devices/0/drives/6/monitor/Reads", "424242");
    EXPECT_TRUE(wait_for([] { return get_num(column("nvxDaPhyDrvReads") + ".1.7") == "424242"; }, 40s))
        << get(column("nvxDaPhyDrvReads") + ".1.7");
    EXPECT_TRUE(contains(S->agent.err(), "Can't find physical drive obj: arx/phys.1.5 for device: /dev/arx/c0d0"))
        << S->agent.err();

    auto r = begin_round();
    set("/devices/0/drives/3/present", "false");
    check_traps(r, {{3018, {"nvxDaPhyDrvStatus", "nvxDaPhyDrvCntlrIndex", "nvxDaPhyDrvBusNumber", "nvxDaPhyDrvBay"}, "1.3"}});
    EXPECT_EQ(get_num(column("nvxDaPhyDrvStatus") + ".1.3"), "3");
    EXPECT_TRUE(contains(mailbox(), "drive: 3.\nStatus is now Failed.")) << mailbox();
}

// While the threshold violation status cannot be read, the drives keep their monitor data
// and threshold state: a drive past its threshold raises no "Threshold reset", and none when
// the status reads again.
TEST_F(ArrayTraps, FailedThresholdStatusReadRaisesNoReset) {
    const std::string passed = column("nvxDaPhyDrvThreshPassed") + ".1.1";
    ASSERT_EQ(get_num(passed), "2") << "drive 1 passed its threshold in an earlier case";
    const size_t traps = our_traps().size();
    set("/devices/0/fail", "{\"0xA3\": -1}");
    ASSERT_TRUE(wait_for([] { return contains(S->agent.err(), "Can't return threshold violation status"); }, 30s))
        << S->agent.err();
    ASSERT_TRUE(wait_passes(passes("/dev/nciss/c1d0"), 2));
    EXPECT_EQ(get_num(passed), "2");
    set("/devices/0/fail", "{}");
    ASSERT_TRUE(wait_passes(passes("/dev/nciss/c1d0"), 2));
    EXPECT_EQ(get_num(passed), "2");
    EXPECT_EQ(our_traps().size(), traps) << S->trapd.log_text();
    EXPECT_FALSE(contains(mailbox(), "Physical Drive Threshold reset")) << mailbox();
}

// A tape drive that leaves the bus is published as missing with one 3022 whose text names
// the bus by its index; a drive whose used reallocations pass their monitored threshold goes
// to Status 4 with one 3018 whose text still says "OK." (a drive without prefailure
// monitoring: with it, the drive's own SMART bit decides the published Status).
TEST_F(ArrayTraps, MissingTapeAndViolatedThreshold) {
    auto r = begin_round();
    set("/devices/0/bus_devices/1/present", "false");
    set("/devices/0/drives/0/smart", "0");
    set("/devices/0/drives/0/controls", "{\"UsedReallocs\": 12288}");
    check_traps(r, {
                       {3022, {"nvxDaTapeDrvCntlrIndex", "nvxDaTapeDrvBusIndex", "nvxDaTapeDrvScsiIdIndex",
                               "nvxDaTapeDrvLunIndex", "nvxDaTapeDrvStatus"},
                        "1.1.3.0"},
                       {3018, {"nvxDaPhyDrvStatus", "nvxDaPhyDrvCntlrIndex", "nvxDaPhyDrvBusNumber", "nvxDaPhyDrvBay"}, "1.0"},
                   });
    if (HasFatalFailure()) return;
    const std::string mb = mailbox();
    EXPECT_TRUE(contains(mb, "Tape Drive Status Change, slot number: 1, bus numner: 1, drive ID: 3.\nStatus is now MISSING WAS OK"))
        << mb;
    EXPECT_TRUE(contains(mb, "bus number: 1, drive: 0.\nStatus is now OK.")) << mb;
    EXPECT_EQ(get_num(column("nvxDaTapeDrvStatus") + ".1.1.3.0"), "6");
    EXPECT_EQ(get_num(column("nvxDaTapeDrvCondition") + ".1.1.3.0"), "4");
    EXPECT_EQ(get_num(column("nvxDaPhyDrvStatus") + ".1.0"), "4");
    EXPECT_EQ(get_num(column("nvxDaPhyDrvThrViUsedReallocs") + ".1.0"), "2");
    EXPECT_EQ(get_num(column("nvxDaPhyDrvPreFailMonitoring") + ".1.0"), "2");
}

// A trap raised while the peer manager is away is mailed to root at once and reaches
// snmptrapd once the agent has registered again.
TEST_F(ArrayTraps, TrapWhileThePeerIsDownIsMailedAndSentLater) {
    stop(S->peer);
    const size_t traps = our_traps().size();
    set("/devices/0/logical_drives/0/status", "3");
    ASSERT_TRUE(wait_for([] { return contains(mailbox(), "NORVEX Agent Trap Alert") && contains(mailbox(), "Recovering."); },
                         40s))
        << mailbox() << S->agent.err();
    EXPECT_EQ(our_traps().size(), traps);
    S->peer = start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + S->snmpd.dir});
    ASSERT_TRUE(wait_for([&] {
        for (auto& t : our_traps())
            if (trap_id_of(t) == 3008 && contains(t, column("nvxDaLogDrvStatus") + ".1.1 = INTEGER: 5")) return true;
        return false;
    }, 60s)) << S->trapd.log_text() << S->peer.err() << S->agent.err();
}

}  // namespace
