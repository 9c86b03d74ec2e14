// The whole system under concurrent load: snmpd (AgentX master), vxa-master, the peer manager,
// snmptrapd and four test agents under their own names. While walks of the storage MIB run
// without pause (the peer's receive thread), three agents raise a burst of traps (its main
// thread: trap fan-out and trap mail) and keep rewriting their object files, and SETs go through
// vxa-master to the agents and back; one SET goes to a fourth agent that answers only after the
// peer has stopped waiting. Everything is judged from outside: the walks' answers, snmptrapd's
// log, the mail commands' files, the agents' set log lines, the daemons' stderr and exit codes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"
#include "services.h"
#include "tests/fixtures/registry/fixture.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;
namespace fx = vxa::fixture;

const std::string ROOT = ENTERPRISE_ROOT;
const std::string DOT_ROOT = "." + ROOT;
const std::string AGENTX = "unix:/tmp/vxa-stress.agentx";
const std::string TRAP_FLAGS_OID = ROOT + ".11.2.11.1.0";
// nvxDaPhyDrvBlinkTime, the writable column of arx/phys, without its instance.
const std::string BLINK = DOT_ROOT + ".3.2.5.1.1.56";
constexpr int32_t FIXTURE_OWNER = 424242;  // a mailbox nobody reads
constexpr int AGENTS = 3;     // the agents that raise traps and take SETs
constexpr int SLOW = AGENTS;  // one more, whose SET check outlasts the peer's reply wait
constexpr int SLOW_CHECK_SECONDS = 11;
constexpr int TRAPS_PER_AGENT = 10;
constexpr int TRAPS_PER_TRIGGER = 2;
constexpr int SET_ROUNDS = 4;
// Each walker walks at least once and at most MAX_WALKS times; it starts no walk once the
// traps and SETs are through or WALK_BUDGET has passed.
constexpr int MAX_WALKS = 12;
constexpr auto WALK_BUDGET = 15s;
// Besides the traps, the agents rewrite their object files with unchanged values, so walks
// read files that are being replaced.
constexpr int REWRITES_PER_TRIGGER = 5;
constexpr int MAX_REWRITE_ROUNDS = 1000;
constexpr auto REWRITE_BUDGET = 25s;
const char* const MAIL_FILES[] = {"/tmp/stress-mail.1", "/tmp/stress-mail.2"};

std::string snmpd_conf() {
    std::string c = "master agentx\n"
                    "agentXSocket " + AGENTX + "\n"
                    // A SET holds the sub-agent for up to two reply waits of the peer.
                    "agentXTimeout 30\n"
                    "agentXRetries 0\n"
                    "rocommunity public 127.0.0.1\n"
                    "rwcommunity private 127.0.0.1\n"
                    "sysName stress-host\n"
                    "override " + TRAP_FLAGS_OID + " integer 5\n"
                    "trapsink 127.0.0.1 stress\n";
    return c;
}

std::string vxa_conf() {
    std::string c;
    for (const char* f : MAIL_FILES) c += "trapemail cat >> " + std::string(f) + "\n";
    return c;
}


struct result {
    int rc = -1;
    std::string out;
};

result run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = 60s) {
    result r;
    Proc p = start(argv);
    if (!wait_exit(p, deadline)) stop(p, SIGKILL, 5s);
    r.rc = p.exit_code();
    r.out = p.out() + p.err();
    return r;
}

struct walk {
    result r;
    std::vector<varbind> vbs;
};

walk walk_mib(const char* tool) {
    walk w;
    std::vector<std::string> argv = snmp_tool(tool, "public");
    argv.push_back(ROOT);
    w.r = run_tool(argv, 40s);
    w.vbs = parse_varbinds(w.r.out);
    return w;
}

// The first place where the walk's OIDs stop increasing, or "" when they never do.
std::string order_fault(const std::vector<varbind>& vbs) {
    for (size_t i = 1; i < vbs.size(); ++i)
        if (!(oid_components(vbs[i - 1].oid) < oid_components(vbs[i].oid))) return vbs[i].oid + " after " + vbs[i - 1].oid;
    return "";
}

// The options that make an agent own instance idx of arx/phys with the fixture's attributes in
// the fixture's order, so the peer finds every column where the family puts it.
std::string phys_object(std::span<const int32_t> idx) {
    const fx::family* f = fx::find_family("arx/phys");
    if (!f) return "";
    std::string arg = f->file;
    for (int32_t v : idx) arg += "." + std::to_string(v);
    arg += "=";
    for (size_t k = 0; k < f->attrs.size(); ++k) {
        const fx::attr_spec& a = f->attrs[k];
        int kk = static_cast<int>(k);
        std::string type, value;
        switch (a.type) {
        case UNSIGNED_TYPE: type = "u32"; value = std::to_string(fx::int_value(*f, kk, idx)); break;
        case SIGNED_TYPE:
            type = "i32";
            value = std::to_string(static_cast<int32_t>(fx::int_value(*f, kk, idx)));
            break;
        case STRING_TYPE: type = "str"; value = fx::text_value(*f, kk, idx); break;
        default: {
            type = "raw";
            char b[3];
            for (uint8_t byte : fx::raw_value(*f, kk, idx)) {
                snprintf(b, sizeof b, "%02X", byte);
                value += b;
            }
        }
        }
        arg += (k ? "," : "") + a.name + ":" + type + ":" + (a.access == ACCESS_RD ? "ro" : "rw") + ":" + value;
    }
    return arg;
}

struct agent {
    std::string name;     // its program's base name, the name it registers under
    std::string trigger;  // its trigger file
    std::vector<int32_t> idx;
    std::string object;   // "arx/phys.7.N"
    Proc proc;
    std::vector<int> set_values;  // accepted in this order
};

// Trigger lines that rewrite the agent's object with the values it holds: its first read-only
// integer attribute set to its own value.
std::string rewrite_lines(const agent& ag) {
    const fx::family* f = fx::find_family("arx/phys");
    if (!f) return "";
    for (size_t k = 0; k < f->attrs.size(); ++k) {
        const fx::attr_spec& a = f->attrs[k];
        if (a.access != ACCESS_RD || (a.type != UNSIGNED_TYPE && a.type != SIGNED_TYPE)) continue;
        uint32_t v = fx::int_value(*f, static_cast<int>(k), ag.idx);
        std::string value = a.type == SIGNED_TYPE ? std::to_string(static_cast<int32_t>(v)) : std::to_string(v);
        std::string lines;
        for (int i = 0; i < REWRITES_PER_TRIGGER; ++i) lines += "set " + ag.object + " " + a.name + " " + value + "\n";
        return lines;
    }
    return "";
}

int trap_id(int a, int n) { return 3100 + a * TRAPS_PER_AGENT + n; }
std::string trap_text(int a, int n) { return "stress trap " + std::to_string(n) + " of agent " + std::to_string(a); }

class StressTest : public ::testing::Test {
protected:
    Service trapd, snmpd;
    Proc master, peer;
    agent agents[AGENTS + 1];

    void SetUp() override {
        require_sandbox();
        for (const char* f : MAIL_FILES) unlink(f);
        ASSERT_GT(fx::write_all(REGISTRY_ROOT, FIXTURE_OWNER), 0);
        write_file("/opt/norvex/vxa.conf", vxa_conf());
        trapd = start_snmptrapd("", "udp:127.0.0.1:162");
        ASSERT_TRUE(trapd.ok());
        snmpd = start_snmpd(snmpd_conf());
        ASSERT_TRUE(snmpd.ok());
        master = start({program("masteragent/vxa-master"), "-x", AGENTX});
        ASSERT_TRUE(wait_for([&] { return contains(master.err(), "sub-agents at") || !master.running(); }, 20s));
        ASSERT_TRUE(master.running()) << master.err();
        peer = start({program("peer/vxastorpeerd")}, {"SNMPCONFPATH=" + snmpd.dir});
        ASSERT_TRUE(wait_for([&] { return count_of(master.err(), "registered by") >= 6 || !peer.running(); }, 30s))
            << master.err() << peer.err();
        ASSERT_TRUE(wait_for([&] { return contains(peer.err(), "Started Norvex Storage Agents Peer Manager"); }, 20s))
            << peer.err();

        // Copies of the test agent under their own names, each with its own registry directory,
        // trigger file and phys instance. They register one after the other, so the queue
        // shows when each has its reply; no trigger is signalled before.
        mkdir("/tmp/stress-bin", 0755);
        for (int a = 0; a <= SLOW; ++a) {
            agent& ag = agents[a];
            ag.name = "vxastress" + std::to_string(a);
            ag.trigger = "/tmp/stress-trigger." + std::to_string(a);
            ag.idx = {7, a + 1};
            ag.object = "arx/phys.7." + std::to_string(a + 1);
            std::string bin = "/tmp/stress-bin/" + ag.name;
            ASSERT_EQ(run({"/bin/cp", program("tests/tools/testagent/vxatestd"), bin}), 0);
            std::vector<std::string> argv = {bin, "-p", "30", "-r", "stress" + std::to_string(a), "-T", ag.trigger,
                                             "-o", phys_object(ag.idx)};
            if (a == SLOW) argv.insert(argv.end(), {"-S", std::to_string(SLOW_CHECK_SECONDS)});
            ag.proc = start(argv);
            ASSERT_TRUE(wait_for([&] { return contains(peer.err(), "Connect agent:") && contains(peer.err(), ag.name); },
                                 20s))
                << peer.err() << ag.proc.err();
            ASSERT_TRUE(wait_for([&] { return queue_reply_taken(peer.pid, ag.proc.pid); }, 20s))
                << read_file("/proc/sysvipc/msg");
        }
    }

    void TearDown() override {
        for (agent& ag : agents)
            if (ag.proc.pid > 0) stop(ag.proc, SIGKILL, 5s);
        if (peer.pid > 0) stop(peer, SIGKILL, 5s);
        if (master.pid > 0) stop(master);
        stop_service(snmpd);
        stop_service(trapd);
    }

    // Hands the agent its next lines through a fresh trigger file (renamed into place, so it is
    // never read half written) once it has taken the last one, and makes its poll due.
    bool trigger(agent& ag, const std::string& lines) {
        if (!wait_for([&] { return access(ag.trigger.c_str(), F_OK) != 0; }, 10s)) return false;
        std::string tmp = ag.trigger + ".new";
        write_file(tmp, lines);
        if (rename(tmp.c_str(), ag.trigger.c_str()) != 0) return false;
        return kill(ag.proc.pid, SIGUSR1) == 0;
    }

    // After the peer has gone: its status and closing lines; every other daemon stops cleanly
    // and none has a sanitizer report.
    void expect_clean_stop() {
        EXPECT_EQ(peer.exit_code(), 1) << peer.out() << peer.err();
        EXPECT_TRUE(contains(peer.out(), "Terminating Norvex Storage Agents Peer Manager...\n")) << peer.out();
        EXPECT_TRUE(contains(peer.out(), "[vxastorpeer] Done.\n")) << peer.out();
        for (agent& ag : agents) EXPECT_EQ(stop(ag.proc, SIGTERM, 10s), 0) << ag.name << ":\n" << ag.proc.err();
        EXPECT_EQ(stop(master), 0) << master.err();

        std::vector<std::pair<std::string, std::string>> errs = {{"vxastorpeerd", peer.err()}, {"vxa-master", master.err()}};
        for (agent& ag : agents) errs.push_back({ag.name, ag.proc.err()});
        for (auto& [who, err] : errs) EXPECT_EQ(sanitizer_report(err), "") << who;
    }

    // Traps of this system in snmptrapd's log (snmpd's own start-up trap is left out).
    std::vector<std::string> our_traps() {
        std::vector<std::string> ours;
        for (auto& l : trap_lines(trapd))
            if (contains(l, "enterprise=" + DOT_ROOT + " ")) ours.push_back(l);
        return ours;
    }
};

TEST_F(StressTest, WalksTrapsAndSetsTogether) {
    if (HasFatalFailure()) return;

    // A quiet walk first: what every walk under load must answer, the writable column of the
    // agents' instances aside.
    walk base = walk_mib("snmpwalk");

    ASSERT_EQ(base.r.rc, 0) << base.r.out;
    ASSERT_GT(base.vbs.size(), 600u) << base.r.out;
    ASSERT_EQ(order_fault(base.vbs), "");
    std::map<std::string, int> blink_of;  // the agents' writable instances
    for (int a = 0; a <= SLOW; ++a) blink_of[BLINK + ".7." + std::to_string(a + 1)] = a;
    for (const auto& [oid, a] : blink_of) {
        bool found = false;
        for (const auto& vb : base.vbs) found |= vb.oid == oid && vb.value == "Counter32:0";
        EXPECT_TRUE(found) << oid << " missing from the quiet walk:\n" << base.r.out;
    }
    if (HasFailure()) return;

    std::atomic<bool> load_done{false}, sets_done{false};
    std::atomic<int> walks_done{0};  // walkers that have finished a walk
    std::vector<walk> walks[2];
    const char* walk_tools[2] = {"snmpwalk", "snmpbulkwalk"};
    std::vector<std::thread> walkers;
    const auto load_start = std::chrono::steady_clock::now();
    const auto walk_end = load_start + WALK_BUDGET;
    for (int w = 0; w < 2; ++w)
        walkers.emplace_back([&, w] {
            for (int i = 0; i < MAX_WALKS && (i < 1 || (!load_done && std::chrono::steady_clock::now() < walk_end)); ++i) {
                walks[w].push_back(walk_mib(walk_tools[w]));
                if (i == 0) ++walks_done;
            }
        });

    // SETs of each agent's instance, round by round, beside the traps. After the first round
    // one SET goes to the slow agent: the peer's receive thread gives up waiting while the
    // traps go on, and the agent's late reply is on the queue before the next SET, whose wait
    // must set it aside for the main thread and still take its own reply.
    struct set_result {
        int agent;
        int value;
        result r;
    };
    std::vector<set_result> sets;
    bool late_reply_sent = false;
    std::thread setter([&] {
        auto set = [&](int a, int value) {
            std::vector<std::string> argv = snmp_tool("snmpset", "private");
            argv.insert(argv.end(), {BLINK + ".7." + std::to_string(a + 1), "u", std::to_string(value)});
            sets.push_back({a, value, run_tool(argv, 40s)});
        };
        for (int round = 0; round < SET_ROUNDS; ++round) {
            if (round == 1) {
                set(SLOW, 99);
                // Its next poll runs once the check has returned and the reply is sent.
                agent& slow = agents[SLOW];
                auto polls = [&] { return count_of(slow.proc.err(), "vxatestd: poll "); };
                const int before = polls();
                kill(slow.proc.pid, SIGUSR1);
                late_reply_sent = wait_for([&] { return polls() > before; }, 10s);
            }
            for (int a = 0; a < AGENTS; ++a) set(a, 100 + 10 * round + a);
        }
        sets_done = true;
    });

    // The burst: every agent gets its traps a few at a time, all agents in turn; then only
    // rewrites, until the SETs are through and every walker has finished a walk.
    bool triggered = true;
    for (int n = 0; n < TRAPS_PER_AGENT; n += TRAPS_PER_TRIGGER)
        for (int a = 0; a < AGENTS; ++a) {
            std::string lines = rewrite_lines(agents[a]);
            for (int k = n; k < n + TRAPS_PER_TRIGGER && k < TRAPS_PER_AGENT; ++k)
                lines += "trap " + std::to_string(trap_id(a, k)) + " " + agents[a].object + " 0 " + trap_text(a, k) + "\n";
            triggered &= trigger(agents[a], lines);
        }
    for (int round = 0; round < MAX_REWRITE_ROUNDS && triggered && !(sets_done && walks_done == 2) &&
                        std::chrono::steady_clock::now() < load_start + REWRITE_BUDGET;
         ++round)
        for (int a = 0; a < AGENTS; ++a) triggered &= trigger(agents[a], rewrite_lines(agents[a]));
    EXPECT_TRUE(triggered) << "an agent left its trigger file in place";


    const int total = AGENTS * TRAPS_PER_AGENT;
    bool all_traps = wait_for([&] { return static_cast<int>(our_traps().size()) >= total; }, 20s);
    bool all_mail = wait_for([&] {
        for (const char* f : MAIL_FILES)
            if (count_of(read_file(f), "Trap-ID=") < total) return false;
        return true;
    }, 20s);
    setter.join();
    load_done = true;
    for (auto& t : walkers) t.join();
    EXPECT_TRUE(all_traps) << trapd.log_text() << peer.err();
    EXPECT_TRUE(all_mail) << peer.err();
    EXPECT_TRUE(late_reply_sent) << agents[SLOW].proc.err();

    // Every trap exactly once at snmptrapd and in every mail command's file.
    std::vector<std::string> traps = our_traps();
    std::string trap_log;
    for (auto& t : traps) trap_log += t + "\n";
    std::vector<std::string> mails;
    for (const char* f : MAIL_FILES) mails.push_back(read_file(f));
    for (int a = 0; a < AGENTS; ++a)
        for (int n = 0; n < TRAPS_PER_AGENT; ++n) {
            std::string id = std::to_string(trap_id(a, n));
            int seen = 0;
            for (auto& t : traps) seen += contains(t, "specific=" + id + " ") || contains(t, "specific=." + id + " ");
            EXPECT_EQ(seen, 1) << "trap " << id << " at snmptrapd:\n" << trap_log;
            for (size_t m = 0; m < mails.size(); ++m)
                EXPECT_EQ(count_of(mails[m], "Trap-ID=" + id + "\n\n" + trap_text(a, n) + "\n"), 1)
                    << "trap " << id << " in " << MAIL_FILES[m] << ":\n" << mails[m];
        }
    EXPECT_EQ(traps.size(), static_cast<size_t>(total)) << trap_log;
    // The main thread asks the local agent for sysName while snmpd is busy with the walks.
    for (auto& t : traps) EXPECT_TRUE(contains(t, ".1.3.6.1.2.1.1.5 = STRING: \"stress-host\"")) << t;

    // Every SET accepted, seen by its agent in the check and then the commit phase; the slow
    // agent's refused after its check, never committed.
    ASSERT_EQ(sets.size(), static_cast<size_t>(SET_ROUNDS * AGENTS + 1));
    for (const set_result& s : sets) {
        agent& ag = agents[s.agent];
        const bool slow = s.agent == SLOW;
        std::string oid = BLINK + ".7." + std::to_string(s.agent + 1);
        std::string v = std::to_string(s.value);
        SCOPED_TRACE(oid + " = " + v);
        EXPECT_EQ(s.r.rc == 0, !slow) << s.r.out;
        EXPECT_EQ(contains(s.r.out, oid + " = Gauge32: " + v), !slow) << s.r.out;
        std::string err = ag.proc.err();
        std::string tail = " obj=" + ag.object + " attr=nvxDaPhyDrvBlinkTime value=" + v + "\n";
        size_t check = err.find("set op=1" + tail), commit = err.find("set op=2" + tail);
        EXPECT_EQ(count_of(err, "set op=1" + tail), 1) << err;
        EXPECT_EQ(count_of(err, "set op=2" + tail), slow ? 0 : 1) << err;
        if (!slow) {
            EXPECT_LT(check, commit) << err;
            ag.set_values.push_back(s.value);
        }
    }
    for (int a = 0; a <= SLOW; ++a) {
        std::vector<std::string> argv = snmp_tool("snmpget", "public");
        argv.push_back(BLINK + ".7." + std::to_string(a + 1));
        result r = run_tool(argv);
        auto vbs = parse_varbinds(r.out);
        ASSERT_EQ(vbs.size(), 1u) << r.out;
        const std::vector<int>& held = agents[a].set_values;
        EXPECT_EQ(vbs[0].value, "Counter32:" + std::to_string(held.empty() ? 0 : held.back())) << r.out;
    }

    // Every walk under load complete, in order and with the quiet walk's values; an agent's
    // writable instance may show any value it has held.
    size_t walk_count = 0;
    for (int w = 0; w < 2; ++w)
        for (const walk& wk : walks[w]) {
            ++walk_count;
            SCOPED_TRACE(std::string(walk_tools[w]) + " under load");
            EXPECT_EQ(wk.r.rc, 0) << wk.r.out;
            EXPECT_EQ(order_fault(wk.vbs), "") << wk.r.out;
            ASSERT_EQ(wk.vbs.size(), base.vbs.size()) << wk.r.out;
            for (size_t i = 0; i < wk.vbs.size(); ++i) {
                const varbind& got = wk.vbs[i];
                ASSERT_EQ(got.oid, base.vbs[i].oid) << wk.r.out;
                auto it = blink_of.find(got.oid);
                if (it == blink_of.end()) {
                    EXPECT_EQ(got.value, base.vbs[i].value) << got.oid;
                    continue;
                }
                std::set<std::string> held = {"Counter32:0"};
                for (int v : agents[it->second].set_values) held.insert("Counter32:" + std::to_string(v));
                EXPECT_TRUE(held.count(got.value)) << got.oid << " = " << got.value;
            }
        }
    EXPECT_GE(walk_count, 2u);

    // The peer stops on SIGTERM in its own order with status 1. The agents outlive it (they
    // wait to register again) and end on their own SIGTERM.
    kill(peer.pid, SIGTERM);
    EXPECT_TRUE(wait_exit(peer, 20s)) << peer.out() << peer.err();
    expect_clean_stop();
}

// SIGTERM while the receive thread waits for an owner's answer to a SET: the manager must get
// an error answer, not a timeout, and vxa-master must stop cleanly. The peer answers the SET once
// its queue is gone and ends only after that; vxa-master gives the SET up when its sub-agent
// unregisters, and holds the unregistration until snmpd has finished the SET.
TEST_F(StressTest, StopWithASetInFlightAnswersTheSet) {
    if (HasFatalFailure()) return;
    agent& slow = agents[SLOW];
    result set;
    std::thread setter([&] {
        std::vector<std::string> argv = snmp_tool("snmpset", "private");
        argv.insert(argv.end(), {BLINK + ".7." + std::to_string(SLOW + 1), "u", "98"});
        set = run_tool(argv, 40s);
    });
    const std::string check = "set op=1 obj=" + slow.object + " attr=nvxDaPhyDrvBlinkTime value=98\n";
    EXPECT_TRUE(wait_for([&] { return contains(slow.proc.err(), check); }, 20s)) << slow.proc.err();
    kill(peer.pid, SIGTERM);
    EXPECT_TRUE(wait_exit(peer, 20s)) << peer.out() << peer.err();
    setter.join();
    EXPECT_NE(set.rc, 0) << set.out;
    EXPECT_TRUE(contains(set.out, "Error in packet")) << set.out;
    EXPECT_FALSE(contains(set.out, "Timeout")) << set.out;
    expect_clean_stop();
    EXPECT_FALSE(contains(slow.proc.err(), "set op=2 obj=" + slow.object)) << slow.proc.err();
}

}  // namespace
