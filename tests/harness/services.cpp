/*
 * Starts the SNMP daemons and the storage agents a system test talks to, and reads back what they
 * logged or answered. start_daemon() gives each Net-SNMP daemon a directory, configuration and log
 * of its own and returns once its port shows up under /proc/net. start_storage_mib() builds the
 * full chain in order: snmpd, then vxa-master on its AgentX socket, then the peer whose groups the
 * master registers. A failed start is recorded as a test failure and shows in the returned object,
 * so callers check that before going on. The remaining functions turn trap logs, kernel tables and
 * tool output into values a test can compare.
 */
#include "services.h"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace vxa::test {

namespace {

// mkdtemp replaces the X characters in place, so it needs a writable, terminated copy of the name.
// An empty result means no directory was made.
std::string make_dir(const std::string& what) {
    std::string tmpl = "/tmp/vxa-" + what + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

struct Endpoint {
    std::string proto = "udp";
    std::string addr;
    uint16_t port = 0;
};

// "udp:127.0.0.1:161", "tcp:127.0.0.1:705" or "127.0.0.1:161".
bool parse_endpoint(const std::string& spec, Endpoint* ep) {
    std::string rest = spec;
    auto colon = rest.find(':');
    if (colon != std::string::npos && (rest.compare(0, colon, "udp") == 0 || rest.compare(0, colon, "tcp") == 0)) {
        ep->proto = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
    }
    colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    ep->addr = rest.substr(0, colon);
    ep->port = static_cast<uint16_t>(std::atoi(rest.c_str() + colon + 1));
    // atoi gives 0 for text that is no number, so such a port is refused together with a literal
    // 0.
    return ep->port != 0;
}

// The environment that keeps a daemon's state inside its directory and its MIB loading off.
std::vector<std::string> daemon_env(const std::string& dir) {
    return {"SNMP_PERSISTENT_DIR=" + dir + "/persist", "MIBS=", "MIBDIRS=" + dir + "/no-mibs",
            "SNMPCONFPATH=" + dir};
}

Service start_daemon(const std::string& what, const std::string& program, const std::string& conf_name,
                     const std::string& conf_text, std::vector<std::string> args, const std::string& listen) {
    Service s;
    Endpoint ep;
    if (!parse_endpoint(listen, &ep)) {
        ADD_FAILURE() << what << ": cannot parse listen address " << listen;
        return s;
    }
    s.dir = make_dir(what);
    if (s.dir.empty()) {
        ADD_FAILURE() << what << ": cannot make its directory";
        return s;
    }
    s.conf = s.dir + "/" + conf_name;
    s.log = s.dir + "/" + what + ".log";
    write_file(s.conf, conf_text, 0600);

    // -f keeps the daemon in the foreground, so the pid in s.proc is the daemon itself and not a
    // parent that exits at once. -C with -c makes it read this configuration and not the system's.
    // The listen address goes last, after the options in args.
    std::vector<std::string> argv = {program, "-f", "-C", "-c", s.conf, "-Lf", s.log, "-p", s.dir + "/pid"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(listen);
    s.proc = start(argv, daemon_env(s.dir));
    // A daemon that dies early ends the wait at once. The check below asks running() again because
    // the wait also succeeds in that case, or when another process holds the port.
    bool up = wait_for([&] { return ipv4_bound(ep.proto, ep.addr, ep.port) || !s.proc.running(); }, 20s);
    if (!up || !s.proc.running()) {
        ADD_FAILURE() << what << " did not come up on " << listen << "\n--- log:\n"
                      << read_file(s.log) << "\n--- stderr:\n" << s.proc.err();
        stop(s.proc, SIGKILL, 5s);
        // The pid goes back to the value of a Service that never started a process.
        s.proc.pid = -1;
    }
    return s;
}

}  // namespace

Service start_snmpd(const std::string& conf_text, const std::vector<std::string>& extra_args,
                    const std::string& listen) {
    return start_daemon("snmpd", "/usr/sbin/snmpd", "snmpd.conf", conf_text, extra_args, listen);
}

// The -F format puts each trap on one line that starts with TRAP_LINE_PREFIX, which is how
// trap_lines() tells traps from the daemon's own messages. %V sets "| " as the separator between
// the variables that %v prints.
Service start_snmptrapd(const std::string& extra_conf, const std::string& listen) {
    // -n: addresses stay numeric (no resolver inside the sandbox); -On: numeric OIDs.
    std::vector<std::string> args = {
        "-n", "-On", "-F",
        std::string(TRAP_LINE_PREFIX) +
            "enterprise=%N generic=%w specific=%q agent=%a community=%P vars:%V| %v\n"};
    return start_daemon("snmptrapd", "/usr/sbin/snmptrapd", "snmptrapd.conf",
                        "disableAuthorization yes\n" + extra_conf, args, listen);
}

void stop_service(Service& s) {
    if (s.ok()) stop(s.proc, SIGTERM, 10s);
}

std::string agentx_master_conf(const std::string& agentx) {
    return "master agentx\nagentXSocket " + agentx +
           "\nagentXTimeout 30\nagentXRetries 0\nrocommunity public 127.0.0.1\n";
}

bool start_storage_master(StorageMib& m, const std::string& agentx, const std::string& conf_extra) {
    m.snmpd = start_snmpd(agentx_master_conf(agentx) + conf_extra);
    if (!m.snmpd.ok()) return false;
    m.master = start({program("masteragent/vxa-master"), "-x", agentx});
    // The master's standard error is the sign of readiness: the wait ends when it names its
    // sub-agent address or when the process has gone.
    if (!wait_for([&] { return contains(m.master.err(), "sub-agents at") || !m.master.running(); }, 20s) ||
        !m.master.running()) {
        ADD_FAILURE() << "vxa-master did not start: " << m.master.err();
        return false;
    }
    return true;
}

// Any early return leaves ready unset but keeps the handles of what did start, so
// stop_storage_mib() can still end those processes. peer_env reaches the peer alone.
StorageMib start_storage_mib(const std::string& agentx, const std::string& conf_extra,
                             const std::vector<std::string>& peer_env) {
    StorageMib m;
    if (!start_storage_master(m, agentx, conf_extra)) return m;
    m.peer = start({program("peer/vxastorpeerd")}, peer_env);
    // Six "registered by" lines in the master's log mean that the storage groups are in place; a
    // query sent sooner could find some missing.
    if (!wait_for([&] { return count_of(m.master.err(), "registered by") >= 6 || !m.peer.running(); }, 30s) ||
        !m.peer.running()) {
        ADD_FAILURE() << "the storage groups were not registered: " << m.master.err() << m.peer.err();
        return m;
    }
    m.ready = true;
    return m;
}

// Stops in the reverse of the start order and skips parts that never ran.
void stop_storage_mib(StorageMib& m) {
    if (m.peer.pid > 0) stop(m.peer, SIGKILL, 5s);
    if (m.master.pid > 0) stop(m.master);
    if (m.snmpd.ok()) stop_service(m.snmpd);
}

std::vector<std::string> trap_lines(const Service& trapd) {
    std::vector<std::string> lines;
    std::istringstream in(trapd.log_text());
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(TRAP_LINE_PREFIX, 0) == 0) lines.push_back(line);
    return lines;
}

// Counts the trap lines of the whole log, not those new since the last call: with 2 already there,
// waiting for one more takes a count of 3.
bool wait_traps(const Service& trapd, int count, std::chrono::milliseconds deadline) {
    return wait_for([&] { return static_cast<int>(trap_lines(trapd).size()) >= count; }, deadline);
}

// True when some System V message queue is empty, was last written by peer and last read by agent,
// which together show that the agent has taken the peer's reply.
bool queue_reply_taken(pid_t peer, pid_t agent) {
    std::istringstream in(read_file("/proc/sysvipc/msg"));
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long key, id, perms, cbytes, qnum, lspid, lrpid;
        if ((f >> key >> id >> perms >> cbytes >> qnum >> lspid >> lrpid) && qnum == 0 && lspid == peer &&
            lrpid == agent)
            return true;
    }
    return false;
}

bool ipv4_bound(const std::string& proto, const std::string& addr, uint16_t port) {
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return false;
    // /proc/net shows the address as the host-order word of the network-order bytes.
    char want[32];
    snprintf(want, sizeof want, "%08X:%04X", static_cast<unsigned>(a.s_addr), port);
    std::istringstream in(read_file("/proc/net/" + proto));
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // TCP must be listening (0A); a bound UDP socket shows 07.
        if (local == want && (proto != "tcp" || state == "0A")) return true;
    }
    return false;
}

// -On prints names as numbers with a leading dot, which parse_varbinds() relies on. The host comes
// last so that a caller can append the OIDs.
std::vector<std::string> snmp_tool(const char* tool, const char* community) {
    return {std::string("/usr/bin/") + tool, "-v2c", "-c", community, "-On", "-Ox", "-t", "30", "-r", "0",
            "127.0.0.1"};
}

std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// A line that does not start a new variable continues the last one, as long hex values wrap.
// ".1.3.6.1 = Hex-STRING: 41 42" followed by "43 44" gives the value "Hex-STRING:41424344". Lines
// before the first variable are dropped.
std::vector<varbind> parse_varbinds(const std::string& out) {
    std::vector<varbind> vbs;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find(" = ");
        if (!line.empty() && line[0] == '.' && eq != std::string::npos)
            vbs.push_back({line.substr(0, eq), squeeze(line.substr(eq + 3))});
        else if (!vbs.empty())
            vbs.back().value += squeeze(line);
    }
    return vbs;
}

// The leading dot yields an empty first part, which is skipped: ".1.3.6" gives 1, 3, 6. A part
// that does not begin with a number, as in "iso.3", makes stoul throw.
std::vector<uint32_t> oid_components(const std::string& dotted) {
    std::vector<uint32_t> v;
    std::istringstream in(dotted);
    std::string part;
    while (std::getline(in, part, '.'))
        if (!part.empty()) v.push_back(static_cast<uint32_t>(std::stoul(part)));
    return v;
}

}  // namespace vxa::test
