// vxa-agentx-floor: the cheapest AgentX sub-agent the agent library allows, for walk-bench.
// It serves a one-column table ROOT.1.i = INTEGER i (i = 1..COUNT) from memory, so a walk
// through snmpd measures what snmpd's AgentX path costs on its own: vxa-master cannot walk
// faster than this, whatever the peer behind it does.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/dottedoid.h"

namespace {

// main fills this before it registers the handler, and later code just reads it. Its size is the
// prefix length for both lookups, so an instance name is one id longer.
std::vector<oid> g_column;  // ROOT.1
unsigned long g_count = 0;
// sig_atomic_t is the type a signal handler may write; volatile makes the main loop reload it on
// each turn.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// The row a GET names, or 0.
unsigned long row_of(const netsnmp_variable_list* vb) {
    // The length test comes first, so the compare and the index read below stay inside the name.
    // ROOT.1 itself and ROOT.1.5.0 both give 0.
    if (vb->name_length != g_column.size() + 1 ||
        snmp_oid_compare(vb->name, g_column.size(), g_column.data(), g_column.size()) != 0)
        return 0;
    unsigned long i = vb->name[g_column.size()];
    return i >= 1 && i <= g_count ? i : 0;
}

// The first row after the name, or 0 when the column has none.
unsigned long row_after(const netsnmp_variable_list* vb) {
    const size_t n = g_column.size();
    // Clipping to n ids makes any name inside the column compare equal. A shorter name such as
    // ROOT sorts before it and gets row 1.
    int c = snmp_oid_compare(vb->name, std::min<size_t>(vb->name_length, n), g_column.data(), n);
    if (c < 0 || (c == 0 && vb->name_length <= n)) return 1;
    if (c > 0) return 0;
    // Ids after the index need no look: ROOT.1.5 and ROOT.1.5.9 both lead to row 6. Index 0 leads
    // to row 1, and the last row to 0.
    unsigned long i = vb->name[n];
    return i < g_count ? i + 1 : 0;
}

void answer(netsnmp_variable_list* vb, unsigned long row) {
    std::vector<oid> name = g_column;
    name.push_back(row);
    long value = static_cast<long>(row);
    // A GETNEXT answer must carry the name of the row found, not the one asked for. For a GET this
    // writes the same name again.
    snmp_set_var_objid(vb, name.data(), name.size());
    snmp_set_var_typed_value(vb, ASN_INTEGER, &value, sizeof value);
}

int handle(netsnmp_mib_handler*, netsnmp_handler_registration*, netsnmp_agent_request_info* info,
           netsnmp_request_info* requests) {
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        if (info->mode == MODE_GET) {
            if (unsigned long row = row_of(r->requestvb)) answer(r->requestvb, row);
            else netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
        } else if (info->mode == MODE_GETNEXT) {
            // With no row left the varbind stays untouched, which lets the agent go on to what is
            // registered after this subtree.
            if (unsigned long row = row_after(r->requestvb)) answer(r->requestvb, row);
        }
    }
    return SNMP_ERR_NOERROR;
}

int parse_oid(const char* text, std::vector<oid>& out) {
    uint32_t ids[MAX_OID_LEN];
    int n = dotted_oid_ids(text, ids, MAX_OID_LEN);
    if (n <= 0) return -1;
    // The ids are copied one by one because net-snmp's oid type can be wider than uint32_t.
    out.assign(ids, ids + n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<oid> root;
    char* end = nullptr;
    // The argument count is tested first, so argv[2] and argv[3] exist when read. The comma
    // expression stores the count, then tests where strtoul stopped: "12x" leaves end at the x and
    // prints the usage.
    if (argc != 4 || parse_oid(argv[2], root) < 0 || (g_count = strtoul(argv[3], &end, 10), *end != '\0')) {
        fprintf(stderr, "usage: vxa-agentx-floor AGENTX-SOCKET ROOT-OID COUNT\n");
        return 2;
    }
    g_column = root;
    g_column.push_back(1);
    // Role 1 makes this process a sub-agent. Role and socket must be set before init_agent, which
    // acts on them.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, argv[1]);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    init_agent("vxa-agentx-floor");
    init_snmp("vxa-agentx-floor");
    netsnmp_handler_registration* reg =
        netsnmp_create_handler_registration("vxa-agentx-floor", handle, root.data(), root.size(), HANDLER_CAN_RONLY);
    if (!reg || netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
        fprintf(stderr, "vxa-agentx-floor: snmpd refused the registration\n");
        return 1;
    }
    // The flags stay zero, without SA_RESTART, so a signal also interrupts the blocking wait in
    // the main loop.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    while (!g_stop) agent_check_and_process(1);
    snmp_shutdown("vxa-agentx-floor");
    return 0;
}
