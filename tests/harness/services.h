// The real SNMP daemons a system test needs: snmpd as the local agent (and AgentX master) and
// snmptrapd as a trap receiver, each with its own configuration, log file and persistent
// directory under /tmp, started inside the sandbox and waited for until they listen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace vxa::test {

struct Service {
    Proc proc;
    std::string dir;   // private directory: configuration, log, persistent state
    std::string conf;  // the configuration file the daemon reads (and only that one)
    std::string log;   // the daemon's own log file

    bool ok() const { return proc.pid > 0; }
    std::string log_text() const { return read_file(log); }
};

// Every line snmptrapd logs for a trap starts with this, so one trap is one line:
//   TRAP enterprise=E generic=G specific=S agent=A community=C vars: OID = TYPE: VALUE| ...
constexpr const char* TRAP_LINE_PREFIX = "TRAP ";

// Starts /usr/sbin/snmpd with conf_text as its only configuration, listening on
// listen (default udp:127.0.0.1:161), and waits until the UDP port is bound. No MIB files are
// loaded. extra_args go before the listen address (e.g. {"-x", "tcp:127.0.0.1:705"}).
// On failure the test gets a failure and the Service has no process (ok() is false).
Service start_snmpd(const std::string& conf_text, const std::vector<std::string>& extra_args = {},
                    const std::string& listen = "udp:127.0.0.1:161");

// Starts /usr/sbin/snmptrapd accepting every community, logging one line per trap (see
// TRAP_LINE_PREFIX) to its log, on listen (default udp:127.0.0.1:162); waits until it is bound.
Service start_snmptrapd(const std::string& extra_conf = "", const std::string& listen = "udp:127.0.0.1:162");

// SIGTERM, then SIGKILL after the deadline; the directory stays for post-mortem reading.
void stop_service(Service& s);

// snmpd's configuration as the AgentX master on agentx that vxa-master joins, letting 127.0.0.1
// read with community public. A SET holds the sub-agent for up to two 10-second reply waits, so
// snmpd waits longer than its default for an answer.
std::string agentx_master_conf(const std::string& agentx);
// The line that adds writing with community private from 127.0.0.1.
constexpr const char* RWCOMMUNITY_LINE = "rwcommunity private 127.0.0.1\n";

// The SNMP side of the storage MIB: snmpd as AgentX master on agentx (such as
// "unix:/tmp/NAME.agentx"), vxa-master as its sub-agent and the peer manager, started in that
// order; the MIB is served once vxa-master has registered every storage group. snmpd.conf lets
// 127.0.0.1 read with community public, and conf_extra adds to it; peer_env is the peer manager's
// extra environment. On failure the test gets a failure and ok() is false.
struct StorageMib {
    Service snmpd;
    Proc master, peer;
    bool ready = false;

    bool ok() const { return ready; }
};
StorageMib start_storage_mib(const std::string& agentx, const std::string& conf_extra = "",
                             const std::vector<std::string>& peer_env = {});
// The first two of them: snmpd and vxa-master, waited for until vxa-master has joined; ok()
// stays false, the peer manager is the caller's to start (into peer). false with a test failure
// when either did not come up.
bool start_storage_master(StorageMib& m, const std::string& agentx, const std::string& conf_extra = "");
// The peer manager killed (a stop takes its groups off vxa-master one a second), then vxa-master
// and snmpd stopped; whatever of them runs.
void stop_storage_mib(StorageMib& m);

// The trap lines snmptrapd has logged so far.
std::vector<std::string> trap_lines(const Service& trapd);
// Waits until at least count trap lines are logged; false at the deadline.
bool wait_traps(const Service& trapd, int count, std::chrono::milliseconds deadline = 20s);

// True when the agent has taken the peer's last message (its registration reply) off the queue
// and nothing waits there, as /proc/sysvipc/msg shows (last sender and last receiver). A signal
// during an agent's registration wait drops the registration, so tests raise traps only after.
bool queue_reply_taken(pid_t peer, pid_t agent);

// True when a socket of the protocol ("udp" or "tcp") is bound to the IPv4 address (dotted,
// "0.0.0.0" for any) and port, as /proc/net shows it. A TCP socket must be listening.
bool ipv4_bound(const std::string& proto, const std::string& addr, uint16_t port);

// The argument vector of a Debian SNMP tool (snmpget, snmpwalk, snmpset, ...) asking 127.0.0.1
// with SNMPv2c and community, numeric OIDs and hex strings, and a timeout that covers a SET's
// two reply waits; the caller appends OIDs and values.
std::vector<std::string> snmp_tool(const char* tool, const char* community);

// One varbind of a tool's output: the numeric OID and "TYPE:VALUE" with every blank removed.
struct varbind {
    std::string oid;
    std::string value;
};

// Text with every blank removed.
std::string squeeze(const std::string& s);
// A tool's "OID = TYPE: VALUE" lines (long hex strings wrap onto more lines) as varbinds.
std::vector<varbind> parse_varbinds(const std::string& out);
// The numbers of a dotted OID (".1.3.6" or "1.3.6").
std::vector<uint32_t> oid_components(const std::string& dotted);

}  // namespace vxa::test
