// vxascsid on the emulated SCSI machine (sim/machines/scsi.json), seen as a user sees it: its
// messages, its object files, and snmpwalk and snmpget through snmpd, vxa-master and the peer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "peer/mibdefs.h"
#include "services.h"
#include "tests/support/object_file.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;
namespace fs = std::filesystem;

// The leading dot makes the OID absolute, so the SNMP tools do not resolve it under a default
// prefix.
const std::string ROOT = std::string(".") + ENTERPRISE_ROOT;
const std::string SCSI_DIR = std::string(REGISTRY_ROOT) + "/scsi";
const std::string AGENTX = "unix:/tmp/vxa-scsi-test.agentx";

// The machine's devices by their place in the machine file.
constexpr int SDA = 0, NST0 = 2;

// The caller owns the result and releases it with free(). A file that cannot be read gives null,
// which callers check before use.
reg_obj* object(const std::string& name) { return read_obj((SCSI_DIR + "/" + name).c_str()); }

// An integer attribute of an object file by its MIB name; -2 when the file or name is missing.
int64_t value(const std::string& name, const char* attr)
{
    // The cast through int32_t brings back negative values: a stored 4294967295 comes out as -1,
    // which stays distinct from the -2 for a missing file or name.
    std::optional<uint32_t> v = vxa::test::object_u32(SCSI_DIR + "/" + name, attr);
    return v ? int64_t(int32_t(*v)) : -2;
}

// A missing file and a missing attribute come back as two different marker texts, so a failed
// comparison shows which of them it was.
std::string text(const std::string& name, const char* attr)
{
    reg_obj* o = object(name);
    if (!o)
        return "<no file>";
    size_t len = 0;
    int idx = find_attr(attr, o);
    const uint8_t* p = idx >= 0 ? obj_attr_value(o, idx, &len) : nullptr;
    // The length is bounded by both the first NUL and the stored size, so a padded value compares
    // as plain text and an unterminated one is not read past its end. The copy is made before the
    // object is freed.
    std::string s = p ? std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), len))
                      : "<no attribute>";
    free(o);
    return s;
}

std::vector<std::string> files() { return dir_names(SCSI_DIR); }

// The tool's exit status is not looked at: a failed call shows only as varbinds missing from the
// result. Pass raw to keep the whole output for a failure message.
std::vector<varbind> snmp(const char* tool, const std::vector<std::string>& oids, std::string* raw = nullptr)
{
    std::vector<std::string> argv = snmp_tool(tool, "public");
    argv.insert(argv.end(), oids.begin(), oids.end());
    std::string out;
    run(argv, &out, 120s);
    if (raw)
        *raw = out;
    return parse_varbinds(out);
}

// Gives an empty string for a name the MIB definitions do not have; the walk test relies on this
// to skip attributes that are not served. The suffix carries its own leading dot, as in ".2.1.0".
std::string oid_of(const char* name, const std::string& suffix)
{
    char* dot = get_mib_oid_by_name(name, nullptr);
    std::string s = dot ? std::string(".") + dot + suffix : std::string();
    // The looked-up name is a heap string owned here; free() accepts the null of a failed lookup.
    free(dot);
    return s;
}

std::string get(const char* name, const std::string& suffix)
{
    // Only an answer of exactly one varbind counts. Anything else becomes a marker that equals no
    // expected value, so a wait_for around this call simply tries again.
    auto vb = snmp("snmpget", {oid_of(name, suffix)});
    return vb.size() == 1 ? vb[0].value : "<no answer>";
}

// The SNMP side is started once and shared by the suite, while every test gets its own hardware
// root, simulator and agent. A test calls start_sim() first, since both ctl() and the agent work
// on the root it serves, then makes any change the agent must find at start-up, then calls
// start_agent().
class ScsiAgent : public ::testing::Test {
protected:
    static inline StorageMib mib;
    std::string dir, root;
    Proc sim, agent;

    static void SetUpTestSuite()
    {
        require_sandbox();
        get_mib_defs();
        mib = start_storage_mib(AGENTX);
        ASSERT_TRUE(mib.ok());
    }
    static void TearDownTestSuite() { stop_storage_mib(mib); }

    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array.
        char t[] = "/tmp/scsisys.XXXXXX";
        dir = mkdtemp(t);
        // The root is a subdirectory, which leaves room beside it for a test's own machine file.
        root = dir + "/root";
    }
    void TearDown() override
    {
        // The agent goes before the simulator whose devices it polls. One that has already ended,
        // by itself or by the test's own stop, is skipped; for the others a clean exit status is
        // part of every test.
        if (agent.pid > 0 && agent.running()) {
            EXPECT_EQ(stop(agent), 0) << agent.err();
        }
        if (sim.pid > 0)
            stop(sim);
        // Only after both processes have been stopped, as they use files below this directory.
        fs::remove_all(dir);
    }

    void start_sim(const std::string& machine_path)
    {
        sim = start({program("sim/vxa-hwsim"), "--machine", machine_path, "--root", root});
        // The ready file marks the point from which the root can be used; an agent started earlier
        // could miss devices.
        ASSERT_TRUE(wait_for([&] { return fs::exists(root + "/.hwsim/ready"); }, 20s)) << sim.err();
    }
    void start_sim() { start_sim(source_dir() + "/sim/machines/scsi.json"); }
    int ctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{program("sim/vxa-hwsim"), "ctl", root};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    // The agent of the test build (no start-up wait), polling every second; waits until it
    // has written its objects, last the one named.
    void start_agent(const std::string& last = "id.5.1.3")
    {
        agent = start({program("agents/scsi/nowait/vxascsid"), "-p", "1"}, {"VXA_HW_ROOT=" + root});
        // The wait also ends when the agent dies, so a crash is reported at once by the next
        // assertion instead of after 30 seconds.
        ASSERT_TRUE(wait_for([&] { return fs::exists(SCSI_DIR + "/" + last) || !agent.running(); }, 30s))
            << agent.err();
        ASSERT_TRUE(agent.running()) << agent.err();
    }
    // Waits for n more probes of a node, so the agent has polled since a change.
    void wait_polls(const std::string& node, int n = 2)
    {
        // The added space ends the node name, so a longer name that starts the same is not
        // counted. The node text may carry the operation too, as in "/dev/nst0 open".
        auto probes = [&] { return count_of(read_file(root + "/.hwsim/requests.log"), node + " "); };
        // The starting count is taken after the caller's change. The first new probe may still
        // belong to a poll that was under way by then, which is why the default is two.
        int at = probes();
        ASSERT_TRUE(wait_for([&] { return probes() >= at + n; }, 20s));
    }
};

TEST_F(ScsiAgent, NoScsiControllerGivesTheMessageAndExitsZero)
{
    // Class 0x060000 is a PCI host bridge, so the bus scan finds a device but no storage
    // controller.
    write_file(dir + "/machine.json", R"({"pci": [{"bus": 0, "dev": 0, "fn": 0, "vendor": "0x8086",
        "device": "0x7190", "class": "0x060000"}], "pir": {"entries": []}})");
    start_sim(dir + "/machine.json");
    // start_agent() is no use here, as it requires an agent that keeps running and writes objects.
    agent = start({program("agents/scsi/nowait/vxascsid"), "-p", "1"}, {"VXA_HW_ROOT=" + root});
    ASSERT_TRUE(wait_exit(agent, 30s));
    EXPECT_EQ(agent.exit_code(), 0);
    EXPECT_EQ(agent.err(), "No SCSI controller found\n");
    // No clean-up: the directory stays, and holds nothing.
    EXPECT_TRUE(fs::is_directory(SCSI_DIR));
    EXPECT_TRUE(files().empty());
    // The other tests use the same registry path, so the directory left behind is removed here.
    // fs::remove takes a directory only when it is empty.
    fs::remove(SCSI_DIR);
}

TEST_F(ScsiAgent, RegistryHoldsTheEmulatedMachine)
{
    start_sim();
    start_agent();
    // The whole list is compared, so an unexpected object fails the test just as a missing one
    // does. The numbers in a disk's name are slot, bus and SCSI id: hd.2.1.0 is id 0 on bus 1 of
    // slot 2.
    EXPECT_EQ(files(), (std::vector<std::string>{"ha.2.1", "ha.2.2", "ha.5.1", "hd.2.1.0", "hd.2.1.1", "hd.5.1.3",
                                                 "id.2.1.0", "id.2.1.1", "id.2.2.4", "id.5.1.3", "mib",
                                                 "tapecounter.2.2.4.0", "tapephy.2.2.4.0"}));
    EXPECT_EQ(value("mib", "nvxScsiMibRevMajor"), 1);
    EXPECT_EQ(value("mib", "nvxScsiMibRevMinor"), 22);

    // Controllers: the dual-channel chip in slot 2 as buses 1 and 2, by their I/O ranges; the
    // other adapter's slot from the health driver's table.
    struct {
        const char* name;
        int64_t index, bus, model, slot, io;
    } ha[] = {{"ha.2.1", 2, 1, 8, 2, 0xe800}, {"ha.2.2", 2, 2, 8, 2, 0xec00}, {"ha.5.1", 5, 1, 12, 5, 0xd000}};
    for (auto& c : ha) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value(c.name, "nvxScsiCntlrIndex"), c.index);
        EXPECT_EQ(value(c.name, "nvxScsiCntlrBusIndex"), c.bus);
        EXPECT_EQ(value(c.name, "nvxScsiCntlrModel"), c.model);
        EXPECT_EQ(value(c.name, "nvxScsiCntlrSlot"), c.slot);
        EXPECT_EQ(value(c.name, "nvxScsiCntlrBaseIOAddr"), c.io);
        EXPECT_EQ(value(c.name, "nvxScsiCntlrStatus"), 2);
        EXPECT_EQ(value(c.name, "nvxScsiCntlrBusWidth"), 3);
    }

    // Disks: two identical ones take their ids in listing order; 4096-byte blocks; the serial
    // cut to 13 characters; the pre-failure word from the informational-exceptions page.
    struct {
        const char *name, *model, *rev, *serial;
        int64_t id, size, prefail;
    } hd[] = {{"hd.2.1.0", "VXD18", "B012", "3BT0A1C2", 0, 35566479 >> 11, 3},
              {"hd.2.1.1", "VXD18", "B012", "3BT0A1C3", 1, 35566479 >> 11, 2},
              {"hd.5.1.3", "VXD73", "C004", "J2K9XQ5101234", 3, 17783239 >> 8, 3}};
    for (auto& d : hd) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(text(d.name, "nvxScsiPhyDrvModel"), d.model);
        EXPECT_EQ(text(d.name, "nvxScsiPhyDrvVendor"), "NORVEX");
        EXPECT_EQ(text(d.name, "nvxScsiPhyDrvFWRev"), d.rev);
        EXPECT_EQ(text(d.name, "nvxScsiPhyDrvSerialNum"), d.serial);
        EXPECT_EQ(value(d.name, "nvxScsiPhyDrvScsiID"), d.id);
        // Sizes are in units of 1 MiB, rounded down: 35566479 blocks of 512 bytes, 2048 to the
        // unit, give 17366, and 17783239 blocks of 4096 bytes, 256 to the unit, give 69465.
        EXPECT_EQ(value(d.name, "nvxScsiPhyDrvSize"), d.size);
        EXPECT_EQ(value(d.name, "nvxScsiPhyDrvPreFailMonitoring"), d.prefail);
        // 2 is the healthy value of both attributes; the pulled-disk test sees 3 and 4 in their
        // place.
        EXPECT_EQ(value(d.name, "nvxScsiPhyDrvStatus"), 2);
        EXPECT_EQ(value(d.name, "nvxScsiPhyDrvCondition"), 2);
        // 512 is expected for hd.5.1.3 too, although its size is worked out from 4096-byte blocks.
        EXPECT_EQ(value(d.name, "nvxScsiPhyDrvSectorSize"), 512);
        EXPECT_EQ(value(d.name, "nvxScsiPhyDrvStatsPreserved"), 7);
        EXPECT_EQ(value(d.name, "nvxScsiPhyDrvParent"), -1);
    }
    EXPECT_EQ(value("id.2.1.1", "nvxScsiTargetType"), 2);
    EXPECT_EQ(text("id.5.1.3", "nvxScsiTargetModel"), "VXD73");

    // The tape: type by its drive name, counters summed over both error pages (the read
    // page answered with result 34, which counts as read), the 8-byte counter's low half.
    const std::string tp = "tapephy.2.2.4.0", tc = "tapecounter.2.2.4.0";
    EXPECT_EQ(value(tp, "nvxTapePhyDrvType"), 14);
    // Trailing blanks count: the drive name is padded to 24 characters, while the target model of
    // the same tape, checked further down, is cut to 17 and so ends in one blank.
    EXPECT_EQ(text(tp, "nvxTapePhyDrvName"), "DLT 35/70 Loader        ");
    EXPECT_EQ(text(tp, "nvxTapePhyDrvSerialNumber"), "TNX4400123");
    EXPECT_EQ(text(tp, "nvxTapePhyDrvFwRev"), "V130");
    EXPECT_EQ(value(tp, "nvxTapePhyDrvStatus"), 2);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvCondition"), 2);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvCleanReq"), 3);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvCleanTapeRepl"), 3);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvCleanTapeCount"), -1);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvMagSize"), 1);
    EXPECT_EQ(value(tc, "nvxTapeCountersReWrites"), 5);
    EXPECT_EQ(value(tc, "nvxTapeCountersReReads"), 4);
    EXPECT_EQ(value(tc, "nvxTapeCountersTotalUncorrectable"), 1 + 2);
    EXPECT_EQ(value(tc, "nvxTapeCountersTotalErrors"), 7 + 2 + 1 + 2);
    // The sum is 0x12346678, below 2^31, so value() does not turn it negative.
    EXPECT_EQ(value(tc, "nvxTapeCountersTotalBytes"), 0x12345678 + 0x1000);
    EXPECT_EQ(value("id.2.2.4", "nvxScsiTargetType"), 3);
    EXPECT_EQ(text("id.2.2.4", "nvxScsiTargetModel"), "DLT 35/70 Loader ");
    // A disk gets no vendor-page request.
    EXPECT_EQ(count_of(read_file(root + "/.hwsim/requests.log"), "/dev/sda request 0x00000001 result 0 inquiry page cc"),
              0);
}

// Every attribute the agent wrote that the MIB pairs, as snmpwalk of the SCSI group answers it.
TEST_F(ScsiAgent, WalkOfTheScsiGroupAnswersEveryColumn)
{
    start_sim();
    start_agent();
    // Maps each OID to its value in the text form parse_varbinds() gives, so the two sides can be
    // compared as strings.
    std::map<std::string, std::string> want;
    for (const std::string& f : files()) {
        reg_obj* o = object(f);
        ASSERT_NE(o, nullptr) << f;
        std::string suffix;
        // The object's index numbers become the instance part of the OID: indexes 2 and 1 give
        // ".2.1".
        for (int i = 0; i < o->index_count; ++i)
            suffix += "." + std::to_string(o->index[i]);
        // An object without indexes holds scalars, whose SNMP instance is always .0.
        if (suffix.empty())
            suffix = ".0";
        for (int a = 0; a < o->attr_count; ++a) {
            // The name is built with an explicit length instead of relying on a terminating NUL.
            std::string name(obj_attrs(o)[a].name, obj_attr_name_len(&obj_attrs(o)[a]));
            std::string oid = oid_of(name.c_str(), suffix);
            if (oid.empty())
                continue;  // not served
            size_t len = 0;
            const uint8_t* v = obj_attr_value(o, a, &len);
            // Unsigned attributes are expected as Counter32 whatever they mean, so a stored -1
            // would be answered as 4294967295. Attributes of other types are expected as hex
            // bytes.
            if (obj_attrs(o)[a].type == UNSIGNED_TYPE) {
                uint32_t u = 0;
                obj_attr_u32(o, a, &u);
                want[oid] = "Counter32:" + std::to_string(u);
            } else {
                std::string s = "Hex-STRING:";
                // Bytes after the first NUL are not served. The text "DLT" is expected as
                // "Hex-STRING:444C54", and a value with no bytes before the NUL as a pair of
                // quotes.
                size_t n = strnlen(reinterpret_cast<const char*>(v), len);
                char b[3];
                for (size_t k = 0; k < n; ++k) {
                    snprintf(b, sizeof b, "%02X", v[k]);
                    s += b;
                }
                want[oid] = n ? s : "\"\"";
            }
        }
        free(o);
    }
    // Keeps the comparison from passing on little or nothing, should the objects be empty or the
    // name lookup fail.
    ASSERT_GT(want.size(), 150u);
    std::string raw;
    auto got = snmp("snmpwalk", {ROOT + ".5"}, &raw);
    std::set<std::string> seen;
    // This pass finds wrong values and answers that no object backs; the pass over want after it
    // finds attributes the walk left out.
    for (const auto& vb : got) {
        auto it = want.find(vb.oid);
        if (it == want.end()) {
            ADD_FAILURE() << "walk answers " << vb.oid << " = " << vb.value << ", which no object holds";
            continue;
        }
        EXPECT_EQ(vb.value, it->second) << vb.oid;
        seen.insert(vb.oid);
    }
    for (const auto& [oid, v] : want)
        EXPECT_TRUE(seen.count(oid)) << oid << " = " << v << " is not answered\n" << raw.substr(0, 2000);
}

TEST_F(ScsiAgent, PulledDiskFailsItsControllerAndTheMibAndComesBack)
{
    start_sim();
    start_agent();
    const std::string disk = ".2.1.0", ha = ".2.1";
    // Waits until the healthy state is visible through the whole SNMP path, so that later answers
    // reflect the pulled disk and not a start-up still in progress.
    ASSERT_TRUE(wait_for([&] { return get("nvxScsiMibCondition", ".0") == "Counter32:2"; }, 20s));
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(SDA) + "/present", "false"}), 0);
    ASSERT_TRUE(wait_for([&] { return contains(agent.err(), "disk status change to failed, slot 2 port 1 id 0\n"); },
                         20s))
        << agent.err();
    // The failure climbs from disk to controller to MIB object, and the message alone does not
    // show that all of them are written. Waiting for the MIB condition comes before the snmpget
    // checks for that reason.
    ASSERT_TRUE(wait_for([&] { return value("mib", "nvxScsiMibCondition") == 4; }, 20s));
    EXPECT_EQ(get("nvxScsiPhyDrvStatus", disk), "Counter32:3");
    EXPECT_EQ(get("nvxScsiPhyDrvCondition", disk), "Counter32:4");
    EXPECT_EQ(get("nvxScsiCntlrCondition", ha), "Counter32:4");
    EXPECT_EQ(get("nvxScsiMibCondition", ".0"), "Counter32:4");
    // The other disk of the controller and the other controllers are untouched.
    EXPECT_EQ(value("hd.2.1.1", "nvxScsiPhyDrvCondition"), 2);
    EXPECT_EQ(value("ha.5.1", "nvxScsiCntlrCondition"), 2);

    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(SDA) + "/present", "true"}), 0);
    ASSERT_TRUE(wait_for([&] { return contains(agent.err(), "disk status change to OK, slot 2 port 1 id 0\n"); }, 20s))
        << agent.err();
    ASSERT_TRUE(wait_for([&] { return value("mib", "nvxScsiMibCondition") == 2; }, 20s));
    EXPECT_EQ(get("nvxScsiPhyDrvStatus", disk), "Counter32:2");
    EXPECT_EQ(get("nvxScsiPhyDrvCondition", disk), "Counter32:2");
    EXPECT_EQ(get("nvxScsiCntlrCondition", ha), "Counter32:2");
    EXPECT_EQ(get("nvxScsiMibCondition", ".0"), "Counter32:2");
    // One message for each transition: the polls that found the state unchanged must not have
    // logged it again.
    EXPECT_EQ(count_of(agent.err(), "status change"), 2) << agent.err();
}

TEST_F(ScsiAgent, BusyTapeStaysAndMissingTapeFails)
{
    start_sim();
    start_agent();
    const std::string tp = "tapephy.2.2.4.0";
    // The value is parsed as JSON, so the inner quotes make it a string; the bare null further
    // down clears the setting again.
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(NST0) + "/open_error", "\"EBUSY\""}), 0);
    // That nothing changes can only be checked once the agent has met the busy node, hence the
    // wait for opens of this very node.
    wait_polls("/dev/nst0 open", 2);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvStatus"), 2);
    EXPECT_EQ(value("ha.2.2", "nvxScsiCntlrCondition"), 2);
    EXPECT_FALSE(contains(agent.err(), "tape status change")) << agent.err();

    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(NST0) + "/open_error", "null"}), 0);
    // The open error is cleared first, so the missing node is the only reason left for the
    // failure.
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(NST0) + "/present", "false"}), 0);
    ASSERT_TRUE(wait_for([&] { return contains(agent.err(), "tape status change to failed, slot 2 port 2 id 4\n"); },
                         20s))
        << agent.err();
    ASSERT_TRUE(wait_for([&] { return value("ha.2.2", "nvxScsiCntlrCondition") == 4; }, 20s));
    // A failed tape has status 4, where a failed disk has 3.
    EXPECT_EQ(value(tp, "nvxTapePhyDrvStatus"), 4);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvCondition"), 4);
    EXPECT_EQ(get("nvxTapePhyDrvStatus", ".2.2.4.0"), "Counter32:4");
    // The counters object is rewritten with the change and keeps its values.
    EXPECT_EQ(value("tapecounter.2.2.4.0", "nvxTapeCountersReWrites"), 5);
}

TEST_F(ScsiAgent, TapeWantingCleaningMakesItsControllerOther)
{
    start_sim();
    // Set before the agent starts, so its first reading of the tape already finds the request.
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(NST0) + "/cleaning/required", "true"}), 0);
    start_agent();
    const std::string tp = "tapephy.2.2.4.0";
    EXPECT_EQ(value(tp, "nvxTapePhyDrvCondition"), 3);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvStatus"), 3);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvCleanReq"), 2);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvCleanTapeRepl"), 3);
    // A tape in condition 3 gives its controller 1, not the 4 that a failed tape gives, and the
    // MIB object follows with 1.
    ASSERT_TRUE(wait_for([&] { return value("ha.2.2", "nvxScsiCntlrCondition") == 1; }, 20s));
    EXPECT_EQ(get("nvxScsiCntlrCondition", ".2.2"), "Counter32:1");
    EXPECT_EQ(value("mib", "nvxScsiMibCondition"), 1);
    // A tape in status 3 keeps it while it is away.
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(NST0) + "/present", "false"}), 0);
    // The disk sda is still present, so its probes show that polling went on while the tape was
    // away.
    wait_polls("/dev/sda", 4);
    EXPECT_EQ(value(tp, "nvxTapePhyDrvStatus"), 3);
    EXPECT_FALSE(contains(agent.err(), "tape status change")) << agent.err();
}

// Later polls look only at the nodes that opened at start-up, and the tape scan ends at the
// first tape node that does not open.
TEST_F(ScsiAgent, OnlyNodesOpenedAtStartUpAreLookedAt)
{
    start_sim();
    constexpr int SDC = 3;
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(SDC) + "/present", "false"}), 0);
    // The "-" at the end of the path appends to the device list. The new node is nst2 and the list
    // has no nst1, so the scan stops before reaching it.
    ASSERT_EQ(ctl({"set", "/devices/-",
                   R"({"node": "/dev/nst2", "model": "scsitape", "host": 1, "id": 6, "vendor": "NORVEX",
                       "product": "TDX7000", "rev": "V130", "serial": "TNX4400999"})"}),
              0);
    // With sdc absent, the usual last object id.5.1.3 is never written; the tape's target is
    // waited for instead.
    start_agent("id.2.2.4");
    EXPECT_FALSE(fs::exists(SCSI_DIR + "/hd.5.1.3"));
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(SDC) + "/present", "true"}), 0);
    wait_polls("/dev/sda", 3);
    std::string log = read_file(root + "/.hwsim/requests.log");
    EXPECT_EQ(count_of(log, "/dev/sdc "), 0) << log;
    EXPECT_EQ(count_of(log, "/dev/nst2 "), 0) << log;
    // The full machine has 13 objects; without hd.5.1.3 and id.5.1.3 there are 11.
    EXPECT_EQ(files().size(), 11u);  // no disk and target of sdc; its controller stays
}

// A tape whose INQUIRY fails gets no vendor-page request and the message with the result and
// descriptor; a disk that does not answer its serial number page gets no record.
TEST_F(ScsiAgent, FailingProbes)
{
    start_sim();
    constexpr int SDB = 1;
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(NST0) + "/results/inquiry", "5"}), 0);
    ASSERT_EQ(ctl({"set", "/devices/" + std::to_string(SDB) + "/results/serial", "5"}), 0);
    start_agent();
    // The descriptor number can differ between runs, so the expected text stops before it.
    EXPECT_TRUE(contains(agent.err(), "do_inquiry failed : status = 5 fd = ")) << agent.err();
    std::string log = read_file(root + "/.hwsim/requests.log");
    EXPECT_EQ(count_of(log, "/dev/nst0 request 0x00000001 result 0 inquiry page cc"), 0) << log;
    // The failed INQUIRY does not cost the tape its record; only the disk without a serial number
    // loses its own.
    EXPECT_TRUE(fs::exists(SCSI_DIR + "/tapephy.2.2.4.0"));
    EXPECT_FALSE(fs::exists(SCSI_DIR + "/hd.2.1.1"));
    EXPECT_FALSE(fs::exists(SCSI_DIR + "/hd.2.1.9999"));
    // The remaining disk of the model takes the first listed id.
    EXPECT_TRUE(fs::exists(SCSI_DIR + "/hd.2.1.0"));
}

TEST_F(ScsiAgent, StopRemovesTheObjects)
{
    start_sim();
    start_agent();
    // Unlike the run that finds no controller, a stopped agent takes the directory away with its
    // objects. TearDown then finds it no longer running and leaves it alone.
    EXPECT_EQ(stop(agent), 0);
    EXPECT_FALSE(fs::exists(SCSI_DIR));
}

}  // namespace
