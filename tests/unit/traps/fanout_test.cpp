// The trap fan-out against real snmpd (the local agent) and snmptrapd (every destination), with
// object files written into the sandbox's registry: which variables a trap carries, and which
// destinations get it when one of them fails.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mailitem.h"
#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "peer/mibdefs.h"
#include "peer/snmpclient.h"
#include "peer/traps.h"
#include "trap_message.h"
#include "services.h"
#include "vxa_config.h"

using namespace vxa::test;

namespace {

// Written without a leading dot; the tests add one where they match snmptrapd's output, which
// prints numeric OIDs with it.
const std::string ROOT = ENTERPRISE_ROOT;

// One attribute to store in an object; the size of value becomes the attribute's length.
struct Attr {
    const char* name;
    uint8_t type;
    std::vector<uint8_t> value;
};

// Low byte first: 4000000000 is 0xEE6B2800 and gives 00 28 6B EE. A negative argument wraps to its
// two's complement, so -4 gives FC FF FF FF.
std::vector<uint8_t> u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> text(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    // The ending zero is part of the stored value and counts in its length: "SN 42" takes 6 bytes.
    v.push_back(0);
    return v;
}

// Writes the object file name (directory/base.indexes) under the registry root.
void write_object(const std::string& name, const std::vector<Attr>& attrs) {
    // The object is created with its data size fixed, so the sizes are summed first; three u32
    // values need 12 bytes.
    int data = 0;
    for (const auto& a : attrs) data += static_cast<int>(a.value.size());
    std::string path = std::string(REGISTRY_ROOT) + "/" + name;
    reg_obj* o = create_obj(nullptr, next_obj_id(), path.c_str(), 1, data, static_cast<int>(attrs.size()));
    ASSERT_NE(o, nullptr);
    uint8_t* at = obj_data(o);
    for (size_t i = 0; i < attrs.size(); ++i) {
        // The values lie back to back in the data area, without padding. Each attribute is given
        // the address of its own value, so the pointer may move on only after init_attr().
        memcpy(at, attrs[i].value.data(), attrs[i].value.size());
        init_attr(static_cast<int>(i), &obj_attrs(o)[i], attrs[i].name, static_cast<int>(attrs[i].value.size()),
                  attrs[i].type, ACCESS_RD, 1, at, nullptr);
        at += attrs[i].value.size();
    }
    // Writes the object to its file, which has to happen before the object is released.
    ASSERT_EQ(log_data(o), 0);
    release_obj(o);
}


// The two daemons are started once and serve all tests of the suite, while the peer's own state is
// made anew by configure(). Traps of earlier cases therefore stay in snmptrapd's log, and a case
// finds its own by the specific id.
class Fanout : public ::testing::Test {
protected:
    static inline Service snmpd, trapd;
    // Starts far above the ids the tests use, 5001 and 6001 onwards, so a marker trap is not taken
    // for a trap under test.
    static inline int sentinel = 60000;

    static void SetUpTestSuite() {
        // Comes before anything that takes a port or changes the working directory.
        require_sandbox();
        // The override makes the agent answer the flags variable with a fixed 9, which the traps
        // must then carry. Its community is the one the peer's configurations name.
        snmpd = start_snmpd("rocommunity vxalocal 127.0.0.1\nsysName fan-host\noverride " + ROOT +
                            ".11.2.11.1.0 integer 9\n");
        trapd = start_snmptrapd("", "udp:0.0.0.0:162");
        // Trap mail names objects relative to the registry root, as in "arx/log.3.2".
        ASSERT_EQ(chdir(REGISTRY_ROOT), 0);
        // A query session can't be opened before the application name is set.
        init_snmp_appname("Rividir_Odad");
        ASSERT_EQ(get_mib_defs(), 0);
    }
    static void TearDownTestSuite() {
        stop_service(trapd);
        stop_service(snmpd);
    }

    // A fresh peer state reading snmpd_conf (the peer's view of snmpd.conf).
    void configure(const std::string& snmpd_conf) {
        // The number makes each directory new, so files of an earlier configuration, such as a
        // mail copy that commands append to, are not met again.
        dir = std::string("/tmp/fanout.") + std::to_string(++configs);
        std::filesystem::create_directories(dir);
        write_file(dir + "/snmpd.conf", snmpd_conf);
        setenv("SNMPCONFPATH", dir.c_str(), 1);
        // Both resets are needed: this one makes the peer read the new file, the next drops mail
        // commands queued by the case before, which would otherwise run again.
        snmp_client_reset();
        traps_reset();
    }

    // Handles the trap; returns its result, with the peer's log in *log.
    int trap(const std::string& name, int id, const std::vector<int32_t>& attrs, std::string* log) {
        // Must outlive the call below, because trap_item() returns a pointer into it.
        auto m = trap_message(name, id, attrs, "Trap-ID=" + std::to_string(id) + "\n\ncase");
        testing::internal::CaptureStderr();
        int rc = handle_trap_mail(trap_item(m), trap_payload_len(m));
        *log = testing::internal::GetCapturedStderr();
        return rc;
    }

    // The logged traps with this specific id, once a later trap shows that all before it are in.
    std::vector<std::string> received(int id) {
        int mark = ++sentinel;
        // Sent straight to snmptrapd, past the code under test. Generic type 6,
        // enterprise-specific, makes the mark the trap's specific code; the empty arguments leave
        // agent address and uptime to the tool.
        EXPECT_EQ(run({"/usr/bin/snmptrap", "-v1", "-c", "sentinel", "127.0.0.1:162", ROOT, "", "6",
                       std::to_string(mark), ""}),
                  0);
        // The space after the number keeps one id from matching a longer one that starts with the
        // same digits; the dot before it is optional.
        std::regex mark_re("specific=\\.?" + std::to_string(mark) + " ");
        // Waiting for the marker is what gives an empty result its meaning: a trap that was not
        // sent can be told from one not yet logged, without a fixed sleep. On a timeout the test
        // is marked failed but the lines found so far are still returned.
        EXPECT_TRUE(wait_for([&] {
            for (auto& l : trap_lines(trapd))
                if (std::regex_search(l, mark_re)) return true;
            return false;
        }, 20s));
        std::regex id_re("specific=\\.?" + std::to_string(id) + " ");
        std::vector<std::string> out;
        for (auto& l : trap_lines(trapd))
            if (std::regex_search(l, id_re)) out.push_back(l);
        return out;
    }

    std::string dir;
    static inline int configs = 0;
};

struct VarCase {
    const char* name;
    std::string object;  // "" writes nothing
    std::vector<Attr> attrs;
    // Indexes into attrs, in the order the trap mail lists them; they may repeat nothing or point
    // past the end.
    std::vector<int32_t> send;
    // Has to be complete, since the number of variables in the trap is checked against its size.
    std::vector<std::string> vars;    // each in the trap, after sysName and the flags
    std::vector<std::string> absent;  // none of these in the trap
    const char* log;                  // in the peer's log, or nullptr
};

TEST_F(Fanout, VariablesOfOneTrap) {
    const std::string log_status = "." + ROOT + ".3.2.3.1.1.4";
    // An unsigned value goes out as a signed INTEGER: 4000000000 less 4294967296 is -294967296. In
    // the same trap the table variable ends in the instance 7, while the scalar gets neither the 7
    // nor a .0. In the last case index 7 lies past an object of two attributes and is skipped, as
    // is the address, so only index 1 adds a variable.
    const VarCase cases[] = {
        {"no object: sysName and the flags only", "NOOBJNEEDED", {}, {}, {}, {" = INTEGER: 3"}, nullptr},
        {"table variable takes the name's instance",
         "arx/log.3.2",
         {{"nvxDaLogDrvCntlrIndex", SIGNED_TYPE, u32(3)}, {"nvxDaLogDrvIndex", SIGNED_TYPE, u32(2)},
          {"nvxDaLogDrvStatus", SIGNED_TYPE, u32(3)}},
         {2},
         {log_status + ".3.2 = INTEGER: 3"},
         {},
         nullptr},
        {"trap object: digits before the run's first dot are no instance",
         "fca/trap16001.7",
         {{"nvxFcaLogDrvStatus", UNSIGNED_TYPE, u32(4000000000u)}, {"nvxFcaMibCondition", SIGNED_TYPE, u32(-4)}},
         {0, 1},
         {"." + ROOT + ".16.2.3.1.1.4.7 = INTEGER: -294967296", "." + ROOT + ".16.1.3 = INTEGER: -4"},
         {".16.1.3.0 ", ".16001"},
         nullptr},
        {"no instance at all", "fca/trap8017", {{"nvxFcaLogDrvStatus", SIGNED_TYPE, u32(5)}}, {0},
         {"." + ROOT + ".16.2.3.1.1.4 = INTEGER: 5"}, {".16.2.3.1.1.4.8017"}, nullptr},
        {"raw bytes, strings and OIDs",
         "arx/log.1.1",
         {{"nvxDaLogDrvPhyDrvIDs", RAW_TYPE, {0x00, 0x7F, 0x80, 0xFF}},
          {"nvxDaLogDrvAvailSpares", OID_TYPE, text("enterprises.99.1")},
          {"nvxDaLogDrvFaultTol", OID_TYPE, text("1.3.6.1.2.1.1")},
          {"nvxDaCntlrSerialNumber", STRING_TYPE, text("SN 42")}},
         {0, 1, 2, 3},
         {"Hex-STRING: 00 7F 80 FF", "OID: .1.3.6.1.4.1.99.1", "OID: .1.3.6.1.2.1.1", "STRING: \"SN 42\""},
         {},
         nullptr},
        {"an address and an index past the object are left out, the trap goes out",
         "arx/log.2.1",
         {{"nvxDaLogDrvStatus", IPADDR_TYPE, {10, 0, 0, 1}}, {"nvxDaLogDrvCondition", SIGNED_TYPE, u32(2)}},
         {0, 7, 1},
         {"." + ROOT + ".3.2.3.1.1.11.2.1 = INTEGER: 2"},
         {"IpAddress"},
         "is not recognized"},
    };
    configure("rocommunity vxalocal\ntrapsink 127.0.0.1 cv\n");
    int id = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case, starting at 5001, since all cases share one log.
        ++id;
        // NOOBJNEEDED has no attributes and so leaves no file behind.
        if (!c.attrs.empty()) write_object(c.object, c.attrs);
        std::string log;
        EXPECT_EQ(trap(c.object, id, c.send, &log), 0) << log;
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        auto got = received(id);
        // Exactly one: a trap sent twice fails as well as a missing one. It also guards the access
        // to the first element.
        ASSERT_EQ(got.size(), 1u) << trapd.log_text();
        const std::string& t = got[0];
        // The variable is named without the .0 with which the agent is queried; the same holds for
        // the flags.
        EXPECT_NE(t.find(".1.3.6.1.2.1.1.5 = STRING: \"fan-host\""), std::string::npos) << t;
        EXPECT_NE(t.find("." + ROOT + ".11.2.11.1 = INTEGER: 9"), std::string::npos) << t;
        EXPECT_NE(t.find("community cv"), std::string::npos) << t;
        // Counts the variables by their " = ", so an extra one is noticed even if no list names
        // it: the case with four attributes must show 2 + 4 = 6.
        EXPECT_EQ(count_of(t, " = "), 2 + static_cast<int>(c.vars.size())) << t;
        for (const auto& v : c.vars) EXPECT_NE(t.find(v), std::string::npos) << t;
        for (const auto& v : c.absent) EXPECT_EQ(t.find(v), std::string::npos) << t;
    }
}

struct FailCase {
    const char* name;
    std::string sinks;
    std::string object;
    std::vector<int32_t> send;
    int want_traps;  // at 127.0.0.1
    int rc;
    const char* log;
};

TEST_F(Fanout, AFailureEndsTheTrapForThatAndEveryLaterDestination) {
    // The second attribute has no MIB definition. Sending index 0 alone leaves it out, so one
    // object serves both the good and the failing cases.
    write_object("arx/log.4.1", {{"nvxDaLogDrvStatus", SIGNED_TYPE, u32(3)}, {"nvxTestNoSuchVariable", SIGNED_TYPE, u32(1)}});
    // Destinations are served in the order of their lines, and what was sent before a failure
    // stays sent: a good host followed by nosuch.invalid gives one trap and -1, the reverse order
    // gives none. The tcp destination fails at opening because TCP has to connect there, which UDP
    // does not.
    const FailCase cases[] = {
        {"all destinations", "trapsink 127.0.0.1\ntrapsink localhost\n", "arx/log.4.1", {0}, 2, 0, nullptr},
        {"a host with a transport gets the trap port too", "trapsink udp:127.0.0.1\n", "arx/log.4.1", {0}, 1, 0,
         nullptr},
        {"a later destination does not resolve", "trapsink 127.0.0.1\ntrapsink nosuch.invalid\n", "arx/log.4.1", {0},
         1, -1, "snmp_open_trap_session() call failed"},
        {"the first does not resolve", "trapsink nosuch.invalid\ntrapsink 127.0.0.1\n", "arx/log.4.1", {0}, 0, -1,
         "snmp_open_trap_session() call failed"},
        {"the first cannot be opened", "trapsink tcp:127.0.0.1:1\ntrapsink 127.0.0.1\n", "arx/log.4.1", {0}, 0, -1,
         "snmp_open_trap_session() call failed"},
        {"an attribute without a MIB definition", "trapsink 127.0.0.1\ntrapsink localhost\n", "arx/log.4.1", {0, 1},
         0, -1, "MIB nvxTestNoSuchVariable NOT FOUND!"},
        {"an object that is not there", "trapsink 127.0.0.1\n", "arx/log.9.9", {0}, 0, -1,
         "object: arx/log.9.9 NOT FOUND!"},
    };
    int id = 6000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        // Has to precede the mail command: it sets dir, used for the mail path, and clears the
        // command queue.
        configure("rocommunity vxalocal\n" + c.sinks);
        const std::string mail = dir + "/mail";
        // The command appends whatever it is given, so a mail sent twice would show as doubled
        // text. The mail ends in a newline that the trap's text itself doesn't have.
        ASSERT_EQ(add_alarm_entry(ALARM_KIND_MAIL, ("cat >> " + mail).c_str()), 0);
        std::string log;
        EXPECT_EQ(trap(c.object, id, c.send, &log), c.rc) << log;
        // The e-mail goes out before any trap, whatever becomes of the traps.
        EXPECT_EQ(read_file(mail), "Trap-ID=" + std::to_string(id) + "\n\ncase\n");
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        // Counted for failing cases too, where a trap to a later destination would be the error.
        EXPECT_EQ(static_cast<int>(received(id).size()), c.want_traps) << trapd.log_text();
    }
}

TEST_F(Fanout, LocalQueries) {
    configure("rocommunity vxalocal\n");
    // Makes the peer read its configuration before the session is opened; the returned copy is not
    // needed, and the query calls below take no community.
    free(find_community_string(nullptr));
    ASSERT_EQ(init_snmp_connection_default("127.0.0.1"), 0);
    int err = 0;
    char buf[128];
    memset(buf, 'z', sizeof buf);
    // Goes in as the room, one less than the buffer, and comes back as the length of the string, 8
    // for "fan-host".
    int len = 127;
    EXPECT_EQ(snmp_get_string("1.3.6.1.2.1.1.5.0", buf, &len, &err), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(std::string(buf, len), "fan-host");
    int32_t v = 0;
    EXPECT_EQ(snmp_get_integer((ROOT + ".11.2.11.1.0").c_str(), &v, &err), 0);
    EXPECT_EQ(v, 9);
    // The failures have codes of their own: -1 for a value of the wrong type, -3 for a name the
    // agent doesn't have, and -2 below for no answer.
    EXPECT_EQ(snmp_get_integer("1.3.6.1.2.1.1.5.0", &v, &err), -1);     // a string is no integer
    EXPECT_EQ(snmp_get_integer((ROOT + ".99.1.0").c_str(), &v, &err), -3);  // noSuchName
    close_snmp_connection();

    // Opening a UDP session contacts nobody, so it succeeds here and the silence shows only in the
    // query.
    ASSERT_EQ(init_snmp_connection("127.0.0.1:1", 100000, 0), 0);  // nobody answers there
    EXPECT_EQ(snmp_get_string("1.3.6.1.2.1.1.5.0", buf, &len, &err), -2);
    close_snmp_connection();

    // The library's own report of a session it cannot open comes out as one of our log lines.
    testing::internal::CaptureStderr();
    // With TCP the connection is made at opening, so the same port now fails here and the library
    // reports it.
    EXPECT_EQ(init_snmp_connection("tcp:127.0.0.1:1", 100000, 0), -1);
    std::string log = testing::internal::GetCapturedStderr();
    // Matches a time stamp such as "Jan  5 12:34:56" at the start of a line, with a one-digit day
    // padded by a blank, and "snmpget: " later on that line.
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d [^\n]*snmpget: ")))
        << log;
}

}  // namespace
