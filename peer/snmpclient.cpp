/*
 * Talks to the SNMP library for the peer: it reads snmpd.conf, queries an agent and sends traps.
 * find_community_string runs the one configuration read, during which the library calls the three
 * conf handlers to fill the shared state g; the trap getters start that read themselves and hand
 * out malloc'd copies. A query needs init_snmp_appname, then init_snmp_connection, then
 * snmp_get_pdu or its typed wrappers. The session takes the community known when it opens, so a
 * configured one must be read before that. The trap session and PDU functions use nothing from g
 * and work on their arguments alone.
 */
#include "peer/snmpclient.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/dottedoid.h"
#include "common/log.h"
#include "protocol/vxaconf.h"

namespace {

constexpr int MAX_GET_OID = 128;  // the library's OID length limit

struct trap_sink {
    std::string host;
    std::string community;  // empty: none given
};

// Process-wide state; only the main thread uses it (after init_snmp_appname at start-up).
struct client_state {
    // Empty means init_snmp_appname has not run; init_snmp_connection then refuses to open.
    char appname[SNMP_APPNAME_LEN + 1] = {};
    std::string default_community = SNMP_BUILTIN_COMMUNITY;
    netsnmp_session* query = nullptr;
    // Set just before the configuration is read and cleared only by snmp_client_reset.
    int conf_read = 0;
    // Empty means no usable community line was found; the query session then falls back to
    // default_community.
    std::string community;
    bool community_rw = false;
    // The caller's wish, stored before the read because community_conf_handler consults it for
    // each line.
    bool prefer_rw = false;
    std::string trap_community;
    std::vector<trap_sink> sinks;
} g;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The views point into the caller's text and are valid only as long as it is. "  public
// localhost\n" gives "public" and "localhost"; a blank line gives no words.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        // Trailing blanks leave i equal to start, so no empty word is added.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Uses malloc because callers release the texts with free. The terminator is added here since a
// view need not have one; an empty view gives "", not nullptr.
char* dup_text(std::string_view s) {
    auto* p = static_cast<char*>(malloc(s.size() + 1));
    if (!p) return nullptr;
    memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Library log lines become the program's log lines.
int library_log(int, int, void* server_arg, void*) {
    auto* m = static_cast<snmp_log_message*>(server_arg);
    if (!m || !m->msg) return 0;
    size_t n = strlen(m->msg);
    // A message that already ends in a newline is passed on as it is, so no blank lines appear in
    // the log.
    if (n > 0 && m->msg[n - 1] == '\n') log_printf(stderr, "%s", m->msg);
    else log_printf(stderr, "%s\n", m->msg);
    return 0;
}

// Components are converted one by one because the library's oid type can be wider than 32 bits; a
// byte copy would then garble them. False for a null, empty or overlong OID, with *out untouched.
bool to_library_oid(const uint32_t* ids, int count, std::vector<oid>* out) {
    if (!ids || count <= 0 || count > MAX_OID_LEN) return false;
    out->assign(ids, ids + count);
    return true;
}

}  // namespace

// Recursive, so a caller holding the lock across several steps, such as building and sending one
// trap, can still call functions here that take it. The local static is created on first use,
// whatever the order of static initialisation.
std::recursive_mutex& snmp_library_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// The lock is held through the whole set-up, so a second thread arriving early waits until it is
// finished and does not see done set over a half-configured library.
void snmp_library_init() {
    std::lock_guard guard(snmp_library_lock());
    static bool done = false;
    if (done) return;
    done = true;
    // Only our handler stays: the library would otherwise write to standard error on its own.
    snmp_disable_log();
    // The callback is registered before its log handler is enabled, so the first message passed on
    // already has a receiver. LOG_DEBUG as the limit lets every priority through.
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, library_log, nullptr);
    if (netsnmp_log_handler* h = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG))
        netsnmp_enable_this_loghandler(h);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // snmpd.conf is snmpd's file: most of its tokens are not ours.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
}

int init_snmp_appname(const char* name) {
    // strncpy leaves no terminator when the name has 31 characters or more, hence the explicit
    // zero after it. A null name is stored as empty, which counts as not set.
    std::strncpy(g.appname, name ? name : "", SNMP_APPNAME_LEN);
    g.appname[SNMP_APPNAME_LEN] = '\0';
    return 0;
}

// Null or empty text leaves the present default in place; longer text is cut at
// SNMP_COMMUNITY_LEN.
void set_default_community(const char* community) {
    if (community && *community) g.default_community.assign(community, strnlen(community, SNMP_COMMUNITY_LEN));
}

// The pointer is into g and may dangle after the next set_default_community.
const char* default_community() { return g.default_community.c_str(); }

int init_snmp_connection(const char* host, long timeout, int retries) {
    if (g.appname[0] == '\0') {
        log_printf(stderr, "init_snmp_connection: init_snmp_appname () must be called first!\n");
        return -1;
    }
    snmp_library_init();
    std::lock_guard guard(snmp_library_lock());
    netsnmp_session s;
    // Fills in the library's defaults, which is why a negative timeout or retries can simply be
    // left unassigned below.
    snmp_sess_init(&s);
    if (timeout >= 0) s.timeout = timeout;
    if (retries >= 0) s.retries = retries;
    s.version = SNMP_VERSION_1;
    // peer and community are locals that the session only points to; snmp_open makes its own
    // copies, so they need to last just until it returns.
    std::string peer = host ? host : "";
    s.peername = peer.data();
    std::string community = g.community.empty() ? g.default_community : g.community;
    s.community = reinterpret_cast<u_char*>(community.data());
    s.community_len = community.size();
    netsnmp_session* opened = snmp_open(&s);
    if (!opened) {
        // No session exists after a failed open, so the error is read from the template s.
        snmp_sess_perror("snmpget", &s);
        return -1;
    }
    g.query = opened;
    return 0;
}

int init_snmp_connection_default(const char* host) {
    return init_snmp_connection(host, SNMP_QUERY_TIMEOUT_US, SNMP_QUERY_RETRIES);
}

void close_snmp_connection() {
    std::lock_guard guard(snmp_library_lock());
    if (g.query) snmp_close(g.query);
    // Cleared so that a second close does nothing and a later snmp_get_pdu returns -999 instead of
    // using a closed session.
    g.query = nullptr;
}

// Sends a GET for one OID and repeats it without the offending variable while the agent reports an
// error. The caller must free *response whenever it is not nullptr, which includes the -1 result.
int snmp_get_pdu(const char* oid_text, snmp_pdu** response, int* lib_error) {
    if (response) *response = nullptr;
    uint32_t ids[MAX_GET_OID];
    int count = dotted_oid_ids(oid_text, ids, MAX_GET_OID);
    std::lock_guard guard(snmp_library_lock());
    if (count <= 0) {
        snmp_perror(oid_text ? oid_text : "(none)");
        return -999;
    }
    // On this and the other early returns *lib_error is not written, so callers should set it
    // beforehand if they read it.
    if (!g.query) return -999;
    std::vector<oid> name(ids, ids + count);
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    if (!request) return -999;
    // A GET carries only the name; the value slot is null and the agent fills it in.
    snmp_add_null_var(request, name.data(), name.size());
    // Each repair drops one variable, so this ends after as many rounds as there are variables.
    for (;;) {
        netsnmp_pdu* answer = nullptr;
        int status = snmp_synch_response(g.query, request, &answer);  // releases the request
        // Written each round, so the caller sees the library error of the last attempt.
        if (lib_error) *lib_error = g.query->s_snmp_errno;
        if (status == STAT_SUCCESS && answer && answer->errstat == SNMP_ERR_NOERROR) {
            // An answer with no variables counts as noSuchObject and so gives -1, though the agent
            // reported no error.
            int type = answer->variables ? answer->variables->type : SNMP_NOSUCHOBJECT;
            if (response) *response = answer;
            else snmp_free_pdu(answer);
            return (type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW) ? -1 : 0;
        }
        if (status == STAT_SUCCESS && answer) {
            // The repaired request is a fresh copy without the variable the agent complained
            // about, so the answer can be freed right after. With one variable in the request, a
            // noSuchName leaves nothing to ask for: the result is null and the function returns
            // -3.
            request = snmp_fix_pdu(answer, SNMP_MSG_GET);
            snmp_free_pdu(answer);
            if (!request) return -3;
            continue;
        }
        if (answer) snmp_free_pdu(answer);
        return status == STAT_TIMEOUT ? -2 : -999;
    }
}

int snmp_get_integer(const char* oid_text, int32_t* value, int* lib_error) {
    netsnmp_pdu* answer = nullptr;
    int rc = snmp_get_pdu(oid_text, &answer, lib_error);
    if (rc == 0) {
        const netsnmp_variable_list* v = answer->variables;
        if (v && v->val.integer &&
            (v->type == ASN_INTEGER || v->type == ASN_COUNTER || v->type == ASN_GAUGE || v->type == ASN_UINTEGER)) {
            // Values above 2147483647 wrap: a Counter32 of 4294967295 arrives as -1. A caller that
            // wants the unsigned number converts it back to uint32_t.
            if (value) *value = static_cast<int32_t>(*v->val.integer);
        } else {
            // The same code as for a missing object, so callers cannot tell a wrong type from no
            // value.
            rc = -1;
        }
    }
    // Tests the pointer and not rc, because snmp_get_pdu also hands over a PDU with -1.
    if (answer) snmp_free_pdu(answer);
    return rc;
}

int snmp_get_string(const char* oid_text, char* buffer, int* length, int* lib_error) {
    netsnmp_pdu* answer = nullptr;
    int rc = snmp_get_pdu(oid_text, &answer, lib_error);
    if (rc == 0) {
        const netsnmp_variable_list* v = answer->variables;
        if (v && v->type == ASN_OCTET_STR && buffer && length && *length >= 0) {
            // The smaller of the room and the value's size. With room for 8, "abc" gives n = 3 and
            // *length = 3 with no terminator, so a caller that wants a C string must leave space
            // and add one.
            size_t n = std::min(static_cast<size_t>(*length), v->val_len);
            const auto* src = reinterpret_cast<const char*>(v->val.string);
            size_t copied = src ? strnlen(src, n) : 0;
            if (copied) memcpy(buffer, src, copied);
            // Clears what follows an embedded zero: for the five bytes a, b, 0, c, d two are
            // copied, three are zeroed and *length is 5. On failure buffer and *length stay as
            // they were.
            memset(buffer + copied, 0, n - copied);
            *length = static_cast<int>(n);
        } else {
            rc = -1;
        }
    }
    if (answer) snmp_free_pdu(answer);
    return rc;
}

// Keeps the first usable community. Say "rocommunity a" is followed by "rwcommunity b": with
// prefer_rw the second replaces the first, without it "a" stays. Once a read-write community is
// kept, nothing replaces it.
void community_conf_handler(const char* token, char* line) {
    // This handler is registered for other tokens as well, such as com2sec and view; their lines
    // end here without effect.
    if (!token || (strcmp(token, "rocommunity") != 0 && strcmp(token, "rwcommunity") != 0)) return;
    bool rw = strcmp(token, "rwcommunity") == 0;
    // A kept community stays, except that a read-write line may replace a read-only one when the
    // caller prefers read-write.
    if (!g.community.empty() && (g.community_rw || !g.prefer_rw || !rw)) return;
    auto words = split_words(line ? line : "");
    if (words.empty()) return;  // the library has reported the blank value
    // The second word limits the community to a source and a third narrows it further. "public"
    // and "public localhost" are taken; "public mgr" and "public localhost .1.3" are passed over,
    // leaving the place free for a later line.
    if (words.size() >= 2) {
        bool local = words[1] == "127.0.0.1" || words[1] == "localhost";
        if (!local || words.size() >= 3) return;
    }
    g.community.assign(words[0].substr(0, SNMP_COMMUNITY_LEN));
    g.community_rw = rw;
}

// Here the last line wins, unlike the community. The whole trimmed line is the value, so blanks
// inside it are kept; a blank line leaves the earlier value alone.
void trapcommunity_conf_handler(const char* token, char* line) {
    if (!token || strcmp(token, "trapcommunity") != 0) return;
    std::string_view v = line ? line : "";
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    if (v.empty()) return;
    g.trap_community.assign(v.substr(0, SNMP_TRAP_COMMUNITY_LEN));
}

// Registered for trap2sink and informsink too, but only trapsink lines are stored. Words after the
// second are ignored: "mgr public 163" gives host "mgr" with community "public".
void trapsink_conf_handler(const char* token, char* line) {
    if (!token || strcmp(token, "trapsink") != 0) return;
    auto words = split_words(line ? line : "");
    if (words.empty()) return;  // the library has reported the blank value
    // The first line for a host wins. Hosts are compared as text, so "mgr" and "udp:mgr" count as
    // two destinations.
    for (const auto& s : g.sinks)
        if (s.host == words[0]) return;
    g.sinks.push_back({std::string(words[0]), words.size() >= 2 ? std::string(words[1]) : std::string()});
}

namespace {

// The library reads every snmpd.conf and snmpd.local.conf along SNMPCONFPATH and would block on
// a FIFO or read a device for ever. Each is looked at first; when all are files fit to read (or
// absent) the library reads them as usual, else each usable one is read on its own, through the
// descriptor that was checked, and the others are skipped with a log line.
void read_snmpd_confs() {
    struct checked {
        int fd;
        std::string path;
    };
    std::vector<checked> usable;
    bool refused = false;
    const std::string path_list = getenv("SNMPCONFPATH") ? getenv("SNMPCONFPATH") : "";
    // Splits at colons; "a::b" gives "a", an empty part that is skipped, and "b". Because start
    // moves one past the end found, the last part pushes it beyond size() and the loop ends, also
    // for an empty list.
    for (size_t start = 0; start <= path_list.size();) {
        size_t end = path_list.find(':', start);
        if (end == std::string::npos) end = path_list.size();
        const std::string dir = path_list.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        for (const char* name : {"snmpd.conf", "snmpd.local.conf"}) {
            const std::string file = dir + "/" + name;
            std::string why;
            // A negative descriptor with an empty reason is passed over silently; only a stated
            // reason is logged and turns off the library's own search.
            int fd = open_conf_file(file.c_str(), &why);
            if (fd >= 0) {
                // The descriptor stays open until one of the two branches below closes it.
                usable.push_back({fd, file});
            } else if (!why.empty()) {
                log_printf(stderr, "find_community_string: %s skipped: %s\n", file.c_str(), why.c_str());
                refused = true;
            }
        }
    }
    if (!refused) {
        for (const checked& c : usable) close(c.fd);
        read_configs();
        return;
    }
    for (const checked& c : usable) {
        // The /proc name leads to the file already opened, so a path swapped since the check has
        // no effect. The "snmpd" type selects the handlers registered under that name.
        const std::string by_fd = "/proc/self/fd/" + std::to_string(c.fd);
        read_config_with_type(by_fd.c_str(), "snmpd");
        close(c.fd);
    }
}

}  // namespace

char* find_community_string(int* rw_flag) {
    // Stored even when the configuration was read before, though it only matters during a read.
    g.prefer_rw = rw_flag && *rw_flag;
    if (g.conf_read) return nullptr;

    if (!getenv("SNMPCONFPATH")) {
        const char* home = getenv("HOME");
        char path[1024];
        snprintf(path, sizeof path, SNMP_CONF_DEFAULT_PATH, home ? home : "~");
        // Puts the path in the environment because both read_snmpd_confs and the library take it
        // from there. It stays set for the rest of the process.
        if (setenv("SNMPCONFPATH", path, 1) != 0)
            log_printf(stderr, "find_community_string: setenv on SNMPCONFPATH failed!\n");
    }

    // Marked before reading, so a read that finds nothing is not tried again.
    g.conf_read = 1;
    g.community.clear();
    g.community_rw = false;
    // Cleared after the preference has been saved, so a nullptr result of this first read comes
    // with 0.
    if (rw_flag) *rw_flag = 0;
    g.trap_community.clear();
    g.sinks.clear();

    snmp_library_init();
    std::lock_guard guard(snmp_library_lock());
    static const char* const community_tokens[] = {"rocommunity", "rwcommunity", "com2sec",     "group",      "view",
                                                   "access",      "sysLocation", "sysContact",  "proc",       "exec",
                                                   "disk",        "load",        "engineBoots", "oldEngineID"};
    // Handlers must be in place before read_snmpd_confs, since the library hands a line only to a
    // handler registered for its token.
    for (const char* t : community_tokens) register_config_handler("snmpd", t, community_conf_handler, nullptr, "");
    register_config_handler("snmpd", "trapcommunity", trapcommunity_conf_handler, nullptr, "");
    for (const char* t : {"trapsink", "trap2sink", "informsink"})
        register_config_handler("snmpd", t, trapsink_conf_handler, nullptr, "");
    read_snmpd_confs();

    if (g.community.empty()) return nullptr;
    char* copy = dup_text(g.community);
    // The flag is raised only together with a real copy; if memory runs out the caller gets
    // nullptr and 0.
    if (copy && rw_flag) *rw_flag = g.community_rw ? 1 : 0;
    return copy;
}

char* get_trap_community() {
    // Called for its side effect, the first read; the copy is not needed, and freeing nullptr is
    // harmless. If this comes before the caller's own find_community_string, that later call
    // returns nullptr and its read-write preference has no influence.
    free(find_community_string(nullptr));
    return dup_text(g.trap_community.empty() ? g.default_community : g.trap_community);
}

// Accepts null arrays and null texts, so get_trap_sinks can use it on half-filled results. count
// must not exceed the arrays' length.
void free_trap_sinks(int count, char** hosts, char** communities) {
    for (int i = 0; i < count; ++i) {
        if (hosts) free(hosts[i]);
        if (communities) free(communities[i]);
    }
    free(hosts);
    free(communities);
}

int get_trap_sinks(int* count, char*** hosts, char*** communities) {
    free(find_community_string(nullptr));
    int n = static_cast<int>(g.sinks.size());
    if (count) *count = n;
    if (hosts) *hosts = nullptr;
    if (communities) *communities = nullptr;
    // With either array pointer null only the count is delivered, so a caller can ask how many
    // there are.
    if (n == 0 || !hosts || !communities) return n;
    // Zeroed arrays matter twice: an entry left null means no community was given, and the
    // clean-up after a failed copy can free every slot.
    auto** h = static_cast<char**>(calloc(n, sizeof(char*)));
    auto** c = static_cast<char**>(calloc(n, sizeof(char*)));
    bool ok = h && c;
    for (int i = 0; ok && i < n; ++i) {
        h[i] = dup_text(g.sinks[i].host);
        if (!g.sinks[i].community.empty()) c[i] = dup_text(g.sinks[i].community);
        ok = h[i] && (g.sinks[i].community.empty() || c[i]);
    }
    if (!ok) {
        log_printf(stderr, "get_trap_sinks: out of memory for %d trap destinations\n", n);
        free_trap_sinks(h ? n : 0, h, c);  // releases both arrays, whichever were made
        // Running out of memory looks like no destinations: count 0 and both arrays nullptr. The
        // log line is the only difference.
        if (count) *count = 0;
        return 0;
    }
    *hosts = h;
    *communities = c;
    return n;
}

// Leaves the default community, the query session and the SNMPCONFPATH setting as they are; a test
// that wants another path must set it itself.
void snmp_client_reset() {
    std::lock_guard guard(snmp_library_lock());
    g.conf_read = 0;
    g.community.clear();
    g.community_rw = false;
    g.prefer_rw = false;
    g.trap_community.clear();
    g.sinks.clear();
}

int trap_session_callback(int, snmp_session*, int, snmp_pdu*, void*) { return 1; }

snmp_session* snmp_open_trap_session(const char* host, const char* community) {
    snmp_library_init();
    std::lock_guard guard(snmp_library_lock());
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_1;
    // A null host or community becomes an empty string. Both locals must outlive the snmp_add call
    // below, since s only points to them.
    std::string peer = host ? host : "";
    s.peername = peer.data();
    std::string comm = community ? community : "";
    s.community = reinterpret_cast<u_char*>(comm.data());
    s.community_len = comm.size();
    s.callback = trap_session_callback;
    s.callback_magic = nullptr;
    // The library takes the port from the peer name, never from the session. Its trap transport
    // gives every form snmpd accepts on a trapsink line ("mgr", "udp:mgr", "[::1]") port 162
    // unless the name carries a port of its own.
    netsnmp_transport* transport = netsnmp_transport_open_client("snmptrap", s.peername);
    // A host that does not resolve gives no transport, so snmp_add is skipped and nullptr is
    // returned after the log line.
    netsnmp_session* opened = transport ? snmp_add(&s, transport, nullptr, nullptr) : nullptr;
    if (!opened) log_printf(stderr, "snmp_open_trap_session: snmp_open() call failed\n");
    return opened;
}

void snmp_close_trap_session(snmp_session* session) {
    std::lock_guard guard(snmp_library_lock());
    if (session) snmp_close(session);
}

snmp_pdu* trap_pdu_create(const uint32_t* enterprise, int enterprise_len, int specific) {
    std::vector<oid> ent;
    // Checked before anything is allocated, so an enterprise that is null, empty or too long also
    // returns nullptr.
    if (!to_library_oid(enterprise, enterprise_len, &ent)) return nullptr;
    std::lock_guard guard(snmp_library_lock());
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    if (!pdu) return nullptr;
    // Must come from malloc: the PDU owns this array and snmp_free_pdu releases it with free.
    pdu->enterprise = static_cast<oid*>(malloc(ent.size() * sizeof(oid)));
    if (!pdu->enterprise) {
        snmp_free_pdu(pdu);
        return nullptr;
    }
    memcpy(pdu->enterprise, ent.data(), ent.size() * sizeof(oid));
    pdu->enterprise_length = ent.size();
    in_addr_t me = get_myaddr();
    // The address is already in network byte order, so its four bytes are copied unchanged.
    memcpy(pdu->agent_addr, &me, sizeof pdu->agent_addr);
    pdu->trap_type = SNMP_TRAP_ENTERPRISESPECIFIC;
    pdu->specific_type = specific;
    // In hundredths of a second, the unit of the trap's time stamp.
    pdu->time = static_cast<u_long>(get_uptime());
    return pdu;
}

int trap_pdu_add_var(snmp_pdu* pdu, const uint32_t* ids, int count, char type, const char* value) {
    std::vector<oid> name;
    if (!pdu || !value || !to_library_oid(ids, count, &name)) return -1;
    std::lock_guard guard(snmp_library_lock());
    // The library parses value according to the type letter, so numbers are passed as text too:
    // type 'i' with "42".
    return snmp_add_var(pdu, name.data(), name.size(), type, value) == 0 ? 0 : -1;
}

int trap_pdu_send(snmp_session* session, snmp_pdu* pdu) {
    std::lock_guard guard(snmp_library_lock());
    if (!session || !pdu) return -1;
    // snmp_send returns a request id, and 0 means failure, the reverse of this function's result.
    // After -1 the caller still has to call trap_pdu_free; after 0 it must not touch the PDU
    // again.
    return snmp_send(session, pdu) == 0 ? -1 : 0;
}

void trap_pdu_free(snmp_pdu* pdu) {
    std::lock_guard guard(snmp_library_lock());
    // Meant for a PDU that was never sent or whose send failed; nullptr is ignored.
    if (pdu) snmp_free_pdu(pdu);
}
