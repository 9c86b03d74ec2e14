// The storage MIB as an SNMP manager sees it: snmpd (AgentX master), vxa-master, the peer
// manager and the fixture registry, reached only with snmpwalk, snmpget and snmpset.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/nipc.h"
#include "common/obj.h"
#include "common/owners.h"
#include "common/registry.h"
#include "foreign_socket.h"
#include "harness.h"
#include "peer/mibdefs.h"
#include "protocol/datagram.h"
#include "services.h"
#include "tests/fixtures/registry/fixture.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;
namespace fx = vxa::fixture;

// The leading dot matches the absolute form in which the parsed OIDs come back, so an expected OID
// built on ROOT can be compared as plain text.
const std::string ROOT = std::string(".") + ENTERPRISE_ROOT;
// snmpd's configuration and vxa-master's -x option must both name this socket, or the two never
// meet.
const std::string AGENTX = "unix:/tmp/vxa-mib-test.agentx";
// Owner mailbox of the fixture files: nobody reads it, so any SET mail to it stays visible.
constexpr int32_t FIXTURE_OWNER = 424242;
// Ascending, because the last tests expect the groups to be unregistered in this order. The
// minor[] array in the first test runs parallel to it, and the literal 6 in the waits for
// registrations is its length, so a new group has to be added in all of these places.
const std::vector<int> GROUPS = {3, 5, 7, 8, 14, 16};

const std::string SNMPD_CONF = agentx_master_conf(AGENTX) + RWCOMMUNITY_LINE;

// Runs one tool over all the OIDs in a single call and parses what it printed. A non-zero exit is
// not treated as a failure here: callers that care pass rc, and raw gives the unparsed output for
// failure messages.
std::vector<varbind> snmp(const char* tool, std::vector<std::string> oids, int* rc = nullptr,
                          std::string* raw = nullptr) {
    std::vector<std::string> argv = snmp_tool(tool, "public");
    argv.insert(argv.end(), oids.begin(), oids.end());
    std::string out;
    int r = run(argv, &out, 120s);
    if (rc) *rc = r;
    if (raw) *raw = out;
    return parse_varbinds(out);
}

// Builds a byte string in the spelling that parsed values have, without blanks: the bytes 0A FF
// become Hex-STRING:0AFF. Zero bytes give a pair of quotes instead, because an empty string is
// printed without the Hex-STRING tag.
std::string hex(const uint8_t* p, size_t n) {
    std::string s = "Hex-STRING:";
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return n ? s : "\"\"";
}

// Turns a file's index into the tail of an OID: {0, 1} gives .0.1, and an empty index gives .0,
// the instance number of a scalar.
std::string suffix(std::span<const int32_t> idx) {
    if (idx.empty()) return ".0";
    std::string s;
    for (int32_t v : idx) s += "." + std::to_string(v);
    return s;
}

// What the fixture registry must answer: every paired attribute of every instance file, typed
// by the attribute's type in the file.
std::map<std::vector<uint32_t>, varbind> fixture_expectation() {
    // Keyed by the numeric components, so that iterating the map gives the order of an SNMP walk.
    // Keyed by text, column 10 would come before column 2.
    std::map<std::vector<uint32_t>, varbind> exp;
    for (const fx::family& f : fx::families()) {
        for (const auto& idx : fx::instances(f)) {
            for (size_t k = 0; k < f.attrs.size(); ++k) {
                const fx::attr_spec& a = f.attrs[k];
                // The result is a heap string that has to be freed here. Null means that the
                // attribute has no OID, so nothing is expected for it.
                char* dot = get_mib_oid_by_name(a.name.c_str(), nullptr);
                if (!dot) continue;
                std::string oid = std::string(".") + dot + suffix(idx);
                free(dot);
                int kk = static_cast<int>(k);
                std::string value;
                // The type in the file decides, not the MIB's syntax: a Gauge column whose
                // attribute is unsigned is expected as Counter32 too.
                switch (a.type) {
                case UNSIGNED_TYPE:
                    value = "Counter32:" + std::to_string(fx::int_value(f, kk, idx));
                    break;
                case SIGNED_TYPE:
                    // The cast makes a value with the top bit set print as negative, as the
                    // INTEGER answer does: 4294967295 becomes -1.
                    value = "INTEGER:" + std::to_string(static_cast<int32_t>(fx::int_value(f, kk, idx)));
                    break;
                case STRING_TYPE: {
                    // One byte of the attribute's size is kept for the terminating null, so with a
                    // size of 16 at most 15 characters are expected.
                    std::string t = fx::text_value(f, kk, idx).substr(0, a.size - 1);
                    value = hex(reinterpret_cast<const uint8_t*>(t.data()), t.size());
                    break;
                }
                case RAW_TYPE: {
                    auto r = fx::raw_value(f, kk, idx);
                    value = hex(r.data(), r.size());
                    break;
                }
                // This continues the loop over the attributes, so an attribute of another type
                // gets no entry at all.
                default:
                    continue;
                }
                exp[oid_components(oid)] = {oid, value};
            }
        }
    }
    return exp;
}

// "%b %d %H:%M:%S" stamps of the log lines that contain text, in seconds of the day.
std::vector<int> stamps_of(const std::string& log, const std::string& text) {
    std::vector<int> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        int h, m, s;
        // The month, a two-digit day and their blanks take seven characters, so the time starts at
        // offset 7, and the length check keeps that offset inside the line. A stamp of 01:02:03
        // gives 3723.
        if (line.find(text) != std::string::npos && line.size() > 15 &&
            sscanf(line.c_str() + 7, "%d:%d:%d", &h, &m, &s) == 3)
            out.push_back(h * 3600 + m * 60 + s);
    }
    return out;
}

// The processes are static and shared by the whole suite, and the tests build on one another in
// the order they are written. The first needs an empty registry, some SET tests need the owner
// process that an earlier test started, and the last ones stop and restart the master and the
// peer. A new test must leave the groups registered for those that follow it, and one picked out
// by a filter may not have what it needs.
class MibTest : public ::testing::Test {
protected:
    static inline Service snmpd;
    static inline Proc master;
    static inline Proc peer;
    // Started by SetReachesTheOwnerInTwoPhases, not by the suite's setup. The tests that rely on
    // it therefore check its pid first, and so does the teardown.
    static inline Proc testd;

    // The order follows the connections: vxa-master joins snmpd through the AgentX socket, and the
    // peer then registers its six groups with vxa-master.
    static void SetUpTestSuite() {
        require_sandbox();
        agentlog_init("mib_system_test");
        get_mib_defs();
        snmpd = start_snmpd(SNMPD_CONF);
        ASSERT_TRUE(snmpd.ok());
        start_master();
        peer = start({program("peer/vxastorpeerd")});
        ASSERT_TRUE(wait_for([] { return count_of(master.err(), "registered by") >= 6 || !peer.running(); }, 30s))
            << master.err() << peer.err();
    }

    // Takes the chain down from its far end. The peer is killed outright, because an orderly stop
    // unregisters its groups a second apart and would only cost time here.
    static void TearDownTestSuite() {
        if (testd.pid > 0) stop(testd);
        stop(peer, SIGKILL, 5s);
        stop(master);
        stop_service(snmpd);
    }

    // Also used by the restart test. The wait ends early when the process dies, so the second
    // assertion is what tells a master that is ready from one that has exited.
    static void start_master() {
        master = start({program("masteragent/vxa-master"), "-x", AGENTX});
        ASSERT_TRUE(wait_for([] { return contains(master.err(), "sub-agents at") || !master.running(); }, 20s));
        ASSERT_TRUE(master.running()) << master.err();
    }
};

// Has to run before any test writes the fixture files. Each group then answers just three scalars,
// 18 variables in all: 1, the group's own number from minor[], and 1 again. GROUPS[4] is 14 and
// minor[4] is 4, so .14.1.2.0 is expected to be INTEGER:4.
TEST_F(MibTest, EmptyRegistryWalksTheFallbackValues) {
    const int minor[] = {17, 18, 1, 11, 4, 7};
    std::vector<varbind> want;
    for (size_t g = 0; g < GROUPS.size(); ++g) {
        std::string base = ROOT + "." + std::to_string(GROUPS[g]) + ".1.";
        want.push_back({base + "1.0", "INTEGER:1"});
        want.push_back({base + "2.0", "INTEGER:" + std::to_string(minor[g])});
        want.push_back({base + "3.0", "INTEGER:1"});
    }
    std::string raw;
    auto got = snmp("snmpwalk", {ENTERPRISE_ROOT}, nullptr, &raw);
    ASSERT_EQ(got.size(), want.size()) << raw;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].oid, want[i].oid);
        EXPECT_EQ(got[i].value, want[i].value) << got[i].oid;
    }
}

TEST_F(MibTest, WalkListsEveryPairedColumnAndInstanceInOrder) {
    ASSERT_GT(fx::write_all(REGISTRY_ROOT, FIXTURE_OWNER), 0);
    auto exp = fixture_expectation();
    // Names without an OID are skipped silently when the expectation is built. This floor keeps
    // the comparison from passing on a map that has shrunk for that reason.
    ASSERT_GT(exp.size(), 602u);
    std::string raw;
    auto got = snmp("snmpwalk", {ENTERPRISE_ROOT}, nullptr, &raw);
    ASSERT_FALSE(got.empty()) << raw;
    // Strictly ascending also rules out a variable that is answered twice, which the count of
    // matches further down relies on.
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LT(oid_components(got[i - 1].oid), oid_components(got[i].oid))
            << got[i].oid << " after " << got[i - 1].oid;
    size_t matched = 0;
    for (const auto& vb : got) {
        auto it = exp.find(oid_components(vb.oid));
        // Fallback values are not in the map. GET still answers them for .7.1.2.0 and .8.1.3.0,
        // but in a walk of a filled registry they would be reported here.
        if (it == exp.end()) {
            ADD_FAILURE() << "walk answers " << vb.oid << " = " << vb.value << ", which the registry does not hold";
            continue;
        }
        EXPECT_EQ(vb.value, it->second.value) << vb.oid;
        ++matched;
    }
    EXPECT_EQ(matched, exp.size()) << "instances missing from the walk";
    EXPECT_EQ(got.front().oid, ROOT + ".3.1.1.0");
    EXPECT_EQ(got.back().oid, exp.rbegin()->second.oid);
}

// One attribute of one file with a type byte no SNMP type answers: the walk of its group passes
// over that one variable and goes on to the end, and a GET of it fails at once.
TEST_F(MibTest, AttributeOfUnknownTypeLeavesTheRestOfTheWalk) {
    ASSERT_GT(fx::write_all(REGISTRY_ROOT, FIXTURE_OWNER), 0);
    auto exp = fixture_expectation();
    const std::string file = std::string(REGISTRY_ROOT) + "/arx/ctlr.0";
    std::string bad;
    {
        malloc_ptr<reg_obj> o(read_obj(file.c_str()));
        ASSERT_TRUE(o);
        const int k = 4;
        ASSERT_LT(k, o->attr_count);
        obj_attrs(o.get())[k].type = 9;
        // The name is taken by its stored length instead of being read up to a null byte.
        std::string name(obj_attrs(o.get())[k].name, obj_attr_name_len(&obj_attrs(o.get())[k]));
        char* dot = get_mib_oid_by_name(name.c_str(), nullptr);
        ASSERT_NE(dot, nullptr) << name;
        bad = std::string(".") + dot + ".0";
        free(dot);
        // Writes the changed object back over its file. The expectation was computed before from
        // the fixture's own definitions, so the change does not reach it.
        ASSERT_EQ(log_data(o.get()), 0);
    }
    // Exactly one entry must go. Zero would mean that the chosen attribute was never published,
    // and the test would prove nothing.
    ASSERT_EQ(exp.erase(oid_components(bad)), 1u) << bad;
    // The dot after the 3 matters: without it, groups such as 30 would pass for group 3.
    std::erase_if(exp, [](const auto& e) { return e.second.oid.rfind(ROOT + ".3.", 0) != 0; });
    ASSERT_GT(exp.size(), 500u);

    int rc = -1;
    std::string raw;
    auto got = snmp("snmpwalk", {ROOT + ".3"}, &rc, &raw);
    EXPECT_EQ(rc, 0) << raw;
    // Comparing two lists of text checks OIDs, values, order and count in one step, since the map
    // already iterates in walk order.
    std::vector<std::string> want, seen;
    for (const auto& e : exp) want.push_back(e.second.oid + " = " + e.second.value);
    for (const auto& vb : got) seen.push_back(vb.oid + " = " + vb.value);
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(contains(peer.err(), "arx/ctlr.0: ")) << peer.err();

    auto one = snmp("snmpget", {bad}, &rc, &raw);
    ASSERT_EQ(one.size(), 1u) << raw;
    // Parsed values have their blanks removed, which is why the tool's message is written here as
    // one word.
    EXPECT_EQ(one[0].value, "NoSuchInstancecurrentlyexistsatthisOID") << raw;
}

TEST_F(MibTest, GetAnswersTypedValuesAndFallbacks) {
    // Writing the files again also undoes the type byte that the test before this one changed.
    ASSERT_GT(fx::write_all(REGISTRY_ROOT, FIXTURE_OWNER), 0);
    auto exp = fixture_expectation();
    // An empty expected value means that it is looked up in the fixture's expectation instead of
    // being spelled out here.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {ROOT + ".3.1.1.0", "INTEGER:1"},  // scalar from arx/misc
        {ROOT + ".3.1.2.0", "INTEGER:20"},
        {ROOT + ".3.1.2.7", "INTEGER:20"},         // a scalar's last component is not looked at
        {ROOT + ".3.2.3.1.1.4.0.1", "INTEGER:2"},  // nvxDaLogDrvStatus of arx/log.0.1
        {ROOT + ".3.2.3.1.1.6.1.0", ""},           // Counter column
        {ROOT + ".3.2.3.1.1.12.0.1", ""},          // Gauge column, unsigned in the file
        {ROOT + ".3.2.3.1.1.10.1.0", ""},          // raw bytes
        {ROOT + ".3.2.2.1.1.3.1", ""},             // DisplayString
        {ROOT + ".3.2.2.1.1.20.1", ""},            // "INTEGER" published as text
        {ROOT + ".7.1.2.0", "INTEGER:1"},          // group 7 has no files: fallback
        {ROOT + ".8.1.3.0", "INTEGER:1"},          // no pairing row: fallback
        {ROOT + ".3.2.3.1.1.4.9.9", "NoSuchInstancecurrentlyexistsatthisOID"},
        {ROOT + ".3.2.3.1.1.4.0", "NoSuchInstancecurrentlyexistsatthisOID"},  // one index short
    };
    // All OIDs go out in one request and are answered in the order asked, so answer i belongs to
    // case i. An instance that does not exist gets its own marker and leaves the other answers
    // intact.
    std::vector<std::string> oids;
    for (const auto& c : cases) oids.push_back(c.first);
    std::string raw;
    auto got = snmp("snmpget", oids, nullptr, &raw);
    ASSERT_EQ(got.size(), cases.size()) << raw;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].oid, cases[i].first);
        std::string want = cases[i].second;
        if (want.empty()) {
            auto it = exp.find(oid_components(cases[i].first));
            ASSERT_NE(it, exp.end()) << cases[i].first;
            want = it->second.value;
        }
        EXPECT_EQ(got[i].value, want) << cases[i].first;
    }
    // Indexes 4 and 5 are the Counter and Gauge rows of the table above, so a case inserted before
    // them shifts these two checks.
    EXPECT_EQ(got[4].value.rfind("Counter32:", 0), 0u);
    EXPECT_EQ(got[5].value.rfind("Counter32:", 0), 0u);
}

// The options that make vxatestd publish instance idx of a fixture family with the same
// attributes in the same order, so the peer's attribute positions hold for both.
std::string testd_object(const fx::family& f, std::span<const int32_t> idx) {
    // The argument has the form file.index=name:type:access:value, with a comma between
    // attributes, for example arx/phys.8.8=nvxDaPhyDrvBlinkTime:u32:rw:0.
    std::string arg = f.file + suffix(idx) + "=";
    for (size_t k = 0; k < f.attrs.size(); ++k) {
        const fx::attr_spec& a = f.attrs[k];
        int kk = static_cast<int>(k);
        std::string type, value;
        switch (a.type) {
        case UNSIGNED_TYPE:
            type = "u32";
            value = std::to_string(fx::int_value(f, kk, idx));
            break;
        case SIGNED_TYPE:
            type = "i32";
            value = std::to_string(static_cast<int32_t>(fx::int_value(f, kk, idx)));
            break;
        case STRING_TYPE:
            type = "str";
            value = fx::text_value(f, kk, idx);
            break;
        default: {
            type = "raw";
            auto r = fx::raw_value(f, kk, idx);
            // Only the digits are passed on: Hex-STRING:0AFF becomes 0AFF. The value needs at
            // least one byte, because hex() adds the tag only then.
            value = hex(r.data(), r.size()).substr(strlen("Hex-STRING:"));
        }
        }
        arg += (k ? "," : "") + a.name + ":" + type + ":" + (a.access == ACCESS_RD ? "ro" : "rw") + ":" + value;
    }
    return arg;
}

TEST_F(MibTest, SetReachesTheOwnerInTwoPhases) {
    ASSERT_GT(fx::write_all(REGISTRY_ROOT, FIXTURE_OWNER), 0);
    const fx::family* phys = fx::find_family("arx/phys");
    ASSERT_NE(phys, nullptr);
    const std::vector<int32_t> idx = {7, 7};
    // The owner takes two seconds in each phase: snmpd's and the clients' timeouts must outlast
    // the whole relay, far beyond their defaults of one second.
    testd = start({program("tests/tools/testagent/vxatestd"), "-S", "2", "-C", "2", "-o", testd_object(*phys, idx)});
    std::string file = std::string(REGISTRY_ROOT) + "/arx/phys.7.7";
    // Both conditions are needed: the file shows that the instance is published, and the peer's
    // log line that it has connected to the owner. A SET sent before that could fail for want of
    // an owner.
    ASSERT_TRUE(wait_for(
        [&] { return access(file.c_str(), R_OK) == 0 && contains(peer.err(), "Connect agent:            vxatestd"); },
        30s))
        << testd.err() << peer.out() << peer.err();

    const std::string blink = ROOT + ".3.2.5.1.1.56.7.7";
    struct Case {
        std::string value;
        // Whether the SET gets as far as the commit. Both values must show up in the owner's
        // check, op=1, but only the accepted one may be followed by op=2.
        bool accepted;
    } cases[] = {{"7", true}, {"13", false}};
    for (const auto& c : cases) {
        std::vector<std::string> argv = snmp_tool("snmpset", "private");
        argv.insert(argv.end(), {blink, "u", c.value});
        std::string out;
        int rc = run(argv, &out, 60s);
        std::string set_line = "attr=nvxDaPhyDrvBlinkTime value=" + c.value;
        std::string check = "op=1 obj=arx/phys.7.7 " + set_line, commit = "op=2 obj=arx/phys.7.7 " + set_line;
        EXPECT_TRUE(contains(testd.err(), check)) << testd.err();
        if (c.accepted) {
            EXPECT_EQ(rc, 0) << out;
            // snmpset echoes the type it was given, u for Gauge32, while the GET below answers
            // Counter32 after the type in the file. This text is unparsed, so its blanks are still
            // there.
            EXPECT_TRUE(contains(out, blink + " = Gauge32: " + c.value)) << out;
            EXPECT_TRUE(contains(testd.err(), commit)) << testd.err();
            // The new value is polled for, so that the test does not depend on how soon a GET sees
            // it after snmpset returns.
            EXPECT_TRUE(wait_for([&] { return snmp("snmpget", {blink})[0].value == "Counter32:" + c.value; }, 10s));
        } else {
            EXPECT_NE(rc, 0) << out;
            EXPECT_FALSE(contains(testd.err(), commit)) << testd.err();
        }
    }
}

TEST_F(MibTest, ReadOnlySetIsRefusedWithoutMail) {
    ASSERT_GT(fx::write_all(REGISTRY_ROOT, FIXTURE_OWNER), 0);
    // Flags of 0 open the existing queue without creating one. A queue made here would be empty,
    // and the test would pass without having watched anything.
    int q = msgget(ftok(NIPC_KEY_PATH, NIPC_KEY_ID), 0);
    ASSERT_GE(q, 0);
    // nvxDaLogDrvAutoRel is read-write in the MIB but read-only in the file; nvxDaLogDrvStatus
    // read-only in both.
    for (const char* col : {".3.2.3.1.1.5.0.1", ".3.2.3.1.1.4.0.1"}) {
        std::vector<std::string> argv = snmp_tool("snmpset", "private");
        argv.insert(argv.end(), {ROOT + col, "i", "3"});
        // Runs in the background so that the owner's mailbox can be polled while the SET is being
        // handled.
        Proc set = start(argv);
        bool mailed = false;
        wait_for(
            [&] {
                struct {
                    long mtype;
                    char text[8192];
                } m;
                // The size counts the text without mtype. IPC_NOWAIT returns at once when there is
                // no mail for this owner, and MSG_NOERROR cuts a message that is too long instead
                // of failing, so mail of any length is noticed.
                if (msgrcv(q, &m, sizeof m.text, FIXTURE_OWNER, IPC_NOWAIT | MSG_NOERROR) >= 0) mailed = true;
                return mailed || !set.running();
            },
            60s);
        EXPECT_FALSE(mailed) << col;
        wait_exit(set, 60s);
        EXPECT_NE(set.exit_code(), 0) << set.out() << set.err();
        // A timeout would also give a non-zero exit. This text shows that the agent answered with
        // an error.
        EXPECT_TRUE(contains(set.out() + set.err(), "Error in packet")) << set.out() << set.err();
    }
}

TEST_F(MibTest, SetStopsAtItsFirstRefusedVarbind) {
    // The sub-agent commits each SET as it comes; after a refusal the rest must not be sent.
    ASSERT_GT(testd.pid, 0);
    std::vector<std::string> argv = snmp_tool("snmpset", "private");
    // The read-only column comes first and the writable one second. testd's log covers the earlier
    // tests too, so the 5 must be a value that none of them has sent.
    argv.insert(argv.end(), {ROOT + ".3.2.3.1.1.5.0.1", "i", "3", ROOT + ".3.2.5.1.1.56.7.7", "u", "5"});
    std::string out;
    EXPECT_NE(run(argv, &out, 60s), 0) << out;
    EXPECT_TRUE(contains(out, "Error in packet")) << out;
    EXPECT_FALSE(contains(testd.err(), "value=5")) << testd.err();
}

// The owner's directory turned read-only under it, as a full registry leaves it: the value
// cannot be stored, so snmpset is told the SET failed and GET keeps the stored value.
TEST_F(MibTest, SetThatCannotBeStoredIsRefused) {
    ASSERT_GT(testd.pid, 0);
    const std::string blink = ROOT + ".3.2.5.1.1.56.7.7";
    const std::string before = snmp("snmpget", {blink})[0].value;
    ASSERT_EQ(before.rfind("Counter32:", 0), 0u) << before;
    const std::string dir = std::string(REGISTRY_ROOT) + "/arx";
    // File modes do not stop root from writing, but a read-only mount does. Binding the directory
    // onto itself gives it a mount of its own, so the rest of the file system stays writable. The
    // read-only flag needs the second call, since Linux ignores it on the first bind.
    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    // Unmounts on every way out, a failed assertion included, or later writes to the directory
    // would fail. MNT_DETACH works even while a process still has a file open there.
    struct unmount_at_end {
        std::string dir;
        ~unmount_at_end() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << strerror(errno);

    std::vector<std::string> argv = snmp_tool("snmpset", "private");
    argv.insert(argv.end(), {blink, "u", "9"});
    std::string out;
    EXPECT_NE(run(argv, &out, 60s), 0) << out;
    EXPECT_FALSE(contains(out, "Gauge32: 9")) << out;
    EXPECT_TRUE(contains(testd.err(), "log_data: open failed, file = " + dir + "/phys.7.7")) << testd.err();
    EXPECT_TRUE(contains(testd.err(), "not stored, refused")) << testd.err();
    EXPECT_EQ(snmp("snmpget", {blink})[0].value, before);
}

TEST_F(MibTest, BadDatagramsToTheMasterAreSurvived) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(SUBAGENT_DEFAULT_BASE);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const void* p, size_t n) { sendto(fd, p, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to); };
    uint8_t big[1500] = {SUBAGENT_KIND_RESPONSE};
    send(big, 1);           // short
    send(big, sizeof big);  // oversized, an answer nobody waits for
    subagent_msg m{};
    m.kind = SUBAGENT_KIND_REQUEST;
    m.oid_count = 9999;
    send(&m, sizeof m);  // a request sent the wrong way
    m.kind = 0x55;
    send(&m, sizeof m);  // unknown kind
    subagent_reg_msg r{};
    r.kind = SUBAGENT_KIND_REGISTER;
    r.port = 25378;  // not the port it comes from
    r.group = 3;
    send(&r, sizeof r);
    m = subagent_msg{};
    m.kind = SUBAGENT_KIND_UNREGISTER;
    m.req_type = 3;  // not the registration's port
    send(&m, sizeof m);
    close(fd);
    // 0x55 is 85 in decimal. Seeing both messages shows that vxa-master has read at least as far
    // as the datagram of unknown kind.
    ASSERT_TRUE(wait_for([] { return contains(master.err(), "from port") && contains(master.err(), "kind 85"); }, 10s))
        << master.err();
    EXPECT_TRUE(master.running());
    // The forged registration named group 3, so a normal answer from that group shows that it
    // still belongs to the peer.
    auto got = snmp("snmpget", {ROOT + ".3.1.1.0"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, "INTEGER:1");
}

// Another user's socket at a free port above 1024 registers a group: vxa-master drops it, so
// no one but root takes requests for the storage MIB.
TEST_F(MibTest, RegistrationFromAnotherUsersSocketIsDropped) {
    const uint16_t port = SUBAGENT_DEFAULT_BASE + 50;
    subagent_reg_msg r;
    build_register_msg(&r, "intruder", port, 50, 1);
    ForeignSocket other;
    ASSERT_TRUE(other.open(65534, port, SUBAGENT_DEFAULT_BASE, &r, sizeof r));
    ASSERT_TRUE(wait_for(
        [] {
            return contains(master.err(), "registrations from 127.0.0.1:" + std::to_string(SUBAGENT_DEFAULT_BASE + 50) +
                                              " dropped: its socket is uid 65534's, not root's");
        },
        20s))
        << master.err();
    EXPECT_EQ(other.received(SUBAGENT_KIND_REQUEST), 0);
    EXPECT_FALSE(contains(master.err(), "group 50 registered")) << master.err();
    auto got = snmp("snmpget", {ROOT + ".50.1.1.0"});
    ASSERT_EQ(got.size(), 1u);
    // NoSuchObject, unlike NoSuchInstance, means that nothing is registered for this part of the
    // tree, so the group was never taken in.
    EXPECT_EQ(got[0].value, "NoSuchObjectavailableonthisagentatthisOID");
}

TEST_F(MibTest, RestartedMasterGetsTheGroupsAgain) {
    stop(master);
    // After walks, GETs and SETs, accepted, refused and failed: nothing left behind, which the
    // sanitizer builds would report here.
    EXPECT_EQ(master.exit_code(), 0) << master.err();
    EXPECT_FALSE(contains(master.err(), "LeakSanitizer")) << master.err();
    start_master();
    // The new process starts with an empty log, so the count begins at zero. The peer was not
    // restarted and has to register its groups again by itself.
    ASSERT_TRUE(wait_for([] { return count_of(master.err(), "registered by") >= 6; }, 30s)) << master.err();
    auto got = snmp("snmpget", {ROOT + ".14.1.2.0"});
    ASSERT_EQ(got.size(), 1u);
    // The empty registry gave 4 for this scalar, so 20 shows that the answer comes from the files
    // and not from a fallback.
    EXPECT_EQ(got[0].value, "INTEGER:20");
    // The library's private directory of the stopped master is gone; only the running one's is left.
    int dirs = 0;
    if (DIR* d = opendir("/tmp")) {
        while (dirent* e = readdir(d)) dirs += strncmp(e->d_name, "vxa-master.", 11) == 0;
        closedir(d);
    }
    EXPECT_EQ(dirs, 1);
}

TEST_F(MibTest, StoppedPeerUnregistersGroupsASecondApart) {
    // Remembers how much log there is, so that the order and the stamps are judged on what follows
    // the signal. The wait below counts over the whole log instead, which works because this
    // master has unregistered no group yet.
    std::string before = master.err();
    kill(peer.pid, SIGTERM);
    ASSERT_TRUE(wait_for([&] { return count_of(master.err(), "unregistered") == 6; }, 30s)) << master.err();
    std::string log = master.err().substr(before.size());
    size_t at = 0;
    // Each search starts where the last group was found, so a group that was unregistered too
    // early is reported as out of order.
    for (int g : GROUPS) {
        size_t pos = log.find("group " + std::to_string(g) + " unregistered", at);
        EXPECT_NE(pos, std::string::npos) << "group " << g << " out of order:\n" << log;
        if (pos != std::string::npos) at = pos;
    }
    auto stamps = stamps_of(log, " unregistered");
    ASSERT_EQ(stamps.size(), 6u);
    // The stamps hold whole seconds, so two groups unregistered within the same second would be
    // equal and fail.
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_LT(stamps[i - 1], stamps[i]) << log;
    auto got = snmp("snmpget", {ROOT + ".3.1.1.0"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, "NoSuchObjectavailableonthisagentatthisOID");
    wait_exit(peer, 30s);
}

// A SET in flight when the peer and then vxa-master stop: the SET is given up, and vxa-master
// lets snmpd finish it before unregistering, so it stops with nothing left behind.
TEST_F(MibTest, MasterStoppedWithASetGivenUpExitsClean) {
    if (peer.running()) stop(peer);
    peer = start({program("peer/vxastorpeerd")});
    const int before = count_of(master.err(), "registered by");
    ASSERT_TRUE(wait_for([&] { return count_of(master.err(), "registered by") >= before + 6; }, 30s)) << master.err();
    // The commit takes 20 seconds, which leaves ample time to stop the other two processes while
    // the SET is still in the owner's hands.
    Proc slow = start({program("tests/tools/testagent/vxatestd"), "-p", "1", "-C", "20", "-o",
                       "arx/phys.8.8=nvxDaPhyDrvBlinkTime:u32:rw:0"});
    ASSERT_TRUE(wait_for([&] { return count_of(peer.err(), "Connect agent:") >= 1; }, 30s)) << peer.err() << slow.err();

    std::vector<std::string> argv = snmp_tool("snmpset", "private");
    argv.insert(argv.end(), {ROOT + ".3.2.5.1.1.56.8.8", "u", "4"});
    Proc set = start(argv);
    // op=2 in the owner's log marks the start of the commit. Signals sent any earlier might catch
    // the SET before it was in flight.
    ASSERT_TRUE(wait_for([&] { return contains(slow.err(), "op=2 obj=arx/phys.8.8"); }, 30s)) << slow.err();
    kill(peer.pid, SIGTERM);
    kill(master.pid, SIGTERM);
    EXPECT_TRUE(wait_exit(master, 60s)) << master.err();
    EXPECT_EQ(master.exit_code(), 0) << master.err();
    EXPECT_FALSE(contains(master.err(), "LeakSanitizer")) << master.err();
    wait_exit(set, 60s);
    EXPECT_NE(set.exit_code(), 0) << set.out() << set.err();
    stop(slow, SIGKILL, 5s);
    stop(peer, SIGKILL, 5s);
}

}  // namespace
