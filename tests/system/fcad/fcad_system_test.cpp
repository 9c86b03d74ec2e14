// vxafcad on the emulated fibre-channel machine with every real part around it: vxa-hwsim,
// the peer manager, snmpd (AgentX master) with vxa-master, snmptrapd and dma. Only what a user
// sees is checked: the registry files, snmpwalk and snmpget answers, traps in snmptrapd's log,
// mail in /var/mail/root and the agent's own lines. The cases run in order on one set of
// daemons; the agent is started again for the cases that end it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "peer/mibdefs.h"
#include "services.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;

// The leading dot matches the way the SNMP tools' answers spell an OID here, so prefixes built
// from ROOT can be compared with walk output and trap lines as plain text.
const std::string ROOT = std::string(".") + ENTERPRISE_ROOT;
// snmpd_conf() and the start of vxa-master both use this address. The two have to agree, or the
// master cannot reach snmpd.
const std::string AGENTX = "unix:/tmp/vxa-fcad-test.agentx";
// One directory serves both sides: vxa-hwsim builds the machine under it and the agent is pointed
// at it through VXA_HW_ROOT. The simulator's ready mark and its request log are read from it too.
const std::string HW = "/tmp/fcad-machine";
const std::string FCA = std::string(REGISTRY_ROOT) + "/fca";
const std::string STSYS = std::string(REGISTRY_ROOT) + "/stsys";
// substr(1) drops ROOT's leading dot for use in snmpd.conf. The value 5 given to this object there
// is what the trap cases look for again in each trap.
const std::string TRAP_FLAGS_OID = ROOT.substr(1) + ".11.2.11.1.0";

// The two communities are the ones snmp() chooses between: private for snmpset, public for the
// rest. trapsink names no port, so snmpd sends to the standard trap port 162, where SetUpTestSuite
// has snmptrapd listening.
std::string snmpd_conf() {
    return "master agentx\n"
           "agentXSocket " +
           AGENTX +
           "\n"
           "agentXTimeout 30\n"
           "agentXRetries 0\n"
           "rocommunity public 127.0.0.1\n"
           "rwcommunity private 127.0.0.1\n"
           "sysName fca-host\n"
           "override " +
           TRAP_FLAGS_OID +
           " integer 5\n"
           "trapsink 127.0.0.1 fcatest\n";
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The tests compare inode numbers to tell a file that was written anew from one left alone. A
// missing path gives 0, so a changed number alone does not show that the file is there; next_sweep
// checks exists() as well for that reason.
ino_t inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A directory that cannot be opened gives an empty list, the same as an empty directory, so a test
// that means "there but empty" has to ask exists() too.
std::vector<std::string> dir_names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir returns names in no fixed order; sorting keeps the results and the failure messages
    // stable.
    std::sort(out.begin(), out.end());
    return out;
}

// Builds a string value in the form the parsed answers have: "PS" becomes Hex-STRING:5053, and an
// empty text becomes a pair of quotes with no type in front.
std::string hex_of(const std::string& text) {
    std::string s = "Hex-STRING:";
    char b[3];
    // The bytes are taken as unsigned because a negative char would be widened with leading FF
    // digits, and the three-byte buffer would then keep just the first two of them.
    for (unsigned char c : text) {
        snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return text.empty() ? "\"\"" : s;
}

// Counts the agent's polls by the event request each poll sends to the first node.
struct poll_counter {
    std::string path;
    // Position just after the last complete line counted. It is kept between calls, so a call
    // reads only what the log has gained since the one before.
    std::streamoff offset = 0;
    int polls = 0;
    // Returns the running total, not the number of new polls, so callers compare two results.
    // While the log cannot be opened no line is read and the old total comes back.
    int count() {
        std::ifstream in(path);
        in.seekg(offset);
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written is read next time
            // Moved on only after a complete line. A line that ended at end of file left the loop
            // above, so it is read again from its beginning once its newline has arrived.
            offset = in.tellg();
            // rfind with position 0 is a prefix test, and the blank after the device name keeps a
            // longer name such as /dev/sdaa from matching.
            if (line.rfind("/dev/sda ", 0) == 0 && line.find(" cmd d0 ") != std::string::npos) ++polls;
        }
        return polls;
    }
};

// Holds the daemons as static members because gtest makes a new fixture object for each test while
// the processes have to live through the whole suite. State therefore carries over: values set
// with ctl(), traps in the log and mail in the box remain for later tests, which compare with
// counts taken beforehand and in places rely on what an earlier test left.
class FcadSystem : public ::testing::Test {
protected:
    static inline Service snmpd, trapd;
    static inline Proc hwsim, master, peer, fcad;
    static inline poll_counter polls;
    // Trap file counters of the agent's kinds, as the test expects them to be numbered.
    static inline std::map<std::string, int> counter;

    // Starts the processes in order of dependence: the simulator before the agent that reads its
    // machine, snmptrapd before snmpd, which sends it traps, then the master on snmpd's socket,
    // the peer, and the agent last. A wait for a sign of readiness follows the starts, so the next
    // process finds its partner up.
    static void SetUpTestSuite() {
        require_sandbox();
        agentlog_init("fcad_system_test");
        get_mib_defs();
        // Mails are counted and searched over the whole mailbox, so text left from an earlier run
        // could satisfy a check.
        unlink("/var/mail/root");
        // Gives trap mail a command that delivers to root, whose mailbox mails() counts. It is
        // written before the peer manager is started.
        write_file("/opt/norvex/vxa.conf", "trapemail /usr/bin/mailx -s 'fca trap' root\n");
        hwsim = start({program("sim/vxa-hwsim"), "--machine", source_dir() + "/sim/machines/fca.json", "--root", HW});
        ASSERT_TRUE(wait_for([] { return exists(HW + "/.hwsim/ready"); }, 20s)) << hwsim.err();
        polls.path = HW + "/.hwsim/requests.log";
        trapd = start_snmptrapd("", "udp:127.0.0.1:162");
        ASSERT_TRUE(trapd.ok());
        snmpd = start_snmpd(snmpd_conf());
        ASSERT_TRUE(snmpd.ok());
        master = start({program("masteragent/vxa-master"), "-x", AGENTX});
        ASSERT_TRUE(wait_for([] { return contains(master.err(), "sub-agents at") || !master.running(); }, 20s));
        // The peer finds its SNMP configuration in the directory made for snmpd, so snmpd has to
        // be started first.
        peer = start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + snmpd.dir});
        ASSERT_TRUE(wait_for([] { return count_of(master.err(), "registered by") >= 6 || !peer.running(); }, 30s))
            << master.err() << peer.err();
        start_agent();
    }

    // Polls once a second to keep the waits short. The option -c is passed with a value here and
    // the agent is expected to run; the bad-option test shows that a bare -c is refused. A failed
    // ASSERT leaves just this function, not the test that called it.
    static void start_agent() {
        fcad = start({program("agents/fca/nowait/vxafcad"), "-p", "1", "-c", "ignored"}, {"VXA_HW_ROOT=" + HW});
        ASSERT_TRUE(
            wait_for([] { return count_of(peer.err(), "Connect agent:") > 0 && contains(peer.err(), "vxafcad"); }, 30s))
            << peer.err() << fcad.err();
        // peer.err() grows over the whole suite, so after a restart the lines waited for above can
        // stem from the earlier agent. This wait names the new process id and so belongs to the
        // agent just started.
        ASSERT_TRUE(wait_for([] { return queue_reply_taken(peer.pid, fcad.pid); }, 20s));
    }

    // Stops the agent first and the simulator last, so no process loses a partner it still uses.
    // The pid checks cover a set-up that failed half-way and never started the later processes.
    static void TearDownTestSuite() {
        if (fcad.pid > 0) stop(fcad);
        if (peer.pid > 0) stop(peer, SIGKILL, 5s);
        if (master.pid > 0) stop(master);
        stop_service(snmpd);
        stop_service(trapd);
        if (hwsim.pid > 0) stop(hwsim);
    }

    // Sets one value of the running machine, addressed by a slash-separated path. The value is
    // JSON text, so a string needs its own quotes, as in "\"failed\"", while numbers, true and {}
    // stand bare. A failure is reported here with path and value; the code is returned so that
    // callers can stop on it.
    static int ctl(const std::string& pointer, const std::string& value) {
        std::string out;
        int rc = run({program("sim/vxa-hwsim"), "ctl", HW, "set", pointer, value}, &out);
        EXPECT_EQ(rc, 0) << pointer << " " << value << ": " << out;
        return rc;
    }

    // Waits until n more polls have run.
    static bool wait_polls(int n) {
        // Counting starts at the call, and the time limit grows with n: three polls may take 40
        // seconds. The count moves when a poll's event request is logged, not when the poll ends,
        // so a caller that needs a finished poll has to ask for more than one.
        int start = polls.count();
        return wait_for([&] { return polls.count() >= start + n; }, std::chrono::seconds(10 * n + 10));
    }

    static std::vector<std::string> our_traps() {
        std::vector<std::string> ours;
        // The blank after the OID makes the match exact, so a trap whose enterprise lies deeper
        // under ROOT, or one that snmpd sends on its own account, is not counted.
        for (auto& l : trap_lines(trapd))
            if (contains(l, "enterprise=" + ROOT + " ")) ours.push_back(l);
        return ours;
    }
    static int mails() { return count_of(read_file("/var/mail/root"), "Trap-ID="); }

    // The tool's exit status is not looked at: a refused SET is a result the tests want to see.
    // For such answers, which may hold no variable to parse, raw hands back the complete output.
    static std::vector<varbind> snmp(const char* tool, const std::vector<std::string>& args,
                                     std::string* raw = nullptr) {
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses.
        std::vector<std::string> argv = snmp_tool(tool, tool == std::string("snmpset") ? "private" : "public");
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        run(argv, &out, 120s);
        if (raw) *raw = out;
        return parse_varbinds(out);
    }

    // The registry's fca objects as the peer must serve them: every paired attribute of every
    // object file, typed by the file.
    static std::map<std::vector<uint32_t>, varbind> registry_expectation() {
        // Keyed by the OID's numbers instead of its text, so lookups do not depend on how an OID
        // is spelled and entries sort numerically, with 9 before 10.
        std::map<std::vector<uint32_t>, varbind> exp;
        for (const std::string& n : dir_names(FCA)) {
            // Trap files and the sweep's trap.0 lie in the same directory but are not objects the
            // walks answer.
            if (n.rfind("trap", 0) == 0) continue;
            reg_obj* o = read_obj((FCA + "/" + n).c_str());
            if (!o) continue;
            // The instance is the object's index list: indexes 1 and 7 give ".1.7". An object
            // without indexes holds scalars, whose instance is ".0" in SNMP.
            std::string suffix;
            for (int i = 0; i < o->index_count; ++i) suffix += "." + std::to_string(o->index[i]);
            if (o->index_count == 0) suffix = ".0";
            for (int j = 0; j < o->attr_count; ++j) {
                const obj_attr& a = obj_attrs(o)[j];
                // The stored name is taken by its length, so it is copied to a std::string first
                // to get the terminated text the lookup needs.
                std::string name(a.name, obj_attr_name_len(&a));
                char* dot = get_mib_oid_by_name(name.c_str(), nullptr);
                // An attribute whose name the MIB does not know is not expected in a walk, so it
                // is left out. The OID text that does come back belongs to the caller and is freed
                // below.
                if (!dot) continue;
                std::string oid = std::string(".") + dot + suffix;
                free(dot);
                size_t len = 0;
                const uint8_t* v = obj_attr_value(o, j, &len);
                std::string value;
                // Numbers are expected as Counter32, so a stored 11 has to be answered as
                // Counter32:11.
                if (a.type == UNSIGNED_TYPE) {
                    uint32_t u = 0;
                    obj_attr_u32(o, j, &u);
                    value = "Counter32:" + std::to_string(u);
                } else if (a.type == STRING_TYPE) {
                    // Text ends at its first NUL, or at the stored length when it has none;
                    // strnlen keeps the read inside the value. The other types, below, keep every
                    // byte including zeros, so the bytes 00 01 give Hex-STRING:0001.
                    value = hex_of(
                        std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), len)));
                } else {
                    value = hex_of(std::string(reinterpret_cast<const char*>(v), len));
                    if (len == 0) value = "\"\"";
                }
                exp[oid_components(oid)] = {oid, value};
            }
            // The values were copied into strings before this, so nothing in the map points into
            // the freed object.
            free(o);
        }
        return exp;
    }
};

// Samples from both boxes, not the full directory. A name is the kind followed by its indexes, and
// the entries with a first index of 2 belong to the second box, which a later test takes away.
const std::vector<std::string> EVERY_FAMILY = {
    "misc",          "host.5",      "host.3",     "array.1.1",  "array.1.2",     "accel.1.1", "accel.1.2", "log.1.1",
    "log.1.3",       "phy.1.0",     "phy.1.8",    "threshold.1.0", "spare.1.3", "chassis.1", "chassis.2",
    "ioslot.1.1",    "ioslot.1.2",  "pwrbay.1.1", "pwrbay.1.2",    "fan.1.1",   "temp.1.3",  "backplane.1.1",
    "backplane.2.1", "scsattach.1", "array.2.1",  "log.2.1",       "phy.2.1"};

TEST_F(FcadSystem, RegistryHoldsEveryFamilyOfTheMachine) {
    // The agent writes its files one after another, so the whole list is checked again until it is
    // complete or 30 seconds have passed.
    ASSERT_TRUE(wait_for(
        [] {
            for (const auto& n : EVERY_FAMILY)
                if (!exists(FCA + "/" + n)) return false;
            return true;
        },
        30s))
        << "registry: " << ::testing::PrintToString(dir_names(FCA)) << fcad.err();
    // Only the two boxes the machine has, and nothing in stsys.
    for (const auto& n : dir_names(FCA))
        EXPECT_FALSE(n.rfind("chassis.", 0) == 0 && n != "chassis.1" && n != "chassis.2") << n;
    // An empty list would also come from a missing directory, hence the separate check that stsys
    // exists.
    EXPECT_TRUE(dir_names(STSYS).empty());
    EXPECT_TRUE(exists(STSYS));
}

// Compares the registry with the walks in both directions: an answer without an object fails at
// once, and an object without an answer shows in the count of matches. The GETs that follow tie
// some values to the machine itself, because a wrong value in a file would be served faithfully
// and still match.
TEST_F(FcadSystem, WalksAnswerEveryColumnWithTheEmulatedValues) {
    ASSERT_TRUE(wait_polls(2));
    auto exp = registry_expectation();
    // Guards the comparison below: with a nearly empty registry, walks and expectation could agree
    // while proving nothing.
    ASSERT_GT(exp.size(), 600u);
    std::string raw16, raw8;
    auto got = snmp("snmpwalk", {ROOT + ".16"}, &raw16);
    auto got8 = snmp("snmpwalk", {ROOT + ".8.2.2"}, &raw8);
    got.insert(got.end(), got8.begin(), got8.end());
    size_t matched = 0;
    for (const auto& vb : got) {
        auto it = exp.find(oid_components(vb.oid));
        if (it == exp.end()) {
            // The storage-system tables outside the fibre-channel agent's pairing are empty here.
            ADD_FAILURE() << "walk answers " << vb.oid << " = " << vb.value << " which no fca object holds";
            continue;
        }
        EXPECT_EQ(vb.value, it->second.value) << vb.oid;
        ++matched;
    }
    size_t fca_scalars = 3;  // misc: MibRevMajor, MibRevMinor, MibCondition
    // With one answer for each instance, equal numbers mean none is missing; 699 matches against
    // 700 expected would mean one instance was not served.
    EXPECT_EQ(matched, exp.size()) << "instances missing from the walks\n" << raw16.substr(0, 2000);
    EXPECT_GE(matched, fca_scalars);

    // The emulated machine's own values, through GET.
    struct Case {
        std::string oid, value;
    } cases[] = {
        {ROOT + ".16.1.2.0", "Counter32:11"},                 // fca/misc, not the fallback
        {ROOT + ".8.2.2.1.1.3.1", hex_of("BOX-RACK-0001")},   // chassis serial
        {ROOT + ".8.2.2.1.1.4.1", hex_of("Rack One")},        // chassis name
        {ROOT + ".8.2.2.1.1.4.2", hex_of("BOX-SHELF-0002")},  // an empty name gives the serial
        {ROOT + ".16.2.2.1.1.9.1.1", hex_of("CTLR-A-0001")},  // controller serial
        {ROOT + ".16.2.2.1.1.10.1.2", "Counter32:4"},         // sdb is the standby controller
        {ROOT + ".16.2.5.1.1.43.1.7", hex_of("DRV-0007")},    // drive serial
        {ROOT + ".16.2.3.1.1.10.1.3", "Hex-STRING:020708"},   // three drives, three bytes
        {ROOT + ".16.2.3.1.1.10.1.1", "Hex-STRING:0001"},
        {ROOT + ".8.2.2.3.1.7.1.1", hex_of("PS-0001")},  // power supply serial
        {ROOT + ".8.2.2.8.1.6.1", "Counter32:2"},        // the attachment's box
        {ROOT + ".16.2.7.1.1.3.5", "Counter32:2"},       // the adapter's host model
        {ROOT + ".16.2.7.1.1.3.3", "Counter32:3"},       // the second-generation host's model
        {ROOT + ".16.2.7.1.1.2.3", "Counter32:3"},       // its slot
    };
    std::vector<std::string> oids;
    for (const auto& c : cases) oids.push_back(c.oid);
    std::string raw;
    auto vals = snmp("snmpget", oids, &raw);
    // The answers come back in the order of the request, so they are paired with the cases by
    // position. The size has to be right before the loop indexes both.
    ASSERT_EQ(vals.size(), std::size(cases)) << raw;
    for (size_t i = 0; i < vals.size(); ++i) EXPECT_EQ(vals[i].value, cases[i].value) << cases[i].oid;
    // The drive's model as its 15h reply gives it: 40 characters, blank-padded.
    auto model = snmp("snmpget", {ROOT + ".16.2.5.1.1.3.1.0"});
    ASSERT_EQ(model.size(), 1u);
    // Only the beginning is compared, so the blanks that fill up the model do not matter.
    EXPECT_EQ(model[0].value.rfind(hex_of("NORVEX DISK 9GB"), 0), 0u) << model[0].value;
}

// One row of the trap test. Setting pointer to value causes the trap, and setting it to restore
// brings the old state back.
struct trap_case {
    const char* what;
    std::string pointer, value, restore;
    // The trap's specific number. It can differ from the number in the file's name: 16016 is
    // written as trap16003.
    int id;
    const char* file;    // the trap file's kind; its number comes from the kind's counter
    bool restore_traps;  // the way back is a change the kind reports too
    std::vector<std::pair<std::string, std::string>> vars;  // column (no instance) and value
    std::string text;
};

// Runs each row through the same steps: note the trap and mail counts, change one value, wait for
// the trap and its mail, let more polls pass, check that exactly one of each came, then restore
// the value and check whether that sends a trap.
TEST_F(FcadSystem, EveryTrapKindOneChangeOneTrapAndItsMail) {
    const std::string S = ROOT + ".8.2.2", F = ROOT + ".16.2";
    const std::string box = "STRING: \"Rack One\"";
    std::vector<trap_case> cases = {
        {"logical drive",
         "/devices/0/logical_drives/0/status",
         "3",
         "0",
         16001,
         "trap16001",
         true,
         {{S + ".1.1.4", box}, {F + ".3.1.1.2", "INTEGER: 1"}, {F + ".3.1.1.4", "INTEGER: 5"}},
         "Logical drive status changes. Status is now 5"},
        {"spare",
         "/devices/0/overlay",
         R"({"0x12/0": [{"at": 494, "u32": 8}]})",
         "{}",
         16002,
         "trap16002",
         true,
         {{F + ".4.1.1.7", "INTEGER: 1"}, {F + ".4.1.1.8", "INTEGER: 3"}, {F + ".4.1.1.3", "INTEGER: 5"}},
         "Spare Drive Status Change. Status is now 5"},
        {"drive failure",
         "/devices/0/drives/1/failed",
         "true",
         "false",
         16016,
         "trap16003",
         true,
         {{F + ".5.1.1.42", "INTEGER: 1"},
          {F + ".5.1.1.5", "INTEGER: 1"},
          {F + ".5.1.1.6", "INTEGER: 6"},
          {F + ".5.1.1.3", "STRING: \"NORVEX DISK 9GB "},
          {F + ".5.1.1.43", "STRING: \"DRV-0001\""}},
         "Physical Drive Status Change. Status is now 6 for physical drive on bus 1"},
        {"drive threshold passed",
         "/devices/0/overlay",
         R"({"0xA4/0": [{"at": 41, "u8": 48}]})",
         "{}",
         16016,
         "trap16003",
         true,
         {{F + ".5.1.1.6", "INTEGER: 4"}},
         "Status is now 4 for physical drive on bus 1"},
        {"accelerator",
         "/devices/0/accelerator/flags",
         "2",
         "0",
         16017,
         "trap16004",
         true,
         {{F + ".2.2.1.2", "INTEGER: 1"}, {F + ".2.2.1.3", "INTEGER: 4"}, {F + ".2.2.1.12", "STRING: \"ACC-A-0001\""}},
         "Accelerator Board Status Change, Status is now 4"},
        {"accelerator bad data",
         "/devices/0/accelerator/flags",
         "16",
         "0",
         16018,
         "trap16005",
         false,
         {{F + ".2.2.1.2", "INTEGER: 1"}, {F + ".2.2.1.13", "INTEGER: 64"}},
         "Accelerator lost battery power.  Data Loss possible."},
        {"battery",
         "/devices/0/accelerator/battery_map_b",
         "1",
         "0",
         16019,
         "trap16006",
         false,
         {{F + ".2.2.1.2", "INTEGER: 1"}, {F + ".2.2.1.12", "STRING: \"ACC-A-0001\""}},
         "Array Accelerator Battery Failed"},
        {"controller identify",
         "/devices/0/fail",
         R"({"0x11": -1})",
         "{}",
         16020,
         "trap16007",
         true,
         {{F + ".2.1.1.2", "INTEGER: 1"}, {F + ".2.1.1.5", "INTEGER: 4"}, {F + ".2.1.1.9", "STRING: \"CTLR-A-0001\""}},
         "Array Controller Status Change. Status is now: 4"},
        {"power supply",
         "/boxes/rack1/power_supplies/0/failed",
         "true",
         "false",
         8021,
         "trap8017",
         true,
         {{S + ".3.1.4", "INTEGER: 4"}, {S + ".3.1.7", "STRING: \"PS-0001\""}},
         "Storage system power supply status changed to 4."},
        {"fan",
         "/boxes/rack1/fan",
         "\"failed\"",
         "\"ok\"",
         8020,
         "trap8016",
         true,
         {{S + ".4.1.3", "INTEGER: 5"}},
         "Storage system fan status changed to 5."},
        {"temperature",
         "/boxes/rack1/temperatures/0/current",
         "57",
         "30",
         8019,
         "trap8019",
         true,
         {{S + ".5.1.3", "INTEGER: 3"}, {S + ".5.1.6", "INTEGER: 57"}},
         "Storage system temperature sensor status changed to 3."},
    };
    // The accelerator kinds share one counter.
    auto kind_counter = [](const std::string& file) -> std::string {
        // One sequence runs through all three. The first case uses instance 0 and its way back
        // takes 1, so the bad-data case finds 2; its own way back sends nothing, and the battery
        // case gets 3.
        if (file == "trap16004" || file == "trap16005" || file == "trap16006") return "accel";
        return file;
    };
    ASSERT_TRUE(wait_polls(2));
    // The expected instances start at 0, so an earlier trap would shift the numbers of its kind.
    ASSERT_TRUE(our_traps().empty()) << "the machine starts without a reportable status";
    for (const trap_case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = our_traps().size();
        int mails_before = mails();
        ASSERT_EQ(ctl(c.pointer, c.value), 0);
        ASSERT_TRUE(wait_for([&] { return our_traps().size() > before; }, 30s)) << fcad.err() << peer.err();
        ASSERT_TRUE(wait_for([&] { return mails() > mails_before; }, 30s)) << peer.err();
        // The wait above ends with the first trap. These further polls give a wrongly repeated one
        // time to arrive before the exact count is taken.
        ASSERT_TRUE(wait_polls(3));
        auto traps = our_traps();
        ASSERT_EQ(traps.size(), before + 1) << "one change, one trap\n" << traps.back();
        const std::string& t = traps.back();
        // The number is accepted with or without a leading dot. The blank after it keeps a longer
        // number from matching.
        EXPECT_TRUE(contains(t, "specific=" + std::to_string(c.id) + " ") ||
                    contains(t, "specific=." + std::to_string(c.id) + " "))
            << t;
        // The 160xx variables take the trap file's number as their instance; 80xx have none.
        std::string instance;
        // The map creates a missing counter as 0 and the increment comes after the use, so a
        // kind's first trap is expected at ".0". Both drive cases are trap16003: the first uses 0,
        // its restoring trap takes 1, and the second expects 2.
        if (c.id > 9000) instance = "." + std::to_string(counter[kind_counter(c.file)]++);
        // Column, instance and " = " are matched as one piece, so neither a longer column nor
        // another instance can stand in. The value may be just a beginning: the drive model has no
        // closing quote, because blanks follow it.
        for (const auto& [col, val] : c.vars)
            EXPECT_TRUE(contains(t, col + instance + " = " + val)) << col << instance << " = " << val << "\n" << t;
        EXPECT_TRUE(contains(t, ROOT + ".11.2.11.1 = INTEGER: 5")) << t;
        std::string mbox = read_file("/var/mail/root");
        EXPECT_TRUE(contains(mbox, "Trap-ID=" + std::to_string(c.id))) << mbox;
        EXPECT_TRUE(contains(mbox, c.text)) << mbox;
        // Mails of earlier cases stay in the box, so the count shows that this case added just
        // one.
        EXPECT_EQ(mails(), mails_before + 1);

        ASSERT_EQ(ctl(c.pointer, c.restore), 0);
        if (c.restore_traps) {
            ASSERT_TRUE(wait_for([&] { return our_traps().size() > before + 1; }, 30s)) << fcad.err();
            // The trap for the way back uses up a number of its kind as well, though its variables
            // are not checked.
            if (c.id > 9000) counter[kind_counter(c.file)]++;
        }
        ASSERT_TRUE(wait_polls(3));
        // Counts both directions together: before + 2 for a kind that reports the way back, before
        // + 1 for the accelerator's bad data and battery, where restoring has to stay silent.
        EXPECT_EQ(our_traps().size(), before + 1 + (c.restore_traps ? 1 : 0))
            << "a poll without a change sends nothing";
    }
}

TEST_F(FcadSystem, TrapFilesAreSweptAtTheSecondSweepAfterTheirWrite) {
    // Sweeps run every 12 completed polls in this build; each lists the trap files it finds
    // and removes those the sweep before listed.
    auto next_sweep = [] {
        // Each sweep writes trap.0 anew, so a changed inode marks that one has run. If there is no
        // trap.0 yet this is 0 and its first appearance counts.
        ino_t was = inode(FCA + "/trap.0");
        return wait_for([&] { return exists(FCA + "/trap.0") && inode(FCA + "/trap.0") != was; }, 90s);
    };
    // Lines the test up with a sweep, which leaves a full interval for the next change. The fan's
    // file then comes after this listing, is listed by the second sweep and removed by the third;
    // the temperature's file, written after the second, is first listed by the third and stays.
    ASSERT_TRUE(next_sweep()) << ::testing::PrintToString(dir_names(FCA));
    ASSERT_EQ(ctl("/boxes/rack1/fan", "\"failed\""), 0);
    ASSERT_TRUE(wait_for([] { return exists(FCA + "/trap8016"); }, 30s));
    // The inode is kept to show later that the same file survived, not one written again under the
    // same name.
    ino_t fan = inode(FCA + "/trap8016");
    ASSERT_TRUE(next_sweep());
    EXPECT_EQ(inode(FCA + "/trap8016"), fan) << "written after the last listing: kept";
    ASSERT_EQ(ctl("/boxes/rack1/temperatures/0/current", "57"), 0);
    ASSERT_TRUE(wait_for([] { return exists(FCA + "/trap8019"); }, 30s));
    ino_t temp = inode(FCA + "/trap8019");
    ASSERT_TRUE(next_sweep());
    EXPECT_FALSE(exists(FCA + "/trap8016")) << "listed by the sweep before: removed";
    EXPECT_EQ(inode(FCA + "/trap8019"), temp);
    EXPECT_TRUE(exists(FCA + "/phy.1.0")) << "objects are not trap files";
    ASSERT_EQ(ctl("/boxes/rack1/fan", "\"ok\""), 0);
    ASSERT_EQ(ctl("/boxes/rack1/temperatures/0/current", "30"), 0);
    // Going back to ok is a reportable change too and writes the file once more. Waiting for it
    // makes sure the agent has seen the restored fan before the next test.
    ASSERT_TRUE(wait_for([] { return exists(FCA + "/trap8016"); }, 30s));
}

TEST_F(FcadSystem, BlinkTimeSetIsServedUntilThePollWritesTheControllersValue) {
    const std::string blink = ROOT + ".16.2.5.1.1.48.1.2";
    std::string raw;
    auto set = snmp("snmpset", {blink, "u", "30"}, &raw);
    ASSERT_EQ(set.size(), 1u) << raw;
    // The SET's answer echoes the type that was sent, unsigned, shown as Gauge32. Served from the
    // registry the same column is a Counter32, as the GET below expects.
    EXPECT_EQ(set[0].value, "Gauge32:30") << raw;
    // The next poll takes the controller's value again (no blink runs: 0).
    ASSERT_TRUE(wait_for(
        [&] {
            auto v = snmp("snmpget", {blink});
            return v.size() == 1 && v[0].value == "Counter32:0";
        },
        30s));
    // Every other attribute refuses a SET.
    auto refused = snmp("snmpset", {ROOT + ".16.2.5.1.1.6.1.2", "u", "2"}, &raw);
    // The raw output is searched because a refusal need not parse as a variable, and its wording
    // depends on where the request is turned down.
    EXPECT_TRUE(contains(raw, "Error") || contains(raw, "notWritable") || contains(raw, "noAccess")) << raw;
}

TEST_F(FcadSystem, EventsAreDrainedAndAnOverfullQueueAsksForARebuild) {
    // Three events that ask for nothing: drained in one poll, no rebuild.
    int before = count_of(fcad.err(), "Receive event");
    std::string three =
        R"([{"class": 2}, {"class": 3, "subclass": 1}, {"class": 5, "subclass": 0, "detail": 0, "s1": 3, "s2": 4}])";
    ASSERT_EQ(ctl("/devices/0/events", three), 0);
    ASSERT_TRUE(wait_polls(3));
    EXPECT_EQ(count_of(fcad.err(), "Receive event"), before) << fcad.err();
    // More than a poll reads from one node: what the rest says is unknown, so the model is built again.
    std::string many = "[";
    // The comma goes in front of every element but the first, which keeps the array valid JSON.
    for (int i = 0; i < 70; ++i) many += std::string(i ? "," : "") + R"({"class": 2})";
    many += "]";
    ino_t chassis = inode(FCA + "/chassis.1");
    ASSERT_EQ(ctl("/devices/0/events", many), 0);
    ASSERT_TRUE(wait_for([&] { return count_of(fcad.err(), "Receive event") > before; }, 30s)) << fcad.err();
    // The line is seen before the files are necessarily written again; the two polls give the
    // rebuild time to finish before the inodes are compared.
    ASSERT_TRUE(wait_polls(2));
    EXPECT_NE(inode(FCA + "/chassis.1"), chassis);
    EXPECT_TRUE(exists(FCA + "/phy.1.8"));
}

// Changes the model in two ways: the new name has to be noticed by the agent's own polling, with
// no event queued, while the new drive is announced by an event.
TEST_F(FcadSystem, ABoxNameChangeAndAReplacedDriveRebuildTheModel) {
    int before = count_of(fcad.err(), "Receive event");
    ASSERT_EQ(ctl("/boxes/rack1/name", "\"Rack Renamed\""), 0);
    ASSERT_TRUE(wait_for([&] { return count_of(fcad.err(), "Receive event") > before; }, 30s)) << fcad.err();
    EXPECT_TRUE(wait_for(
        [] {
            auto c = snmp("snmpget", {ROOT + ".8.2.2.1.1.4.1"});
            return c.size() == 1 && c[0].value == hex_of("Rack Renamed");
        },
        30s));

    // Drive 7 is replaced by one that reports pre-failure: a new record, whose first status is
    // reported once the first check has run.
    size_t traps = our_traps().size();
    before = count_of(fcad.err(), "Receive event");
    // The path counts positions in the machine's list, so entry 4 is the drive with instance 1.7.
    // Serial and pre-failure state are set before the event, so the rebuild it causes finds both.
    // The new serial is not set back; no later test looks at it.
    ASSERT_EQ(ctl("/devices/0/drives/4/serial", "\"DRV-0007-NEW\""), 0);
    ASSERT_EQ(ctl("/devices/0/drives/4/smart", "14"), 0);
    ASSERT_EQ(ctl("/devices/0/events", R"([{"class": 1, "subclass": 0, "detail": 0}])"), 0);
    ASSERT_TRUE(wait_for([&] { return count_of(fcad.err(), "Receive event") > before; }, 30s)) << fcad.err();
    ASSERT_TRUE(wait_for([&] { return our_traps().size() > traps; }, 30s)) << fcad.err();
    std::string t = our_traps().back();
    EXPECT_TRUE(contains(t, "specific=16016 ") || contains(t, "specific=.16016 ")) << t;
    EXPECT_TRUE(contains(t, " = STRING: \"DRV-0007-NEW")) << t;
    EXPECT_TRUE(contains(t, ".16.2.5.1.1.6.") && contains(t, " = INTEGER: 5")) << t;
    EXPECT_TRUE(wait_for(
        [] { return contains(read_file("/var/mail/root"), "Status is now 5 for physical drive on bus 2"); }, 30s))
        << read_file("/var/mail/root");
    ASSERT_EQ(ctl("/devices/0/drives/4/smart", "0"), 0);
    ASSERT_EQ(ctl("/boxes/rack1/name", "\"Rack One\""), 0);
    // Waits until both the name and the drive's status are served as restored, so that the next
    // test does not start while these changes are still being taken in.
    ASSERT_TRUE(wait_for(
        [] {
            auto c = snmp("snmpget", {ROOT + ".8.2.2.1.1.4.1", ROOT + ".16.2.5.1.1.6.1.7"});
            return c.size() == 2 && c[0].value == hex_of("Rack One") && c[1].value == "Counter32:3";
        },
        30s));
}

TEST_F(FcadSystem, EventRebuildsTheRegistryAndAVanishedBoxLosesItsFiles) {
    ASSERT_TRUE(exists(FCA + "/chassis.2"));
    // Taken before the change: chassis.1 stays in the model, so a new inode is the proof that its
    // file was rewritten and not just kept.
    ino_t chassis1 = inode(FCA + "/chassis.1");
    int events_before = count_of(fcad.err(), "Receive event");
    ASSERT_EQ(ctl("/devices/2/arrays/0/present", "false"), 0);
    ASSERT_EQ(ctl("/devices/0/events", R"([{"class": 1, "subclass": 0, "detail": 0}])"), 0);
    ASSERT_TRUE(wait_for([&] { return count_of(fcad.err(), "Receive event") > events_before; }, 30s)) << fcad.err();
    ASSERT_TRUE(wait_polls(2));
    EXPECT_NE(inode(FCA + "/chassis.1"), chassis1) << "the rebuild removed and rewrote every file";
    for (const char* n : {"chassis.2", "array.2.1", "log.2.1", "phy.2.0", "fan.2.1", "scsattach.1"})
        EXPECT_FALSE(exists(FCA + "/" + n)) << n;
    for (const char* n : {"chassis.1", "phy.1.0", "log.1.3", "spare.1.3", "misc", "host.5"})
        EXPECT_TRUE(exists(FCA + "/" + n)) << n;
    EXPECT_FALSE(exists(FCA + "/trap8016")) << "the rebuild's removal takes the trap files too";
    // The box is gone from the walk as well.
    std::string raw;
    auto v = snmp("snmpget", {ROOT + ".8.2.2.1.1.3.2"}, &raw);
    // A GET for an instance that is gone still answers with one variable, whose value says that
    // there is no such object or instance. That is why one result is expected here and not none.
    ASSERT_EQ(v.size(), 1u) << raw;
    EXPECT_TRUE(contains(v[0].value, "NoSuch")) << v[0].value;

    // The one box left keeps its chassis object up to date poll by poll.
    ASSERT_EQ(ctl("/boxes/rack1/fan", "\"failed\""), 0);
    EXPECT_TRUE(wait_for(
        [] {
            auto c = snmp("snmpget", {ROOT + ".8.2.2.1.1.13.1"});
            return c.size() == 1 && c[0].value == "Counter32:4";
        },
        30s));
    ASSERT_EQ(ctl("/boxes/rack1/fan", "\"ok\""), 0);
    EXPECT_TRUE(wait_for(
        [] {
            auto c = snmp("snmpget", {ROOT + ".8.2.2.1.1.13.1"});
            return c.size() == 1 && c[0].value == "Counter32:2";
        },
        30s));
}

// Relies on the test before it, which left the second box absent. The box returns with a second
// controller, so it gets two attachments and an array.2.2.
TEST_F(FcadSystem, EveryScsiAttachmentHasAnObjectOfItsOwn) {
    // The box behind the second-generation controller comes back, now seen through two nodes.
    ASSERT_EQ(ctl("/devices/2/arrays/0/present", "true"), 0);
    // These settings together turn the third entry of the device into a controller of shelf2. The
    // event is queued after them so that the rebuild finds the entry complete.
    ASSERT_EQ(ctl("/devices/2/arrays/2/lun", "\"030000C0\""), 0);
    ASSERT_EQ(ctl("/devices/2/arrays/2/box", "\"shelf2\""), 0);
    ASSERT_EQ(ctl("/devices/2/arrays/2/identify",
                  R"({"firmware": "2.00", "board_id": "0xE0114E56", "redundancy_modes": 1, "redundancy_status": 0})"),
              0);
    ASSERT_EQ(
        ctl("/devices/2/arrays/2/subsystem",
            R"({"slot": 1, "box_serial": "BOX-SHELF-0002", "wwn": "5000 4E56 0000 0212", "serial": "CTLR-D-0001"})"),
        0);
    // No node of that controller is in the model now: the event comes through the first one.
    ASSERT_EQ(ctl("/devices/0/events", R"([{"class": 1, "subclass": 0, "detail": 0}])"), 0);
    ASSERT_TRUE(wait_for([] { return exists(FCA + "/scsattach.2") && exists(FCA + "/array.2.2"); }, 30s))
        << ::testing::PrintToString(dir_names(FCA)) << fcad.err();
    auto v = snmp("snmpget", {ROOT + ".8.2.2.8.1.1.1", ROOT + ".8.2.2.8.1.1.2", ROOT + ".8.2.2.8.1.7.1",
                              ROOT + ".8.2.2.8.1.7.2", ROOT + ".16.2.2.1.1.9.2.2"});
    ASSERT_EQ(v.size(), 5u);
    // The first two answers are the attachments' own index column, so each has to equal its
    // instance. The next two have to differ, as the attachments belong to different slots.
    EXPECT_EQ(v[0].value, "Counter32:1");
    EXPECT_EQ(v[1].value, "Counter32:2");
    EXPECT_NE(v[2].value, v[3].value) << "one attachment a slot of the box";
    EXPECT_EQ(v[4].value, hex_of("CTLR-D-0001"));
}

TEST_F(FcadSystem, AFailingEventRequestRebuildsEveryPollWhileItFails) {
    int before = count_of(fcad.err(), "Receive event");
    // 0xD0 is the request the poll counter looks for in the log, the one that reads events. With
    // it failing the agent cannot know what it missed, and three more rebuilds show that it does
    // not stop at one.
    ASSERT_EQ(ctl("/devices/0/fail", R"({"0xD0": -1})"), 0);
    ASSERT_TRUE(wait_for([&] { return count_of(fcad.err(), "Receive event") >= before + 3; }, 30s)) << fcad.err();
    ASSERT_EQ(ctl("/devices/0/fail", "{}"), 0);
    // Lets a rebuild that is still under way write its line before the count is taken that must
    // then stay the same.
    ASSERT_TRUE(wait_polls(2));
    int after = count_of(fcad.err(), "Receive event");
    ASSERT_TRUE(wait_polls(3));
    EXPECT_EQ(count_of(fcad.err(), "Receive event"), after) << "no rebuild once the queue answers";
    EXPECT_TRUE(exists(FCA + "/chassis.1"));
    EXPECT_TRUE(exists(FCA + "/phy.1.0"));
}

TEST_F(FcadSystem, FailingRebuildKeepsRetryingUntilTheRegistryIsWhole) {
    int errors = count_of(fcad.err(), "Error in CreateFcaLists.");
    ASSERT_EQ(ctl("/devices/0/fail", R"({"0x50": -1})"), 0);
    ASSERT_EQ(ctl("/devices/0/events", R"([{"class": 6, "subclass": 0, "detail": 0}])"), 0);
    // Two errors show that the failed rebuild was tried again. The fault is taken away right
    // after, because the agent ends itself at the fifth failing poll.
    ASSERT_TRUE(wait_for([&] { return count_of(fcad.err(), "Error in CreateFcaLists.") >= errors + 2; }, 30s))
        << fcad.err();
    ASSERT_EQ(ctl("/devices/0/fail", "{}"), 0);
    // No new event and no changed value: the pending rebuild alone brings every object back.
    ASSERT_TRUE(wait_for(
        [] {
            for (const char* n : {"misc", "host.5", "chassis.1", "array.1.1", "accel.1.1", "log.1.1", "phy.1.0",
                                  "threshold.1.8", "spare.1.3", "pwrbay.1.2", "fan.1.1", "temp.1.1", "backplane.1.1"})
                if (!exists(FCA + "/" + n)) return false;
            return true;
        },
        30s))
        << fcad.err() << ::testing::PrintToString(dir_names(FCA));
    EXPECT_TRUE(fcad.running());
}

TEST_F(FcadSystem, SigtermRemovesFcaAndLeavesStsysToTheOtherAgent) {
    // Stands for a file the agent does not own. With it in place stsys is not empty, so the agent
    // has to leave the directory when it removes its own.
    write_file(STSYS + "/ss.1.0", "the drive-array agent's box");
    ASSERT_EQ(stop(fcad, SIGTERM), 0);
    EXPECT_FALSE(exists(FCA));
    EXPECT_TRUE(exists(STSYS + "/ss.1.0"));
    EXPECT_TRUE(
        wait_for([] { return contains(peer.err(), "Disconnect agent") || contains(peer.err(), "vxafcad"); }, 10s));
    // The next test expects the agent to remove stsys when it ends, which needs the directory
    // empty again.
    unlink((STSYS + "/ss.1.0").c_str());
}

TEST_F(FcadSystem, FiveFailingPollsEndTheAgentAfterItsCleanUp) {
    // The test before stopped the agent. The new process has its own output, so the failure counts
    // below are those of this run.
    start_agent();
    ASSERT_TRUE(wait_for([] { return exists(FCA + "/phy.1.0"); }, 30s)) << fcad.err();
    // The same fault as in the retry test, but left in place so that the failures can add up to
    // five.
    ASSERT_EQ(ctl("/devices/0/fail", R"({"0x50": -1})"), 0);
    ASSERT_EQ(ctl("/devices/0/events", R"([{"class": 1, "subclass": 0, "detail": 0}])"), 0);
    ASSERT_TRUE(wait_exit(fcad, 60s)) << fcad.err();
    // Ending after five failures is an orderly exit with code 0, so it is the messages that tell
    // it from a normal stop.
    EXPECT_EQ(fcad.exit_code(), 0);
    std::string err = fcad.err();
    EXPECT_TRUE(contains(err, "vxafcad: do_fca() failed\nfail count = 5\n")) << err;
    EXPECT_FALSE(contains(err, "fail count = 6")) << err;
    EXPECT_FALSE(exists(FCA));
    EXPECT_FALSE(exists(STSYS)) << "an empty stsys goes with the agent";
    // Clears the fault in the simulator. No agent is left running on this machine; the remaining
    // tests start their own with another root.
    ctl("/devices/0/fail", "{}");
}

TEST_F(FcadSystem, WithoutEitherDriverTheAgentRunsOnAnEmptyModel) {
    const std::string empty = "/tmp/fcad-no-drivers";
    mkdir(empty.c_str(), 0755);
    mkdir((empty + "/proc").c_str(), 0755);
    // A device list in the form of the kernel's /proc/devices that names neither controller
    // driver. The agent gets this root in place of the emulated machine.
    write_file(empty + "/proc/devices", "Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n");
    Proc a = start({program("agents/fca/nowait/vxafcad"), "-p", "1"}, {"VXA_HW_ROOT=" + empty});
    ASSERT_TRUE(wait_for([&] { return contains(a.err(), "Norvex CISS Driver not loaded\n"); }, 30s)) << a.err();
    // The wait above looks for the second message alone; this checks that both stand together in
    // this order.
    EXPECT_TRUE(contains(a.err(), "Norvex FCP-SCSI Driver not loaded\nNorvex CISS Driver not loaded\n")) << a.err();
    ASSERT_TRUE(
        wait_for([&] { return contains(peer.err(), "Connect agent:") && queue_reply_taken(peer.pid, a.pid); }, 30s));
    EXPECT_TRUE(a.running());
    // The directory is expected even with nothing to put in it, and is asked for separately
    // because dir_names() gives an empty list for a missing one too.
    EXPECT_TRUE(exists(FCA));
    EXPECT_TRUE(dir_names(FCA).empty()) << ::testing::PrintToString(dir_names(FCA));
    EXPECT_EQ(stop(a, SIGTERM), 0);
    EXPECT_FALSE(exists(FCA));
}

// Every case ends with exit code 0, so the message is what shows that the option was refused. It
// is matched as a part of the output, so a case may name just the beginning of what is printed.
TEST_F(FcadSystem, BadOptionsStopTheAgentBeforeItStarts) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "vxafcad: insufficient arguments\n"},
        {{"-s", "maybe"}, "vxafcad: Bad set argument: maybe\n"},
        {{"-t", "ok"}, "vxafcad: Bad trap argument: ok\n"},
        {{"-p", "-1"}, "vxafcad: Bad poll time argument\n"},
        {{"-x"}, "vxafcad: Unknown command line option: x\nUSAGE vxafcad: \n"},
        {{"-c"}, "vxafcad: Unknown command line option: c\n"},
        {{"-h"}, "USAGE vxafcad: \n  -p arg : Poll frequency (in seconds)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {program("agents/fca/nowait/vxafcad")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Proc p = start(argv, {"VXA_HW_ROOT=/tmp/fcad-no-drivers"});
        ASSERT_TRUE(wait_exit(p, 30s));
        EXPECT_EQ(p.exit_code(), 0);
        EXPECT_TRUE(contains(p.err(), c.message)) << p.err();
    }
    // The agent of the test before removed the directory when it stopped, so its absence shows
    // that none of these starts got as far as making it.
    EXPECT_FALSE(exists(FCA));
}

}  // namespace
