// The README's "Running on a server" section, followed as an administrator would: its code
// blocks are read out of README.md, so the text and this test cannot drift apart. The install
// goes into a private prefix, which stands for the server's /usr/local; vxa-hwsim stands for
// its hardware. The server's own places that the section writes (snmpd's file, the AgentX
// socket, the logs, the pid files) get an empty tmpfs inside this sandbox, so every command
// and line runs as written and the machine's own files stay untouched.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/registry.h"
#include "harness.h"
#include "hwsim.h"
#include "services.h"
#include "tests/support/tempdir.h"
#include "vxa_config.h"

namespace {

using namespace vxa::test;
namespace fs = std::filesystem;

const std::set<std::string> INSTALLED = {"vxastorpeerd", "vxaarrayd", "vxafcad",
                                         "vxaided",      "vxascsid",  "vxa-master"};
// The words of the section that name the server and the build it installs from; the test puts
// its own prefix, build tree and enterprise root in their place and nothing else.
const std::string README_PREFIX = "/usr/local";
const std::string README_BUILD = "build/release";
const std::string README_ENTERPRISE = "1.3.6.1.4.1.32473";
// Places the section writes on the server, made private here.
const char* const SERVER_DIRS[] = {"/etc/snmp", "/var/agentx", "/var/log", "/run"};
// The groups that carry data on the emulated machine: drive arrays, SCSI, storage systems,
// IDE and fibre-channel arrays.
const int DATA_GROUPS[] = {3, 5, 8, 14, 16};
const std::string ROOT = std::string(".") + ENTERPRISE_ROOT;

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The indented code block after the line "<!-- server:NAME -->", without its indent.
std::optional<std::string> readme_block(const std::string& readme, const std::string& name) {
    const std::string marker = "\n<!-- server:" + name + " -->\n";
    size_t at = readme.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::istringstream in(readme.substr(at + marker.size()));
    std::string line, block, blanks;
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (!block.empty()) blanks += "\n";
            continue;
        }
        if (line.compare(0, 4, "    ") != 0) break;
        block += blanks + line.substr(4) + "\n";
        blanks.clear();
    }
    if (block.empty()) return std::nullopt;
    return block;
}

// A block run the way a root shell runs it pasted in, stopping at the first failing command.
int run_block(const std::string& script, std::string* out, std::chrono::milliseconds deadline) {
    return run({"/bin/sh", "-ec", script}, out, deadline);
}

// What `systemctl restart snmpd` starts: the ExecStart line of Debian's unit, whole.
std::vector<std::string> snmpd_unit_command() {
    std::istringstream in(read_file("/lib/systemd/system/snmpd.service"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 10, "ExecStart=") != 0) continue;
        std::istringstream words(line.substr(10));
        std::vector<std::string> argv;
        for (std::string w; words >> w;) argv.push_back(w);
        return argv;
    }
    return {};
}

bool gone(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(") ");
    // An ended program that its new parent has not yet reaped counts as ended.
    return stat.empty() || (paren != std::string::npos && stat[paren + 2] == 'Z');
}

// The groups of the walk that have a table row, not only their scalars under .1.
std::set<int> groups_with_rows(const std::vector<varbind>& walk) {
    std::set<int> groups;
    for (const varbind& vb : walk) {
        if (vb.oid.compare(0, ROOT.size() + 1, ROOT + ".") != 0) continue;
        std::vector<uint32_t> rest = oid_components(vb.oid.substr(ROOT.size()));
        if (rest.size() >= 3 && rest[1] != 1) groups.insert(static_cast<int>(rest[0]));
    }
    return groups;
}

// The agents that the peer manager's log shows registering.
std::set<std::string> connected_agents(const std::string& log) {
    std::set<std::string> names;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        auto at = line.find("Connect agent:");
        if (at == std::string::npos) continue;
        std::istringstream rest(line.substr(at + 14));
        std::string name;
        if (rest >> name) names.insert(name);
    }
    return names;
}

// The machine file's entry of the IDE RAID controller (the node /dev/sda), by position; -1
// when there is none.
int raid_device(const HwMachine& m) {
    for (int i = 0;; ++i) {
        std::string out;
        if (m.ctl({"get", "/devices/" + std::to_string(i) + "/node"}, &out) != 0) return -1;
        if (contains(out, "\"/dev/sda\"")) return i;
    }
}

// Runs its function when the scope ends, also when an assertion leaves it early.
template <class F>
struct at_scope_end {
    F f;
    ~at_scope_end() { f(); }
};
template <class F>
at_scope_end(F) -> at_scope_end<F>;

// The pid in a program's pid file, or -1.
pid_t pid_of(const std::string& name) {
    std::string text = read_file("/run/" + name + ".pid");
    return text.empty() ? -1 : static_cast<pid_t>(std::atol(text.c_str()));
}

// The started programs run detached, so nothing ends them with this test: whatever its pid file
// still names and runs from the install prefix is killed at the end.
void kill_left(const std::string& sbin) {
    for (const std::string& name : INSTALLED) {
        pid_t pid = pid_of(name);
        std::error_code ec;
        if (pid > 0 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == sbin + name)
            kill(pid, SIGKILL);
    }
}

class ServerTest : public ::testing::Test {
protected:
    static inline std::string readme;
    static inline TempDir* prefix = nullptr;
    static inline std::string install_out;
    static inline int install_rc = -1;

    static void SetUpTestSuite() {
        require_sandbox();
        readme = read_file(source_dir() + "/README.md");
        for (const char* dir : SERVER_DIRS) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            ASSERT_EQ(mount("tmpfs", dir, "tmpfs", 0, "mode=0755"), 0) << dir << ": " << strerror(errno);
        }
        prefix = new TempDir("vxa-server-prefix");
        ASSERT_FALSE(prefix->path.empty());
        auto install = readme_block(readme, "install");
        ASSERT_TRUE(install) << "README.md has no server:install block";
        ASSERT_TRUE(contains(*install, README_BUILD) && contains(*install, README_PREFIX)) << *install;
        std::string cmd = replace_all(replace_all(*install, README_BUILD, build_dir()), README_PREFIX, prefix->path);
        install_rc = run_block(cmd, &install_out, 120s);
    }

    static void TearDownTestSuite() {
        delete prefix;
        prefix = nullptr;
    }

    static std::string block(const std::string& name) {
        auto b = readme_block(readme, name);
        EXPECT_TRUE(b) << "README.md has no server:" << name << " block";
        return b.value_or("");
    }
};

TEST_F(ServerTest, InstallPutsExactlyTheSixProgramsInSbin) {
    ASSERT_EQ(install_rc, 0) << install_out;
    std::set<std::string> files, dirs;
    for (auto& e : fs::recursive_directory_iterator(prefix->path)) {
        std::string rel = fs::relative(e.path(), prefix->path).string();
        if (e.is_directory()) {
            dirs.insert(rel);
            continue;
        }
        files.insert(rel);
        struct stat st {};
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111) << rel << " is not an executable file";
    }
    std::set<std::string> want;
    for (const std::string& p : INSTALLED) want.insert("sbin/" + p);
    EXPECT_EQ(files, want) << install_out;
    EXPECT_EQ(dirs, std::set<std::string>{"sbin"});
}

TEST_F(ServerTest, SectionAsWrittenServesTheStorageMibAndStopsClean) {
    ASSERT_EQ(install_rc, 0) << install_out;
    const std::string sbin = prefix->path + "/sbin/";

    // A server starts without the system's directories: the sandbox's are emptied, so the
    // section's own command must make them.
    for (const char* dir : {"/opt/norvex", "/var/spool/norvex"})
        for (auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    std::string out;
    ASSERT_EQ(run_block(block("dirs"), &out, 30s), 0) << out;

    // Configuration: each file holds the section's lines and nothing else.
    write_file("/etc/snmp/snmpd.conf", block("snmpd.conf"), 0600);
    write_file("/opt/norvex/vxa.conf", block("vxa.conf"), 0644);

    // snmpd as Debian's service starts it, with its state in a directory of our own that the
    // unit's user can write.
    ASSERT_EQ(block("snmpd"), "systemctl restart snmpd\n");
    std::vector<std::string> snmpd_argv = snmpd_unit_command();
    ASSERT_FALSE(snmpd_argv.empty()) << "no ExecStart in Debian's snmpd unit";
    TempDir snmpd_state("vxa-server-snmpd");
    const passwd* user = getpwnam("Debian-snmp");
    ASSERT_NE(user, nullptr) << "Debian's snmpd user is missing";
    ASSERT_EQ(chown(snmpd_state.path.c_str(), user->pw_uid, user->pw_gid), 0);
    Proc snmpd = start(snmpd_argv, {"SNMP_PERSISTENT_DIR=" + snmpd_state.path});
    at_scope_end stop_snmpd{[&] { stop(snmpd); }};
    ASSERT_TRUE(wait_for([&] { return (ipv4_bound("udp", "0.0.0.0", 161) && fs::exists("/var/agentx/master")) ||
                                      !snmpd.running(); },
                         30s));
    ASSERT_TRUE(snmpd.running()) << snmpd.out() << snmpd.err();

    // The management station that the trapsink line names.
    Service station = start_snmptrapd();
    at_scope_end stop_station{[&] { stop_service(station); }};
    ASSERT_TRUE(station.ok());
    HwMachine machine = start_machine(source_dir() + "/sim/machines/demo.json");
    at_scope_end stop_hw{[&] { stop_machine(machine); }};
    ASSERT_TRUE(machine.ok());

    std::string start_block = block("start");
    ASSERT_TRUE(contains(start_block, README_PREFIX + "/sbin/")) << start_block;
    at_scope_end kill_daemons{[&] { kill_left(sbin); }};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_block(replace_all(start_block, README_PREFIX, prefix->path), &out, 60s), 0) << out;

    std::map<std::string, pid_t> pids;
    for (const std::string& name : INSTALLED) {
        pids[name] = pid_of(name);
        ASSERT_GT(pids[name], 0) << "no pid file for " << name;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pids[name]) + "/exe", ec).string(), sbin + name);
    }
    auto logs = [] {
        std::string all;
        for (const std::string& name : INSTALLED)
            all += "--- /var/log/norvex/" + name + ".log\n" + read_file("/var/log/norvex/" + name + ".log");
        return all;
    };

    // The agents' start waits are built in: the deadlines leave room for them and their first
    // passes on a loaded machine.
    const std::string peer_log = "/var/log/norvex/vxastorpeerd.log";
    const std::set<std::string> agents = {"vxaarrayd", "vxafcad", "vxaided", "vxascsid"};
    auto hub_gone = [&] { return gone(pids["vxastorpeerd"]) || gone(pids["vxa-master"]); };
    ASSERT_TRUE(wait_for([&] { return connected_agents(read_file(peer_log)) == agents || hub_gone(); }, 180s) &&
                !hub_gone())
        << logs();

    std::string check = replace_all(block("check"), README_ENTERPRISE, ENTERPRISE_ROOT);
    std::string walk_out;
    int walk_rc = -1;
    std::set<int> want(std::begin(DATA_GROUPS), std::end(DATA_GROUPS));
    bool served = false;
    wait_for(
        [&] {
            walk_rc = run_block(check, &walk_out, 120s);
            served = walk_rc == 0 && groups_with_rows(parse_varbinds(walk_out)) == want;
            return served || hub_gone();
        },
        300s);
    ASSERT_TRUE(served) << "walk status " << walk_rc << "\n" << walk_out << logs();
    std::cout << "storage MIB served "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
              << " s after the start commands, " << parse_varbinds(walk_out).size() << " variables\n";

    // A member of the IDE RAID's first logical drive fails: its trap reaches the station and
    // root's mailbox through the trapsink and trapemail lines.
    int raid = raid_device(machine);
    ASSERT_GE(raid, 0) << "the machine has no IDE RAID controller";
    const std::string drive = "/devices/" + std::to_string(raid) + "/logical_drives/0";
    ASSERT_EQ(machine.ctl({"set", drive + "/members/1/state", "2"}), 0);
    ASSERT_EQ(machine.ctl({"set", drive + "/state", "2"}), 0);
    const std::string trap = "enterprise=" + ROOT + " generic=6 specific=";
    EXPECT_TRUE(wait_for(
        [&] {
            for (const std::string& line : trap_lines(station))
                if (contains(line, trap + "14004 ") || contains(line, trap + ".14004 ")) return true;
            return false;
        },
        120s))
        << station.log_text() << logs();
    EXPECT_TRUE(wait_for([] { return contains(read_file("/var/mail/root"), "Trap-ID=14004"); }, 60s))
        << read_file("/var/mail/root") << logs();

    // The stop commands end every program, last started first, and nothing stays behind.
    ASSERT_EQ(run_block(block("stop"), &out, 300s), 0) << out << logs();
    for (const auto& [name, pid] : pids) {
        EXPECT_TRUE(gone(pid)) << name << " still runs";
        EXPECT_FALSE(fs::exists("/run/" + name + ".pid")) << name;
    }
    // Only the IDE agent's trap files stay: they are no objects of its list.
    std::vector<std::string> left;
    for (auto& e : fs::recursive_directory_iterator(REGISTRY_ROOT)) {
        std::string rel = fs::relative(e.path(), REGISTRY_ROOT).string();
        if (rel != "ide" && rel.compare(0, 14, "ide/trap14005.") != 0) left.push_back(rel);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "the agents left objects behind";
    std::string queues = read_file("/proc/sysvipc/msg");
    EXPECT_EQ(std::count(queues.begin(), queues.end(), '\n'), 1) << "the queue stays:\n" << queues;
    EXPECT_TRUE(contains(read_file(peer_log), "[vxastorpeer] Done.")) << logs();
    EXPECT_TRUE(contains(read_file("/var/log/norvex/vxa-master.log"), "vxa-master: stopped")) << logs();
    EXPECT_EQ(sanitizer_report(logs()), "");

}

}  // namespace
