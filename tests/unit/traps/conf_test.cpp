// Parsing of vxa.conf's trapemail lines and of snmpd.conf through the library's reader, the
// instance numbers of an object's name, and trap mail that breaks its own lengths.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dottedoid.h"
#include "common/log.h"
#include "common/nipc.h"
#include "peer/snmpclient.h"
#include "peer/traps.h"
#include "tests/support/tempdir.h"
#include "trap_message.h"

namespace {

using vxa::test::TempDir;

// Opening with "w" truncates, so a second call on the same path replaces the earlier text. Writing
// by size and not by string lets a zero byte inside the text reach the file. A failed assertion
// leaves only this helper; the calling test goes on.
void write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Copies out the command of each queued entry in queue order. queue_get() gets the cursor by
// address and moves it on, and a null cursor ends the walk, so an empty queue gives an empty
// vector.
std::vector<std::string> alarm_commands() {
    std::vector<std::string> out;
    queue_node* cursor = alarm_Q;
    while (cursor) {
        auto* e = static_cast<alarm_entry*>(queue_get(&alarm_Q, &cursor, QUEUE_FORWARD));
        out.emplace_back(e->command);
    }
    return out;
}

struct VxaConfCase {
    const char* name;
    std::string text;
    std::vector<std::string> commands;
    // An empty list is a claim of its own: the reader must then have logged nothing at all.
    std::vector<const char*> warnings;  // each appears in the log
};

TEST(VxaConf, TrapemailLines) {
    // The two lengths sit on either side of the limit: ALARM_CMD_ROOM characters is the longest
    // command kept, one more is the shortest refused.
    const std::string long_cmd(ALARM_CMD_ROOM + 1, 'x');
    const std::string room_cmd(ALARM_CMD_ROOM, 'y');
    // Blanks after the key are skipped, but those ending a command stay, as in "mail root  ". The
    // zero byte case gives its length because a plain literal would end at the zero: 23 characters
    // before it, the zero itself, then " y\n" make 27.
    const VxaConfCase cases[] = {
        {"any case of the key",
         "trapemail cat >> /tmp/a\nTRAPEMAIL  mail root  \n\tTrapEmail\tx\n",
         {"cat >> /tmp/a", "mail root  ", "x"},
         {}},
        {"key prefix, comment, blank lines",
         "trapemailx cmd\n# trapemail no\n\n   \nvxaXSocketBase 25375\n",
         {},
         {"No trapemail command was found"}},
        {"key alone", "trapemail\ntrapemail   \n", {}, {"empty \"trapemail\" line", "No trapemail command"}},
        {"no final newline", "trapemail tail -1", {"tail -1"}, {}},
        {"command at its room is kept whole", "trapemail " + room_cmd + "\n", {room_cmd}, {}},
        {"longer command refused, not cut", "trapemail " + long_cmd + "\ntrapemail ok\n", {"ok"}, {"refused"}},
        {"zero byte refused", std::string("trapemail rm -rf /tmp/x\0 y\n", 27), {}, {"zero byte"}},
    };
    TempDir dir("traps-conf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the queue, so that the commands compared below come from this case's file alone.
        traps_reset();
        write_text(dir / "vxa.conf", c.text);
        testing::internal::CaptureStderr();
        // The result is 0 even for a file whose lines were refused or that holds no trapemail
        // line; those cases show only in the log.
        EXPECT_EQ(read_vxa_conf((dir / "vxa.conf").c_str()), 0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(alarm_commands(), c.commands);
        for (const char* w : c.warnings) EXPECT_NE(log.find(w), std::string::npos) << log;
        if (c.warnings.empty()) {
            EXPECT_EQ(log, "");
        }
    }
    traps_reset();
    // One capture spans both failing calls, so the single log must hold a message from each.
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_alarm_entry(ALARM_KIND_MAIL, long_cmd.c_str()), -1);  // callers other than the reader too
    EXPECT_EQ(read_trapemail_conf((dir / "none.conf").c_str()), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("can not open"), std::string::npos);
    EXPECT_NE(log.find("refused"), std::string::npos);
    // Neither the refused command nor the unreadable file may leave an entry behind.
    EXPECT_EQ(alarm_commands(), std::vector<std::string>{});
}

TEST(VxaConf, DefaultCommunitySetting) {
    TempDir dir("traps-conf");
    write_text(dir / "vxa.conf", "snmpdefaultcommunity  quiet-field \ntrapemail x\n");
    traps_reset();
    read_vxa_conf((dir / "vxa.conf").c_str());
    // The blanks on both sides of the community are dropped, whereas a trapemail command keeps its
    // trailing ones.
    EXPECT_STREQ(default_community(), "quiet-field");
    // The setting belongs to the process and not to this test, so the built-in value is put back
    // for the tests that run after it.
    set_default_community(SNMP_BUILTIN_COMMUNITY);
    traps_reset();
}

struct SnmpdConfCase {
    const char* name;
    std::string text;
    std::string local_text;  // snmpd.local.conf
    const char* community;   // nullptr: none
    // Compared only when a community is expected.
    int rw;
    const char* trap_community;
    // Host and community in the order the lines are first met; nullptr stands for a host whose
    // line named no community.
    std::vector<std::pair<std::string, const char*>> sinks;
    // Value of the flag going into find_community_string(); rw above is the value expected to come
    // out of it.
    int prefer_rw = 0;
};

TEST(SnmpdConf, HandlersOverRealFiles) {
    // "meadow" is what get_trap_community() gives when no line sets one. With read-write
    // preferred, r1 is kept, r2 passed over, w1 replaces r1, and w2 and r3 change nothing, leaving
    // w1 with rw 1. Of the six sink lines, the second mgr1 line is dropped and trap2sink and
    // informsink add no host, leaving three.
    const SnmpdConfCase cases[] = {
        {"first accepted community wins", "rocommunity private\nrwcommunity other\n", "", "private", 0, "meadow", {}},
        {"read-write first", "rwcommunity w1\nrocommunity r1\n", "", "w1", 1, "meadow", {}},
        {"read-write preferred: only an rwcommunity line replaces a kept one, and only once",
         "rocommunity r1\nrocommunity r2\nrwcommunity w1\nrwcommunity w2\nrocommunity r3\n",
         "",
         "w1",
         1,
         "meadow",
         {},
         1},
        {"network source ignored", "rocommunity net 10.0.0.0/8\nrocommunity lo localhost\n", "", "lo", 0, "meadow", {}},
        {"loopback source accepted", "rocommunity lo 127.0.0.1\n", "", "lo", 0, "meadow", {}},
        {"local source with an OID or view ignored",
         "rocommunity v localhost .1.3.6.1\nrocommunity w 127.0.0.1 -V all\nrocommunity final\n",
         "",
         "final",
         0,
         "meadow",
         {}},
        {"tokens in capitals reach the handlers and are ignored",
         "ROCOMMUNITY upper\nRwCommunity mixed\nTRAPSINK mgr9\nTrapCommunity tc\n",
         "",
         nullptr,
         0,
         "meadow",
         {}},
        {"trap community keeps inner blanks",
         "trapcommunity   two words  \ntrapcommunity\n",
         "",
         nullptr,
         0,
         "two words",
         {}},
        {"first line of a host decides its community",
         "trapsink mgr1 c1\ntrapsink mgr1 c2\ntrapsink mgr2\ntrapsink mgr3 c3 1162\ntrap2sink mgr4\ninformsink mgr5\n",
         "",
         nullptr,
         0,
         "meadow",
         {{"mgr1", "c1"}, {"mgr2", nullptr}, {"mgr3", "c3"}}},
        {"snmpd.local.conf read after snmpd.conf",
         "trapsink mgr1\n",
         "trapsink mgr2 lc\nrocommunity late\n",
         "late",
         0,
         "meadow",
         {{"mgr1", nullptr}, {"mgr2", "lc"}}},
        {"lines without a value", "rocommunity\ntrapsink   \nrocommunity kept\n", "", "kept", 0, "meadow", {}},
        {"other snmpd tokens pass",
         "sysName x\nagentaddress udp:161\nview all included .1\ncom2sec a b c\n",
         "",
         nullptr,
         0,
         "meadow",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so one case's snmpd.local.conf can't be read by the next,
        // which may not write one.
        TempDir dir("traps-conf");
        write_text(dir / "snmpd.conf", c.text);
        if (!c.local_text.empty()) write_text(dir / "snmpd.local.conf", c.local_text);
        setenv("SNMPCONFPATH", dir.path.c_str(), 1);
        // The configuration is read once and then remembered; without this reset a case would be
        // answered from the files of the one before.
        snmp_client_reset();

        // The flag works both ways: it goes in as the wish for a read-write community and comes
        // back telling which kind was found.
        int rw = c.prefer_rw;
        char* community = find_community_string(&rw);
        if (c.community) {
            ASSERT_NE(community, nullptr);
            EXPECT_STREQ(community, c.community);
            EXPECT_EQ(rw, c.rw);
        } else {
            EXPECT_EQ(community, nullptr);
        }
        // The string belongs to the caller. For the cases without a community this frees a null
        // pointer, which does nothing.
        free(community);

        char* tc = get_trap_community();
        EXPECT_STREQ(tc, c.trap_community);
        free(tc);

        // Starting at -1 shows that the call stores a count even when there are no destinations.
        int count = -1;
        char** hosts = nullptr;
        char** comms = nullptr;
        EXPECT_EQ(get_trap_sinks(&count, &hosts, &comms), static_cast<int>(c.sinks.size()));
        // Stops the test on a mismatch, since the loop below indexes both the returned arrays and
        // the expected list by this count.
        ASSERT_EQ(count, static_cast<int>(c.sinks.size()));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(hosts[i], c.sinks[i].first);
            if (c.sinks[i].second) EXPECT_STREQ(comms[i], c.sinks[i].second);
            else EXPECT_EQ(comms[i], nullptr);
        }
        if (count == 0) {
            EXPECT_EQ(hosts, nullptr);
        }
        // The count goes along because the arrays carry no end mark that this test relies on.
        free_trap_sinks(count, hosts, comms);
    }
    // Later tests must not inherit a path that names this test's directories, nor the settings
    // read from them.
    unsetenv("SNMPCONFPATH");
    snmp_client_reset();
}

TEST(SnmpdConf, ReadOnceAndDefaultPath) {
    TempDir dir("traps-conf");
    write_text(dir / "snmpd.conf", "rocommunity once\n");
    setenv("SNMPCONFPATH", dir.path.c_str(), 1);
    snmp_client_reset();
    // Triggers the one read and takes the community it found. A null flag pointer is accepted.
    free(find_community_string(nullptr));
    // Changes the file after the read. Had either call below opened it again, "twice" or the
    // destination "later" would turn up.
    write_text(dir / "snmpd.conf", "rocommunity twice\ntrapsink later\n");
    int rw = 0;
    EXPECT_EQ(find_community_string(&rw), nullptr);  // read once: none, though one is stored
    int count = -1;
    char **hosts, **comms;
    EXPECT_EQ(get_trap_sinks(&count, &hosts, &comms), 0);

    // Without SNMPCONFPATH the reader gets the default list with this platform's directory last.
    unsetenv("SNMPCONFPATH");
    // The default list contains the home directory's .snmp, so HOME is fixed to make the expected
    // text the same for whoever runs the test: /root gives /root/.snmp.
    setenv("HOME", "/root", 1);
    snmp_client_reset();
    // Called for its side effect: the read stores the default list in SNMPCONFPATH, where the test
    // can look at it.
    free(find_community_string(nullptr));
    const char* path = getenv("SNMPCONFPATH");
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/usr/share/snmp:/usr/lib/snmp:/root/.snmp:/var/ucd-snmp:/etc/snmp");
    // Left in place, the stored list would count as a configured path in later reads.
    unsetenv("SNMPCONFPATH");
    snmp_client_reset();
}

TEST(SnmpClient, QueryNeedsTheApplicationName) {
    testing::internal::CaptureStderr();
    // Has to run while no application name is set; the same call succeeds once the name is given.
    EXPECT_EQ(init_snmp_connection_default("127.0.0.1"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("init_snmp_appname () must be called first!"),
              std::string::npos);
    init_snmp_appname("Rividir_Odad");
    EXPECT_EQ(init_snmp_connection_default("127.0.0.1"), 0);
    close_snmp_connection();
    int err = 0;
    // The session is closed and "1.3.x" is no numeric OID; the result is -999, apart from the
    // small negative codes of failed queries.
    EXPECT_EQ(snmp_get_pdu("1.3.x", nullptr, &err), -999);
}

// Numbers are taken from the first dot on, so 16001 in "fca/trap16001.7" is part of the name and
// only 7 counts. Empty places between dots are skipped, a seventh number is left off, and
// 4294967296, one more than 32 bits hold, becomes 4294967295 instead of wrapping to 0.
TEST(TrapNames, InstanceNumbers) {
    struct Case {
        const char* name;
        std::vector<uint32_t> want;
    } cases[] = {
        {"arx/log.3.2", {3, 2}},
        {"fca/trap16001.7", {7}},
        {"fca/trap8017", {}},
        {"NOOBJNEEDED", {}},
        {"arx/tapedrv.1.2.3.4.5.6.7", {1, 2, 3, 4, 5, 6}},
        {"ide/disk.1..2.", {1, 2}},
        {"arx/log.4294967296", {4294967295u}},
        {"", {}},
    };
    for (const auto& c : cases) {
        uint32_t got[TRAP_MAX_INSTANCES] = {};
        int n = trap_instance_numbers(c.name, got);
        EXPECT_EQ(std::vector<uint32_t>(got, got + n), c.want) << c.name;
    }
}

// One leading dot is accepted, but an empty place in the middle or at the end refuses the whole
// text. The word "enterprises" stands for 1.3.6.1.4.1, so "enterprises.99.1" yields eight numbers.
TEST(TrapNames, DottedOids) {
    struct Case {
        const char* text;
        std::vector<uint32_t> want;  // empty: refused
    } cases[] = {
        {"1.3.6.1", {1, 3, 6, 1}},
        {".1.3.6", {1, 3, 6}},
        {"enterprises.99.1", {1, 3, 6, 1, 4, 1, 99, 1}},
        {"1..3", {}},
        {"1.3.", {}},
        {"1.x", {}},
        {"", {}},
        {".", {}},
    };
    for (const auto& c : cases) {
        uint32_t ids[TRAP_MAX_OID];
        int n = dotted_oid_ids(c.text, ids, TRAP_MAX_OID);
        // A refusal need not be exactly 0, so the range is built only for a positive count; a
        // negative one would put its end before its start.
        EXPECT_EQ(n > 0 ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>(), c.want) << c.text;
    }
}

TEST(TrapMail, MalformedItemsAreDroppedBeforeAnyMail) {
    TempDir dir("traps-conf");
    std::string copy = dir / "mail";
    traps_reset();
    // The command creates the file when it runs, so the missing file at the end is proof only if
    // this entry was really queued.
    ASSERT_EQ(add_alarm_entry(ALARM_KIND_MAIL, ("cat >> " + copy).c_str()), 0);

    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        int cut;  // bytes taken off the end
    };
    auto unterminated_text = trap_message("arx/log.3.2", 3008, {2}, "Trap-ID=3008\n\nx");
    // Takes off the text's zero and the 4 zero bytes after it, so the payload ends in the text
    // itself. The item's msg_len still holds the old size.
    unterminated_text.resize(unterminated_text.size() - 5);
    auto long_name = trap_message("arx/log.3.2", 3008, {}, "t");
    // Fills the whole field, leaving no zero to end the name inside it.
    memset(reinterpret_cast<mail_item*>(long_name.data() + MAIL_HDR_SIZE)->name, 'a', sizeof(mail_item::name));
    auto many_indexes = trap_message("arx/log.3.2", 3008, {2}, "t");
    // Claims 4000 bytes of indexes where only 10 bytes follow the item head: one index, the text
    // "t" and 5 zeros.
    reinterpret_cast<mail_item*>(many_indexes.data() + MAIL_HDR_SIZE)->attr = 1000;
    auto negative = trap_message("arx/log.3.2", 3008, {2}, "t");
    // A negative count passes a check that only asks whether it is too large, so it needs a case
    // of its own.
    reinterpret_cast<mail_item*>(negative.data() + MAIL_HDR_SIZE)->attr = -1;
    // Without indexes and with the text "t" the payload is the item head plus 6 bytes; a cut of 20
    // leaves it 14 short of the head.
    Case cases[] = {
        {"text runs past the message", unterminated_text, 0},
        {"name fills its field", long_name, 0},
        {"more indexes than bytes", many_indexes, 0},
        {"negative index count", negative, 0},
        {"shorter than the head", trap_message("x", 1, {}, "t"), 20},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // The cut only lowers the length handed over; the bytes stay in the vector, so the handler
        // has to go by the length.
        EXPECT_EQ(handle_trap_mail(trap_item(c.message), trap_payload_len(c.message) - c.cut), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("malformed trap mail dropped"), std::string::npos);
    }
    EXPECT_NE(access(copy.c_str(), F_OK), 0);  // no mail command ran
    traps_reset();
}

}  // namespace
