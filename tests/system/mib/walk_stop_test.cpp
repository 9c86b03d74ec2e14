// Walks of the storage MIB kept going through snmpd and vxa-master while the peer manager stops
// and a new one starts, again and again. A walk may end with an error; one that exits 0 holds,
// in each group, exactly the first variables of that group's undisturbed walk, and stops short
// of a group's end only where that group was not registered for the whole walk.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/registry.h"
#include "harness.h"
#include "protocol/datagram.h"
#include "services.h"
#include "tests/fixtures/registry/fixture.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;

const std::string ROOT = std::string(".") + ENTERPRISE_ROOT;
const size_t GROUP_POS = oid_components(ENTERPRISE_ROOT).size();
const std::string AGENTX = "unix:/tmp/vxa-walk-test.agentx";
const std::vector<int> GROUPS = {3, 5, 7, 8, 14, 16};
constexpr int WALKERS = 4;
constexpr int FIXTURE_OWNER = 424242;
// The manager's end of the walk: what snmpwalk prints when snmpd has nothing after it.
const std::string END_OF_MIB = "NomorevariablesleftinthisMIBView";

struct walk_result {
    std::string tool;
    int rc = -1;
    std::vector<varbind> vars;  // as printed, without the end-of-MIB line
    std::string text;           // what the tool printed, for the failure message
    size_t log_from = 0;        // vxa-master's log around the walk
    size_t log_to = 0;
};

int group_of(const std::string& oid) {
    std::vector<uint32_t> c = oid_components(oid);
    return c.size() > GROUP_POS ? static_cast<int>(c[GROUP_POS]) : -1;
}

// vxa-master's log lines that register or unregister a group, by where they start.
struct group_line {
    size_t at;
    int group;
    bool registered;
};

std::vector<group_line> group_lines(const std::string& log) {
    std::vector<group_line> out;
    const std::string tag = "vxa-master: group ";
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
        int g = 0;
        char word[16] = "";
        if (sscanf(log.c_str() + at + tag.size(), "%d %15s", &g, word) != 2) continue;
        const std::string w = word;
        if (w == "registered" || w == "unregistered") out.push_back({at, g, w == "registered"});
    }
    return out;
}

// Whether the log shows group g registered before from and not unregistered before to.
bool registered_throughout(const std::vector<group_line>& lines, size_t from, size_t to, int g) {
    bool registered = false;
    for (const group_line& l : lines) {
        if (l.at >= to) break;
        if (l.group != g) continue;
        if (l.at >= from && !l.registered) return false;
        if (l.at < from) registered = l.registered;
    }
    return registered;
}

class WalkStopTest : public ::testing::Test {
protected:
    StorageMib mib;
    Proc& master = mib.master;
    Proc& peer = mib.peer;

    void SetUp() override {
        require_sandbox();
        agentlog_init("walk_system_test");
        ASSERT_GT(vxa::fixture::write_all(REGISTRY_ROOT, FIXTURE_OWNER), 0);
        ASSERT_TRUE(start_storage_master(mib, AGENTX, RWCOMMUNITY_LINE));
        start_peer();
    }

    void TearDown() override { stop_storage_mib(mib); }

    // A new peer manager, waited for until vxa-master has taken in its six groups.
    void start_peer() {
        const int before = count_of(master.err(), " registered ");
        peer = start({program("peer/vxastorpeerd")});
        ASSERT_TRUE(wait_for([&] { return count_of(master.err(), " registered ") >= before + 6 || !peer.running(); },
                             60s))
            << master.err() << peer.err();
        ASSERT_TRUE(peer.running()) << peer.err();
    }
};

// Runs one walk and marks where it ended in vxa-master's log: vxa-master logs a datagram it
// ignores in the order it handles everything, so once that line is there, whatever it did for
// the walk (a group unregistered among it) is logged before it.
class Walker {
public:
    explicit Walker(Proc& master) : master_(master) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        mark_line_ = "datagram of kind 85 from port " + std::to_string(ntohs(a.sin_port)) + " ignored";
    }
    ~Walker() { close(fd_); }

    bool walk(const char* tool, walk_result& w) {
        w.tool = tool;
        w.log_from = master_.err().size();
        std::vector<std::string> argv = snmp_tool(tool, "public");
        argv.push_back(ROOT);
        Proc p = start(argv);
        if (!wait_exit(p, 120s)) {
            stop(p, SIGKILL, 5s);
            w.text = "did not end";
            return false;
        }
        w.rc = p.exit_code();
        w.text = p.out() + p.err();
        for (varbind& vb : parse_varbinds(p.out()))
            if (vb.value.rfind(END_OF_MIB, 0) != 0) w.vars.push_back(std::move(vb));
        return mark(w);
    }

private:
    bool mark(walk_result& w) {
        ++marks_;
        uint8_t m[SUBAGENT_MSG_SIZE] = {0x55};
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(SUBAGENT_DEFAULT_BASE);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, m, sizeof m, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return wait_for(
            [&] {
                std::string log = master_.err();
                w.log_to = log.size();
                return count_of(log, mark_line_) >= marks_;
            },
            60s);
    }

    Proc& master_;
    int fd_ = -1;
    int marks_ = 0;
    std::string mark_line_;
};

// What is wrong with a walk, or nothing. Every walk prints only the first variables of each
// group; one that exits 0 passes over the rest of a group only when that group was not
// registered for the whole walk.
std::string judge(const walk_result& w, const std::map<int, std::vector<varbind>>& full,
                  const std::vector<group_line>& log) {
    std::map<int, size_t> seen;
    int last_group = 0;
    for (const varbind& vb : w.vars) {
        const int g = group_of(vb.oid);
        auto it = full.find(g);
        // snmpwalk asks for the root itself when nothing lies under it.
        if (vb.oid == ROOT && w.vars.size() == 1 && vb.value.rfind("NoSuchObject", 0) == 0) break;
        if (it == full.end()) return "a variable outside the storage groups: " + vb.oid;
        if (g < last_group) return "group " + std::to_string(g) + " after group " + std::to_string(last_group);
        last_group = g;
        size_t& n = seen[g];
        if (n >= it->second.size() || it->second[n].oid != vb.oid || it->second[n].value != vb.value) {
            std::string want = n < it->second.size() ? it->second[n].oid + " = " + it->second[n].value : "nothing";
            return "variable " + std::to_string(n) + " of group " + std::to_string(g) + " is " + vb.oid + " = " +
                   vb.value + ", not " + want;
        }
        ++n;
    }
    if (w.rc != 0) return "";
    for (const auto& [g, vars] : full) {
        if (seen[g] == vars.size()) continue;
        if (registered_throughout(log, w.log_from, w.log_to, g))
            return "exits 0 with " + std::to_string(seen[g]) + " of the " + std::to_string(vars.size()) +
                   " variables of group " + std::to_string(g) + ", which stayed registered";
    }
    return "";
}

TEST_F(WalkStopTest, WalksThroughPeerStopsAreCompleteOrFail) {
    // The undisturbed walk: every group of the fixture, in order.
    std::map<int, std::vector<varbind>> full;
    {
        Walker first(master);
        walk_result w;
        ASSERT_TRUE(first.walk("snmpwalk", w)) << master.err();
        ASSERT_EQ(w.rc, 0) << w.text;
        for (const varbind& vb : w.vars) full[group_of(vb.oid)].push_back(vb);
        // Group 7 has no objects in the fixture.
        for (int g : {3, 5, 8, 14, 16}) ASSERT_FALSE(full[g].empty()) << "group " << g << ":\n" << w.text;
        for (const auto& [g, vars] : full) ASSERT_TRUE(std::count(GROUPS.begin(), GROUPS.end(), g)) << g;
    }

    std::mutex mu;
    std::vector<walk_result> walks;
    std::atomic<bool> done{false};
    size_t total = 0;
    for (const auto& [g, vars] : full) total += vars.size();
    // Per walker: where in vxa-master's log its last whole walk began.
    std::vector<std::atomic<size_t>> whole_from(WALKERS);
    size_t restarted_at = master.err().size();
    std::vector<std::thread> walkers;
    // However the test ends, the walkers stop after the walk they are in.
    struct join_all {
        std::atomic<bool>& done;
        std::vector<std::thread>& threads;
        ~join_all() {
            done = true;
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } joined{done, walkers};
    for (int i = 0; i < WALKERS; ++i) {
        walkers.emplace_back([&, i] {
            Walker walker(master);
            // snmpwalk asks one variable at a time, as the walk ahead expects; snmpbulkwalk many.
            const char* tool = i == WALKERS - 1 ? "snmpbulkwalk" : "snmpwalk";
            while (!done) {
                walk_result w;
                const bool marked = walker.walk(tool, w);
                EXPECT_TRUE(marked) << w.tool << ": " << w.text;
                if (w.rc == 0 && w.vars.size() == total) whole_from[i] = w.log_from;
                std::lock_guard<std::mutex> lock(mu);
                walks.push_back(std::move(w));
                if (!marked) return;
            }
        });
    }
    // Every walker has made a whole walk that began after the log reached this point.
    auto all_walked_since = [&](size_t at) {
        return wait_for(
            [&] {
                for (const auto& f : whole_from)
                    if (f < at) return false;
                return true;
            },
            120s);
    };

    // Two orderly stops, each unregistering the groups a second apart, and one kill, after
    // which the groups stay registered and nothing answers until the next peer is up. Before
    // each stop, every walker has got through a whole walk since the start or the last restart.
    const int stops[] = {SIGTERM, SIGTERM, SIGKILL};
    for (int sig : stops) {
        ASSERT_TRUE(all_walked_since(restarted_at)) << master.err();
        kill(peer.pid, sig);
        ASSERT_TRUE(wait_exit(peer, 60s)) << peer.err();
        start_peer();
        if (HasFatalFailure()) break;
        restarted_at = master.err().size();
    }
    EXPECT_TRUE(all_walked_since(restarted_at)) << master.err();
    done = true;
    for (std::thread& t : walkers) t.join();

    const std::string log = master.err();
    const std::vector<group_line> lines = group_lines(log);
    int exited_0 = 0, failed = 0, short_of_full = 0;
    for (const walk_result& w : walks) {
        std::string wrong = judge(w, full, lines);
        EXPECT_EQ(wrong, "") << w.tool << " (exit " << w.rc << "):\n"
                             << w.text << "vxa-master meanwhile:\n"
                             << log.substr(w.log_from, w.log_to - w.log_from);
        if (w.rc == 0) {
            ++exited_0;
            short_of_full += w.vars.size() != total;
        } else {
            ++failed;
        }
    }
    // The stops have to have hit walks, or nothing above was tried.
    EXPECT_GT(failed + short_of_full, 0);
    printf("%zu walks: %d exited 0 (%d of them ended by unregistered groups), %d failed\n", walks.size(), exited_0,
           short_of_full, failed);
    EXPECT_TRUE(master.running()) << master.err();
}

}  // namespace
