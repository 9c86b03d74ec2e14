// vxa-master: stands in for the maker's SNMP master agent. It is an AgentX sub-agent of the
// local snmpd and the master side of the datagram protocol, so SNMP clients reach the storage
// groups that a sub-agent registers over datagrams.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/dottedoid.h"
#include "common/log.h"
#include "masteragent/peerlink.h"
#include "masteragent/translate.h"
#include "vxa_config.h"

namespace {

constexpr const char* APP_NAME = "vxa-master";
// A SET may take 20 seconds. We ask snmpd for this timeout in our session and registrations,
// but snmpd applies its own agentXTimeout, which its configuration must raise as well.
constexpr int AGENTX_TIMEOUT_S = 30;
// How soon a restarted snmpd is found again (a first connection is retried by the library).
constexpr int AGENTX_PING_S = 2;

master_link g_link;
std::vector<uint32_t> g_root;  // ENTERPRISE_ROOT

// A group stays registered with snmpd once a sub-agent has registered it, also after the
// sub-agent unregisters it: snmpd ends a walk with the end of the MIB when a subtree it has just
// asked us about goes away before our answer is in, and the next group's registrations are
// still there. An unregistered group answers as an empty subtree, as snmpd does for one that
// no one registered.
struct group_reg {
    netsnmp_handler_registration* reg = nullptr;
    uint16_t port = 0;
    bool served = false;  // registered by a sub-agent, not unregistered since
};
std::map<int32_t, group_reg> g_regs;

volatile sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};  // the signal handler's wake-up for the blocking select

void on_signal(int) {
    g_stop = 1;
    int saved = errno;
    if (g_wake[1] >= 0) (void)!write(g_wake[1], "x", 1);
    errno = saved;
}

void on_wake(int fd, void*) {
    char buf[16];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

void on_datagram(int, void*) { link_drain(g_link); }

// The library logs in pieces; a line goes out once it is whole.
int log_from_library(int, int, void*, void* server) {
    static std::string pending;
    const auto* m = static_cast<const snmp_log_message*>(server);
    if (m && m->msg) pending += m->msg;
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty()) log_printf(stderr, "net-snmp: %s\n", line.c_str());
    }
    return 0;
}

std::vector<uint32_t> name_of(const netsnmp_variable_list* vb) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < vb->name_length; ++i) v.push_back(static_cast<uint32_t>(vb->name[i]));
    return v;
}

int group_of(const netsnmp_handler_registration* reg) {
    return static_cast<int>(reg->rootoid[reg->rootoid_len - 1]);
}

// While it moves between subtrees the agent library may ask the same thing more than once for
// one PDU; within a pass over snmpd's requests one answer serves them all.
std::map<std::tuple<uint16_t, int32_t, std::vector<uint32_t>>, std::optional<peer_answer>> g_pass;

int ask(uint16_t port, int32_t type, const std::vector<uint32_t>& name, peer_answer& a) {
    auto key = std::make_tuple(port, type, name);
    if (auto it = g_pass.find(key); it != g_pass.end()) {
        if (!it->second) return -1;
        a = *it->second;
        return 0;
    }
    int r = type == SUBAGENT_REQ_GETNEXT ? link_getnext(g_link, port, name, a, MASTER_GET_TIMEOUT_MS)
                                         : link_exchange(g_link, port, type, name, {}, a, MASTER_GET_TIMEOUT_MS);
    g_pass[key] = r == 0 ? std::optional<peer_answer>(a) : std::nullopt;
    return r;
}

void handle_get(uint16_t port, netsnmp_agent_request_info* info, netsnmp_request_info* r) {
    std::vector<uint32_t> name = name_of(r->requestvb);
    peer_answer a;
    if (name.size() > SUBAGENT_MAX_OID ||
        ask(port, SUBAGENT_REQ_GET, name, a) < 0 ||
        answer_to_varbind(a, r->requestvb) < 0)
        netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
}

// Nothing set on the varbind tells the agent library this subtree has no more to give: only
// the sub-agent's own answer may say that. A request that could not be asked or answered is an
// error the manager sees; passing over the rest of the subtree instead would end its walk early
// or make it skip what it never got.
void handle_getnext(uint16_t port, const netsnmp_handler_registration* reg, netsnmp_agent_request_info* info,
                    netsnmp_request_info* r) {
    std::vector<uint32_t> name = name_of(r->requestvb);
    peer_answer a;
    auto fail = [&] { netsnmp_set_request_error(info, r, SNMP_ERR_GENERR); };
    if (r->inclusive && name.size() <= SUBAGENT_MAX_OID) {
        if (ask(port, SUBAGENT_REQ_GET, name, a) < 0) return fail();
        if (answer_to_varbind(a, r->requestvb) == 0) return;
    }
    // No OID of the datagram's 30 components lies between a longer request and its first 30
    // components, so asking for the next after those is exact.
    std::vector<uint32_t> asked(name.begin(), name.begin() + std::min<size_t>(name.size(), SUBAGENT_MAX_OID));
    std::vector<uint32_t> root(reg->rootoid, reg->rootoid + reg->rootoid_len);
    if (ask(port, SUBAGENT_REQ_GETNEXT, asked, a) < 0) return fail();
    if (!next_in_subtree(root, name, a)) return;
    if (answer_to_varbind(a, r->requestvb) < 0) return fail();
    std::vector<oid> next(a.oid.begin(), a.oid.end());
    snmp_set_var_objid(r->requestvb, next.data(), next.size());
}

// Once one varbind of a SET has failed, later ones are not sent: the sub-agent commits each
// SET at once and nothing could undo them.
bool g_set_failed = false;

// From a SET's first phase to its last, snmpd still talks to us about the SET's subtree; its
// group going away or changing hands meanwhile would leave snmpd's transaction half done.
// Unregistrations wait until the SET is over (bounded, should snmpd never finish it).
std::optional<std::chrono::steady_clock::time_point> g_set_open;
constexpr auto SET_OPEN_LIMIT = std::chrono::seconds(AGENTX_TIMEOUT_S + 5);

// What snmpd answers for a subtree no one registered: no such object, nothing next, not writable.
void answer_unserved(netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        if (info->mode == MODE_GET) netsnmp_set_request_error(info, r, SNMP_NOSUCHOBJECT);
        if (info->mode == MODE_SET_RESERVE1) netsnmp_set_request_error(info, r, SNMP_ERR_NOTWRITABLE);
        // A SET begun while the group was served never reaches its owner now.
        if (info->mode == MODE_SET_ACTION) netsnmp_set_request_error(info, r, SNMP_ERR_COMMITFAILED);
    }
}

int handle_storage(netsnmp_mib_handler*, netsnmp_handler_registration* reg,
                   netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    auto it = g_regs.find(group_of(reg));
    if (it == g_regs.end() || !it->second.served) {
        answer_unserved(info, requests);
        return SNMP_ERR_NOERROR;
    }
    uint16_t port = it->second.port;
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        switch (info->mode) {
        case MODE_GET:
            handle_get(port, info, r);
            break;
        case MODE_GETNEXT:
            handle_getnext(port, reg, info, r);
            break;
        case MODE_SET_RESERVE1: {
            g_set_failed = false;
            g_set_open = std::chrono::steady_clock::now();
            set_value v;
            int err = varbind_to_set_value(r->requestvb, v);
            if (err == SNMP_ERR_NOERROR && r->requestvb->name_length > SUBAGENT_MAX_OID)
                err = SNMP_ERR_NOTWRITABLE;
            if (err != SNMP_ERR_NOERROR) netsnmp_set_request_error(info, r, err);
            break;
        }
        case MODE_SET_ACTION: {
            // The sub-agent runs its owner's check and commit itself, so the SET goes out once.
            if (g_set_failed) break;
            set_value v;
            varbind_to_set_value(r->requestvb, v);
            std::vector<uint32_t> name = name_of(r->requestvb);
            peer_answer a;
            g_pass.clear();
            if (link_exchange(g_link, port, SUBAGENT_REQ_SET, name, v, a, MASTER_SET_TIMEOUT_MS) < 0 ||
                a.type == SUBAGENT_ANS_ERROR) {
                g_set_failed = true;
                netsnmp_set_request_error(info, r, SNMP_ERR_COMMITFAILED);
            }
            break;
        }
        case MODE_SET_COMMIT:
        case MODE_SET_FREE:
        case MODE_SET_UNDO:
            // The SET's last phase: nothing is held between phases, but now it is over.
            g_set_open.reset();
            break;
        default:  // RESERVE2
            break;
        }
    }
    return SNMP_ERR_NOERROR;
}

void register_group(const group_event& e) {
    auto it = g_regs.find(e.group);
    if (it != g_regs.end()) {
        it->second.port = e.port;
        log_printf(stderr, it->second.served ? "vxa-master: group %d registered again by %s at port %u\n"
                                             : "vxa-master: group %d registered by %s at port %u\n",
                   e.group, e.name.c_str(), e.port);
        it->second.served = true;
        return;
    }
    std::vector<oid> root(g_root.begin(), g_root.end());
    root.push_back(static_cast<oid>(e.group));
    std::string label = "vxa-storage-" + std::to_string(e.group);
    netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
        label.c_str(), handle_storage, root.data(), root.size(), HANDLER_CAN_RWRITE);
    if (!reg) {
        log_printf(stderr, "vxa-master: cannot create the registration of group %d\n", e.group);
        g_link.groups.erase(e.group);
        return;
    }
    reg->timeout = AGENTX_TIMEOUT_S;
    if (netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
        // The library releases a registration it refuses.
        log_printf(stderr, "vxa-master: snmpd refused group %d\n", e.group);
        g_link.groups.erase(e.group);
        return;
    }
    g_regs[e.group] = {reg, e.port, true};
    log_printf(stderr, "vxa-master: group %d registered by %s at port %u\n", e.group,
               e.name.c_str(), e.port);
}

// The sub-agent's unregistration: the group is no longer served, its subtree stays with snmpd.
void unregister_group(int32_t group) {
    auto it = g_regs.find(group);
    if (it == g_regs.end() || !it->second.served) return;
    it->second.served = false;
    it->second.port = 0;
    log_printf(stderr, "vxa-master: group %d unregistered\n", group);
}

// At the stop every subtree goes back to snmpd.
void release_group(std::map<int32_t, group_reg>::iterator it) {
    netsnmp_unregister_handler(it->second.reg);
    if (it->second.served) log_printf(stderr, "vxa-master: group %d unregistered\n", it->first);
    g_regs.erase(it);
}

void apply_events() {
    if (g_set_open) {
        if (std::chrono::steady_clock::now() - *g_set_open < SET_OPEN_LIMIT) return;
        g_set_open.reset();
    }
    while (!g_link.events.empty()) {
        group_event e = std::move(g_link.events.front());
        g_link.events.pop_front();
        if (e.reg)
            register_group(e);
        else
            unregister_group(e.group);
    }
}

int parse_root(std::vector<uint32_t>& out) {
    uint32_t ids[MAX_OID_LEN];
    int n = dotted_oid_ids(ENTERPRISE_ROOT, ids, MAX_OID_LEN);
    if (n <= 0) return -1;
    out.assign(ids, ids + n);
    return 0;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void usage() { fprintf(stderr, "usage: vxa-master [-x AGENTX-SOCKET]\n"); }

}  // namespace

int main(int argc, char** argv) {
    line_buffer_output();
    agentlog_init(argv[0]);
    const char* agentx_socket = nullptr;
    int c;
    while ((c = getopt(argc, argv, "x:h")) != -1) {
        switch (c) {
        case 'x': agentx_socket = optarg; break;
        case 'h': usage(); return 0;
        default: usage(); return 2;
        }
    }
    if (optind != argc) {
        usage();
        return 2;
    }
    if (parse_root(g_root) < 0) {
        log_printf(stderr, "vxa-master: bad enterprise root %s\n", ENTERPRISE_ROOT);
        return 1;
    }

    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) < 0) {
        log_printf(stderr, "vxa-master: pipe() failed: %s\n", strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (link_open(g_link, master_socket_base(MASTER_CONF_PATH)) < 0) return 1;

    // The library gets a private, empty directory for configuration, state and MIBs: it reads
    // no configuration, loads no MIB files and leaves nothing behind.
    char private_dir[] = "/tmp/vxa-master.XXXXXX";
    if (!mkdtemp(private_dir)) {
        log_printf(stderr, "vxa-master: mkdtemp() failed: %s\n", strerror(errno));
        return 1;
    }
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", private_dir, 1);
    setenv("SNMPCONFPATH", private_dir, 1);
    snmp_disable_log();
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, log_from_library, nullptr);
    snmp_enable_calllog();
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    if (agentx_socket) netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, agentx_socket);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT, AGENTX_TIMEOUT_S * 1000000);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_RETRIES, 0);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, AGENTX_PING_S);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, private_dir);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, private_dir);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, private_dir);
    init_agent(APP_NAME);
    init_snmp(APP_NAME);

    register_readfd(g_wake[0], on_wake, nullptr);
    register_readfd(g_link.fd, on_datagram, nullptr);
    log_printf(stderr, "vxa-master: sub-agents at 127.0.0.1:%u, AgentX %s\n", g_link.base,
               agentx_socket ? agentx_socket : "default");
    // A sub-agent that ran before us registers again.
    link_send_restart(g_link);

    while (!g_stop) {
        agent_check_and_process(1);
        g_pass.clear();
        apply_events();
    }
    // A SET that snmpd has not finished with us: its last phase is on its way. Unregistering now
    // would take that phase in while the library waits for the unregister's answer, and the
    // library drops it there without releasing what it holds for it. Let the SET end first,
    // within the same bound as the unregistrations it holds.
    const auto stopped_at = std::chrono::steady_clock::now();
    while (g_set_open && std::chrono::steady_clock::now() - stopped_at < SET_OPEN_LIMIT) {
        agent_check_and_process(1);
        g_pass.clear();
    }

    while (!g_regs.empty()) release_group(g_regs.begin());
    unregister_readfd(g_link.fd);
    unregister_readfd(g_wake[0]);
    snmp_shutdown(APP_NAME);
    link_close(g_link);
    if (nftw(private_dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS) != 0)
        log_printf(stderr, "vxa-master: cannot remove %s: %s\n", private_dir, strerror(errno));
    log_printf(stderr, "vxa-master: stopped\n");
    return 0;
}
