// The IDE agent on the emulated machine, with the real peer manager, snmpd with vxa-master,
// snmptrapd and dma: what it publishes, what SNMP answers, the traps a failing RAID member
// raises, and what it leaves behind. The agent is the test build of vxaided, whose start-up
// wait is compiled out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "services.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;
namespace fs = std::filesystem;
using json = nlohmann::json;

// The leading dot makes the OID absolute. The walk and trap checks below compare text built from
// this string with the tools' output, so changing its form breaks those matches.
const std::string ROOT = std::string(".") + ENTERPRISE_ROOT;
const std::string IDE_DIR = std::string(REGISTRY_ROOT) + "/ide";
// Machine builds the simulated tree here and start_agent hands the same path to the agent in
// VXA_HW_ROOT, so both sides must use this one constant.
const std::string HW = "/tmp/hwroot";
const std::string AGENTX = "unix:/tmp/vxa-ide-test.agentx";
const std::string AGENT = "agents/ide/nowait/vxaided";

json machine_file()
{
    // The last argument of parse lets the machine file contain comments, and the one before it
    // makes a malformed file throw. The result is returned by value, so a test can edit its
    // machine without touching another's.
    std::ifstream in(source_dir() + "/sim/machines/ide.json");
    return json::parse(in, nullptr, true, true);
}

std::string object_path(const std::string& name) { return std::string(REGISTRY_ROOT) + "/" + name; }

// An object file's attributes by name: integers as numbers, texts as text.
struct object_view {
    // Tells a missing object from one that was read but lacks an attribute. Looking up an absent
    // name with [] in the maps below gives 0 or an empty text.
    bool found = false;
    std::map<std::string, uint32_t> ints;
    std::map<std::string, std::string> texts;
    // Names in file order, including attributes that have no value and so appear in neither map.
    // Its size is therefore the object's full attribute count.
    std::vector<std::string> order;
};

// Reads one object from the registry and copies its attributes into maps, so nothing in the
// returned view depends on the buffer freed at the end. A missing or unreadable object comes back
// with found false and empty maps.
object_view read_object(const std::string& name)
{
    object_view v;
    reg_obj* o = read_obj(object_path(name).c_str());
    if (!o)
        return v;
    v.found = true;
    for (int i = 0; i < o->attr_count; ++i) {
        const obj_attr* a = &obj_attrs(o)[i];
        // The name is built with an explicit length, so it does not rely on a terminating zero in
        // the file's record.
        std::string n(a->name, obj_attr_name_len(a));
        v.order.push_back(n);
        size_t len = 0;
        const uint8_t* p = obj_attr_value(o, i, &len);
        if (!p)
            continue;
        // A text ends at its first zero byte or at the attribute's length, whichever comes first.
        // Zero padding is dropped and an unterminated value is not read past, while trailing
        // blanks stay, which the ATAPI checks below count on. Other types go through obj_attr_u32.
        if (a->type == STRING_TYPE)
            v.texts[n] = std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), len));
        else
            obj_attr_u32(o, i, &v.ints[n]);
    }
    free(o);
    return v;
}

// Tests compare this list with a whole expected vector, so an unexpected file fails them just as a
// missing one does.
std::vector<std::string> ide_files() { return dir_names(IDE_DIR); }

// Owns the simulator process for one test. The destructor stops it on early returns too, and as a
// local of the test body it goes before the fixture's TearDown runs.
struct Machine {
    Proc sim;
    std::string file = "/tmp/machine.json";

    // Returns nothing because the ASSERT macros leave only this function when they fail. A caller
    // must check HasFatalFailure afterwards or it would run on without a machine.
    void start(const json& m)
    {
        write_file(file, m.dump(2));
        std::error_code ec;
        // An old tree could still hold the ready marker, and the wait below would then succeed
        // before the new simulator had built anything. The error code keeps a failed removal from
        // throwing.
        fs::remove_all(HW, ec);
        sim = vxa::test::start({program("sim/vxa-hwsim"), "--machine", file, "--root", HW});
        // The wait also ends when the simulator dies, so a start-up failure shows at once instead
        // of after 20 seconds. The next line tells the two outcomes apart.
        ASSERT_TRUE(wait_for([&] { return fs::exists(HW + "/.hwsim/ready") || !sim.running(); }, 20s)) << sim.err();
        ASSERT_TRUE(sim.running()) << sim.err();
    }
    // Runs the simulator program again as a control client for the tree at HW and returns what run
    // gives, which the tests expect to be 0. The client's own output is dropped.
    int ctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{program("sim/vxa-hwsim"), "ctl", HW};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        return run(argv, &out);
    }
    std::string requests() const { return read_file(HW + "/.hwsim/requests.log"); }
    ~Machine()
    {
        if (sim.pid > 0)
            stop(sim);
    }
};

Proc start_agent(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{program(AGENT)};
    argv.insert(argv.end(), args.begin(), args.end());
    return vxa::test::start(argv, {"VXA_HW_ROOT=" + HW});
}

class IdeAgent : public ::testing::Test {
protected:
    // The tests write to fixed places such as /tmp/hwroot and /var/mail/root, so the sandbox is
    // required before any of them starts. IdeRoad inherits this check.
    static void SetUpTestSuite() { require_sandbox(); }
    void TearDown() override
    {
        std::error_code ec;
        // Trap objects outlive the agent, so the directory can remain after a test. Removing it
        // lets the next test begin without it, as the checks that IDE_DIR does not exist need.
        fs::remove_all(IDE_DIR, ec);
    }
};

// Bad command lines: the message, the exit path's status 0, and nothing made in the registry.
TEST_F(IdeAgent, BadOptions)
{
    // No machine is started for these cases: each must end in option parsing. A -p with no value
    // is reported as an unknown option, while -p with a bad value gets its own message.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "vxaided: insufficient arguments\n"},
        {{"-x"}, "vxaided: Unknown command line option: x\nUSAGE vxaided: \n"},
        {{"-p"}, "vxaided: Unknown command line option: p\nUSAGE vxaided: \n"},
        {{"-p", "-5"}, "vxaided: Bad poll time argument\n"},
        {{"-s", "maybe"}, "vxaided: Bad set argument: maybe\n"},
        {{"-t", "NOTOK"}, "vxaided: Bad trap argument: NOTOK\n"},
        {{"-h"}, "USAGE vxaided: \n  -p arg : Poll frequency (in seconds)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Proc a = start_agent(c.args);
        ASSERT_TRUE(wait_exit(a, 20s));
        EXPECT_EQ(a.exit_code(), 0);
        // Only the start of the output is compared, because the usage text may go on after the
        // part quoted in the table.
        EXPECT_EQ(a.err().rfind(c.message, 0), 0u) << a.err();
        EXPECT_FALSE(fs::exists(IDE_DIR));
    }
}

// No IDE or RAID controller on the bus and an ordinary disk at the RAID node: the disk gets
// the standard INQUIRY and nothing else, the agent says why, and only ide/mib is published.
TEST_F(IdeAgent, NoControllerAndAnOrdinaryDiskAtTheRaidNode)
{
    json m = machine_file();
    // Keeps just the first PCI entry of the machine file. The device list is cut to one node
    // below, the RAID node with its raid flag off and an ordinary disk's inquiry data.
    m["pci"] = json::array({m["pci"][0]});
    json disk = m["devices"][0];
    disk["raid"] = false;
    disk["inquiry"] = {{"vendor", "NVX"}, {"product", "SCSI DISK 36G"}, {"revision", "0.1"}};
    m["devices"] = json::array({disk});
    Machine hw;
    hw.start(m);
    if (HasFatalFailure())
        return;
    Proc a = start_agent({"-p", "1"});
    ASSERT_TRUE(wait_for([&] { return contains(a.err(), "is not the IDE RAID controller"); }, 20s)) << a.err();
    // The whole of stderr is compared, so any further message from the agent fails the test, not
    // just a missing one.
    EXPECT_EQ(a.err(), "vxaided: /dev/sda is not the IDE RAID controller; no vendor request sent\n");
    std::string log = hw.requests();
    EXPECT_EQ(count_of(log, "/dev/sda request"), 1) << log;
    EXPECT_TRUE(contains(log, "/dev/sda request 0x00000001 result 0 inquiry")) << log;
    EXPECT_FALSE(contains(log, "vendor")) << log;
    EXPECT_EQ(ide_files(), std::vector<std::string>{"mib"});
    object_view mib = read_object("ide/mib");
    EXPECT_EQ(mib.ints["nvxIdeMibRevMajor"], 1u);
    EXPECT_EQ(mib.ints["nvxIdeMibRevMinor"], 5u);
    EXPECT_EQ(mib.ints["nvxIdeMibCondition"], 2u);
    EXPECT_EQ(stop(a), 0);
    EXPECT_FALSE(fs::exists(IDE_DIR));
}

// Without the RAID driver (no /dev/sda) ATAPI devices keep their controller numbers: a CD-ROM on
// hdc is ide/cd.1.3; the RAID controller's PCI entry still names controller 1, without firmware.
TEST_F(IdeAgent, WithoutTheRaidDriver)
{
    json m = machine_file();
    // Both devices are copied out before the list is replaced. Index 1 is the CD-ROM and index 3
    // the ATA disk, so reordering the machine file breaks this test and the one that clones index
    // 3.
    json cd = m["devices"][1], disk = m["devices"][3];
    cd["node"] = "/dev/hdc";
    disk["node"] = "/dev/hda";
    m["devices"] = json::array({cd, disk});
    Machine hw;
    hw.start(m);
    if (HasFatalFailure())
        return;
    Proc a = start_agent({"-p", "1"});
    // The directory is listed right after this wait, so id.1 serves as the sign that discovery has
    // written the other objects.
    ASSERT_TRUE(wait_for([&] { return fs::exists(object_path("ide/id.1")); }, 20s)) << a.err();
    EXPECT_EQ(ide_files(), (std::vector<std::string>{"cd.1.3", "cntrl.1", "disk.1.1", "id.1", "mib"}));
    object_view c1 = read_object("ide/cntrl.1");
    EXPECT_EQ(c1.texts["nvxIdeControllerModel"], "Integrated Ultra ATA/100 IDE Controller");
    EXPECT_EQ(c1.texts["nvxIdeControllerFwRev"], "");
    object_view id = read_object("ide/id.1");
    // The node's place decides the number: hdc is the third, which gives 3 both here and at the
    // end of cd.1.3.
    EXPECT_EQ(id.ints["nvxIdeIdentIndex"], 3u);
    object_view d = read_object("ide/disk.1.1");
    EXPECT_EQ(d.texts["nvxIdeAtaDiskSerialNumber"].rfind("ATA0000120", 0), 0u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskChannel"], 2u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskNumber"], 2u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskLogicalDriveMember"], 3u);
    EXPECT_FALSE(contains(hw.requests(), "/dev/sda"));
    EXPECT_EQ(stop(a), 0);
    EXPECT_FALSE(fs::exists(IDE_DIR));
}

// The whole road: objects, SNMP answers, traps of a failing member, clean-up.
class IdeRoad : public IdeAgent {
protected:
    Service snmpd, trapd;
    Proc master, peer;

    // The order matters: snmpd opens the AgentX socket that the master is given, and the peer
    // comes last because its wait counts registrations in the master's output. Like
    // Machine::start, it needs a HasFatalFailure check after it.
    void start_services()
    {
        // Mail left from an earlier run could satisfy the later search for the trap messages.
        unlink("/var/mail/root");
        snmpd = start_snmpd("master agentx\nagentXSocket " + AGENTX +
                            "\nagentXTimeout 30\nagentXRetries 0\n"
                            "rocommunity public 127.0.0.1\ntrapsink 127.0.0.1 public\n");
        ASSERT_TRUE(snmpd.ok());
        trapd = start_snmptrapd();
        ASSERT_TRUE(trapd.ok());
        master = vxa::test::start({program("masteragent/vxa-master"), "-x", AGENTX});
        ASSERT_TRUE(wait_for([&] { return contains(master.err(), "sub-agents at") || !master.running(); }, 20s));
        // This setting has the traps mailed to root, and the test later reads them in
        // /var/mail/root.
        write_file("/opt/norvex/vxa.conf", "trapemail /bin/mailx -s 'IDE trap' root\n");
        peer = vxa::test::start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + snmpd.dir});
        ASSERT_TRUE(wait_for([&] { return count_of(master.err(), "registered by") >= 6 || !peer.running(); }, 30s))
            << master.err() << peer.err();
    }
    // Also runs when start_services stopped halfway, hence the pid checks. Processes go in the
    // reverse of their start order, and the base class clears the registry last, once the peer and
    // master have been stopped.
    void TearDown() override
    {
        if (peer.pid > 0)
            stop(peer, SIGKILL, 5s);
        if (master.pid > 0)
            stop(master);
        stop_service(trapd);
        stop_service(snmpd);
        IdeAgent::TearDown();
    }

    // The exit status of the tool is not looked at; callers judge the parsed varbinds. Pass raw to
    // have the full output for a failure message.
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
    // Accepts the trap number with or without a leading dot. The blank after it ends the number,
    // so 14004 cannot match a longer one that begins with the same digits.
    std::vector<std::string> ide_traps(int id)
    {
        std::vector<std::string> out;
        for (auto& l : trap_lines(trapd))
            if (contains(l, "specific=" + std::to_string(id) + " ") || contains(l, "specific=." + std::to_string(id) + " "))
                out.push_back(l);
        return out;
    }
};

TEST_F(IdeRoad, ObjectsSnmpTrapsAndCleanUp)
{
    start_services();
    if (HasFatalFailure())
        return;
    json m = machine_file();
    // A second disk whose identity request fails until the machine is mended.
    json flaky = m["devices"][3];
    // Appended behind the four devices of the file, it gets index 4, the one used in the control
    // path that mends it later. As /dev/hdf it is to become disk.2.2.
    flaky["node"] = "/dev/hdf";
    flaky["identify_result"] = -1;
    flaky["ident"]["serial"] = "ATA0000121";
    m["devices"].push_back(flaky);
    Machine hw;
    hw.start(m);
    if (HasFatalFailure())
        return;
    // -d and -i are accepted and change nothing here.
    Proc a = start_agent({"-d", "-i", "-p", "1"});
    ASSERT_TRUE(wait_for([&] { return fs::exists(object_path("ide/id.2")); }, 30s)) << a.err();
    ASSERT_TRUE(wait_for([&] { return contains(peer.err(), "vxaided"); }, 30s)) << peer.err();
    ASSERT_TRUE(wait_for([&] { return queue_reply_taken(peer.pid, a.pid); }, 30s));

    // The failing drive (the last one discovery looks at): its message, its object unwritten,
    // monitoring going on.
    ASSERT_TRUE(wait_for([&] { return contains(a.err(), "HDIO_GET_IDENTITY failed: status = -1\n"); }, 30s))
        << a.err();
    EXPECT_FALSE(fs::exists(object_path("ide/disk.2.2")));
    EXPECT_TRUE(a.running());

    std::vector<std::string> want_files = {"cd.2.1",   "cd.2.2",   "cntrl.1", "cntrl.2",    "disk.1.1",   "disk.1.2",
                                           "disk.1.3", "disk.1.4", "disk.2.1", "id.1",      "id.2",       "logdrv.1.1",
                                           "logdrv.1.2", "mib"};
    EXPECT_EQ(ide_files(), want_files);

    object_view c1 = read_object("ide/cntrl.1"), c2 = read_object("ide/cntrl.2");
    EXPECT_EQ(c1.texts["nvxIdeControllerModel"], "Integrated Ultra ATA/100 IDE Controller");
    EXPECT_EQ(c1.texts["nvxIdeControllerFwRev"], "2.10");
    EXPECT_EQ(c1.ints["nvxIdeControllerSlot"], 0u);
    EXPECT_EQ(c1.ints["nvxIdeControllerOverallCondition"], 2u);
    EXPECT_EQ(c2.ints["nvxIdeControllerIndex"], 2u);
    EXPECT_EQ(c2.texts["nvxIdeControllerModel"], "Norvex ATA/100 IDE Controller");
    EXPECT_EQ(c2.texts["nvxIdeControllerFwRev"], "v 02");
    EXPECT_EQ(c2.ints["nvxIdeControllerSlot"], 4u);  // from the health driver's table

    object_view d = read_object("ide/disk.1.2");
    EXPECT_EQ(d.order.size(), 14u);
    EXPECT_EQ(d.texts["nvxIdeAtaDiskModel"], "NVX ATA DISK 80G");
    EXPECT_EQ(d.texts["nvxIdeAtaDiskSerialNumber"], "RDK0000002");
    EXPECT_EQ(d.texts["nvxIdeAtaDiskFwRev"], "3.05");
    // The shift divides by 2048 and drops the remainder: 156301488 becomes 76319. The 234441648 of
    // disk.2.1 becomes 114473 in the same way.
    EXPECT_EQ(d.ints["nvxIdeAtaDiskCapacity"], 156301488u >> 11);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskStatus"], 2u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskCondition"], 2u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskSmartEnabled"], 2u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskTransferMode"], 12u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskChannel"], 2u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskNumber"], 3u);
    // In this flag and the spare flag 2 means yes and 3 means no. disk.1.2 is a member and no
    // spare (2, 3), while disk.1.4 is a spare and no member (3, 2).
    EXPECT_EQ(d.ints["nvxIdeAtaDiskLogicalDriveMember"], 2u);
    EXPECT_EQ(d.ints["nvxIdeAtaDiskIsSpare"], 3u);
    object_view spare = read_object("ide/disk.1.4");
    EXPECT_EQ(spare.ints["nvxIdeAtaDiskIsSpare"], 2u);
    EXPECT_EQ(spare.ints["nvxIdeAtaDiskLogicalDriveMember"], 3u);
    object_view ata = read_object("ide/disk.2.1");
    EXPECT_EQ(ata.texts["nvxIdeAtaDiskModel"].rfind("NVX ATA DISK 120G ", 0), 0u);  // not trimmed
    EXPECT_EQ(ata.texts["nvxIdeAtaDiskSerialNumber"].rfind("ATA0000120", 0), 0u);
    EXPECT_EQ(ata.ints["nvxIdeAtaDiskCapacity"], 234441648u >> 11);
    EXPECT_EQ(ata.ints["nvxIdeAtaDiskTransferMode"], 15u);
    EXPECT_EQ(ata.ints["nvxIdeAtaDiskSmartEnabled"], 3u);
    EXPECT_EQ(ata.ints["nvxIdeAtaDiskChannel"], 2u);
    EXPECT_EQ(ata.ints["nvxIdeAtaDiskIsSpare"], 3u);

    object_view ld1 = read_object("ide/logdrv.1.1"), ld2 = read_object("ide/logdrv.1.2");
    EXPECT_EQ(ld1.ints["nvxIdeLogicalDriveRaidLevel"], 2u);
    EXPECT_EQ(ld1.ints["nvxIdeLogicalDriveCapacity"], 156301488u >> 11);
    EXPECT_EQ(ld1.ints["nvxIdeLogicalDriveStatus"], 2u);
    EXPECT_EQ(ld1.ints["nvxIdeLogicalDriveCondition"], 2u);
    // One byte for each disk number, so drive 1 holds disks 1 and 2 and drive 2 holds disk 3. No
    // number is zero, so reading the list as text does not cut it short.
    EXPECT_EQ(ld1.texts["nvxIdeLogicalDriveDiskIds"], "\x01\x02");
    EXPECT_EQ(ld1.ints["nvxIdeLogicalDriveStripeSize"], 32u);
    EXPECT_EQ(ld1.texts["nvxIdeLogicalDriveSpareIds"], "");
    // The value while no disk is rebuilding. SNMP shows it below as 4294967295, and it turns into
    // the disk's number, 2, once the rebuild starts.
    EXPECT_EQ(ld1.ints["nvxIdeLogicalDriveRebuildingDisk"], 0xFFFFFFFFu);
    EXPECT_EQ(ld2.ints["nvxIdeLogicalDriveIndex"], 2u);
    EXPECT_EQ(ld2.texts["nvxIdeLogicalDriveDiskIds"], "\x03");

    object_view cd = read_object("ide/cd.2.1"), tape = read_object("ide/cd.2.2");
    EXPECT_EQ(cd.texts["nvxIdeAtapiDeviceModel"], "NVX CD-ROM 48X  ");
    EXPECT_EQ(cd.texts["nvxIdeAtapiDeviceFwRev"], "1.12    ");
    EXPECT_EQ(cd.ints["nvxIdeAtapiDeviceType"], 7u);
    EXPECT_EQ(cd.ints["nvxIdeAtapiDeviceChannel"], 2u);
    EXPECT_EQ(tape.ints["nvxIdeAtapiDeviceType"], 3u);
    EXPECT_EQ(tape.ints["nvxIdeAtapiDeviceNumber"], 3u);
    object_view id1 = read_object("ide/id.1"), id2 = read_object("ide/id.2");
    EXPECT_EQ(id1.ints["nvxIdeIdentIndex"], 1u);
    EXPECT_EQ(id1.texts["nvxIdeIdentModel"], "NVX CD-ROM 48X  ");
    EXPECT_EQ(id1.ints["nvxIdeIdentType"], 7u);
    EXPECT_EQ(id2.ints["nvxIdeIdentIndex"], 2u);
    EXPECT_EQ(id2.ints["nvxIdeIdentType"], 3u);

    // SNMP: every column of the IDE group answers; an identity variable answers a GET.
    std::string raw;
    auto walk = snmp("snmpwalk", {ROOT + ".14"}, &raw);
    struct Table {
        std::string entry;
        int columns;
    } tables[] = {{".14.2.2.1.1.", 11}, {".14.2.3.1.1.", 5}, {".14.2.4.1.1.", 14}, {".14.2.5.1.1.", 8}, {".14.2.6.1.1.", 10}};
    for (const Table& t : tables)
        for (int c = 1; c <= t.columns; ++c) {
            // The closing dot keeps column 1 from being satisfied by columns 10 and 11. One row in
            // the column is enough.
            std::string col = ROOT + t.entry + std::to_string(c) + ".";
            bool found = std::any_of(walk.begin(), walk.end(), [&](const varbind& v) { return v.oid.rfind(col, 0) == 0; });
            EXPECT_TRUE(found) << col << " missing from the walk\n" << raw;
        }
    std::map<std::string, std::string> values;
    for (auto& v : walk)
        values[v.oid] = v.value;
    EXPECT_EQ(values[ROOT + ".14.1.2.0"], "Counter32:5");
    EXPECT_EQ(values[ROOT + ".14.2.6.1.1.10.1.1"], "Counter32:4294967295");
    // Column 6, row 1.2 is the status of disk 2 on controller 1. The 14004 trap later carries this
    // same OID with the value 4.
    EXPECT_EQ(values[ROOT + ".14.2.4.1.1.6.1.2"], "Counter32:2");
    auto got = snmp("snmpget", {ROOT + ".14.2.2.1.1.7.2", ROOT + ".14.2.2.1.1.1.1"}, &raw);
    ASSERT_EQ(got.size(), 2u) << raw;
    EXPECT_EQ(got[0].value, "Counter32:3") << raw;
    EXPECT_EQ(got[1].value, "Counter32:1") << raw;

    // The failing drive mended: a later poll writes its object.
    ASSERT_EQ(hw.ctl({"set", "/devices/4/identify_result", "null"}), 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(object_path("ide/disk.2.2")); }, 20s)) << a.err();

    // A member fails and its logical drive degrades: 14004 and 14005, at snmptrapd and by mail.
    ASSERT_EQ(hw.ctl({"set", "/devices/0/logical_drives/0/members/1/state", "2"}), 0);
    ASSERT_EQ(hw.ctl({"set", "/devices/0/logical_drives/0/state", "2"}), 0);
    // The two changes are separate commands, so a poll may fall between them. The wait therefore
    // asks for both trap numbers and assumes no order.
    ASSERT_TRUE(wait_for([&] { return !ide_traps(14004).empty() && !ide_traps(14005).empty(); }, 30s))
        << trapd.log_text() << peer.err() << a.err();
    std::string disk_trap = ide_traps(14004)[0];
    EXPECT_TRUE(contains(disk_trap, ROOT + ".14.2.4.1.1.6.1.2 = INTEGER: 4")) << disk_trap;
    EXPECT_TRUE(contains(disk_trap, "RDK0000002")) << disk_trap;
    std::string ld_trap = ide_traps(14005)[0];
    EXPECT_TRUE(contains(ld_trap, "AMI Controller")) << ld_trap;
    // Mail is waited for separately, since a trap at snmptrapd does not mean that its message is
    // already in the mailbox.
    ASSERT_TRUE(wait_for([&] {
        std::string mbox = read_file("/var/mail/root");
        return contains(mbox, "Trap-ID=14004") && contains(mbox, "Trap-ID=14005");
    }, 30s)) << read_file("/var/mail/root");
    std::string mbox = read_file("/var/mail/root");
    EXPECT_TRUE(contains(mbox, "ATA Disk Status Changes"));
    EXPECT_TRUE(contains(mbox, "IDE Logical Drive Status Changes"));
    object_view failed = read_object("ide/disk.1.2");
    EXPECT_EQ(failed.ints["nvxIdeAtaDiskStatus"], 4u);
    EXPECT_EQ(failed.ints["nvxIdeAtaDiskCondition"], 4u);
    EXPECT_EQ(failed.ints["nvxIdeAtaDiskSmartEnabled"], 3u);
    object_view degraded = read_object("ide/logdrv.1.1");
    EXPECT_EQ(degraded.ints["nvxIdeLogicalDriveStatus"], 3u);
    EXPECT_EQ(degraded.ints["nvxIdeLogicalDriveCondition"], 3u);
    EXPECT_TRUE(fs::exists(object_path("ide/trap14005.0")));

    // In one poll the drive recovers and the member rebuilds: two more 14005 traps, on
    // consecutive trap objects, the second naming the rebuilding disk.
    json next = m;
    // m is still the machine as first loaded, with the failing identity request, because control
    // commands change the simulator and not this copy. Without the erase, the load would bring
    // that failure back.
    next["devices"][4].erase("identify_result");
    next["devices"][0]["logical_drives"][0]["state"] = 0;
    next["devices"][0]["logical_drives"][0]["members"][1]["state"] = 14;
    write_file("/tmp/next.json", next.dump());
    // Loading one file applies both state changes together. Two set commands could be split by a
    // poll, and the traps would then not come from a single one.
    ASSERT_EQ(hw.ctl({"load", "/tmp/next.json"}), 0);
    // The totals include the earlier traps: one 14005 from the degraded drive plus two now, and
    // one 14004 from the failed member plus one for its change to rebuilding.
    ASSERT_TRUE(wait_for([&] { return ide_traps(14005).size() >= 3 && ide_traps(14004).size() >= 2; }, 30s))
        << trapd.log_text();
    object_view t1 = read_object("ide/trap14005.1"), t2 = read_object("ide/trap14005.2");
    ASSERT_TRUE(t1.found && t2.found) << "trap objects";
    EXPECT_EQ(t1.ints["nvxIdeLogicalDriveStatus"], 2u);
    EXPECT_EQ(t2.ints["nvxIdeLogicalDriveStatus"], 4u);
    EXPECT_EQ(t2.texts["nvxIdeControllerModel"], "AMI Controller");
    object_view rebuilding = read_object("ide/logdrv.1.1");
    // The rebuilding member is named by its disk number, 2 for disk.1.2, not by its index 1 in the
    // machine file. The condition stays at 3 until the rebuild is over.
    EXPECT_EQ(rebuilding.ints["nvxIdeLogicalDriveRebuildingDisk"], 2u);
    EXPECT_EQ(rebuilding.ints["nvxIdeLogicalDriveCondition"], 3u);

    // SIGTERM: every object goes; the trap objects stay, and with them the directory.
    EXPECT_EQ(stop(a), 0);
    EXPECT_EQ(ide_files(), (std::vector<std::string>{"trap14005.0", "trap14005.1", "trap14005.2"}));
}

}  // namespace
