#include "peer/traps.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/dottedoid.h"
#include "common/log.h"
#include "common/mibvalue.h"
#include "common/obj.h"
#include "common/owners.h"
#include "common/shellcmd.h"
#include "peer/mibdefs.h"
#include "peer/rkb.h"
#include "peer/snmpclient.h"

// Owns its entries: add_alarm_entry allocates them with calloc and traps_reset frees them.
queue alarm_Q = nullptr;

namespace {

// The query names the instance with a final .0, while SYSNAME_VAR, the name placed in the trap,
// stops at the object. trap_flags_get_oid and trap_flags_var differ in the same way.
constexpr const char* SYSNAME_GET_OID = "1.3.6.1.2.1.1.5.0";
constexpr uint32_t SYSNAME_VAR[] = {1, 3, 6, 1, 2, 1, 1, 5};
constexpr const char* TRAP_FLAGS_SUFFIX = ".11.2.11.1";
constexpr const char* HOSTNAME_FILE = "/proc/sys/kernel/hostname";
constexpr std::string_view DEFAULT_COMMUNITY_KEY = "snmpDefaultCommunity";

// What the peer keeps for the life of the process once a trap has found it.
struct trap_cache {
    // Empty means not yet found. A name from the local fallback is kept too, so later traps do not
    // ask the agent for it again.
    std::string sysname;
    bool flags_known = false;
    // Goes out as 0 until a query succeeds; flags_known tells that 0 from a real answer of 0.
    int32_t flags = 0;
    std::string community;
    bool community_known = false;
    // Runs parallel to sink_communities: entry d of both describes one destination, so they must
    // grow together.
    std::vector<std::string> sink_hosts;
    std::vector<std::string> sink_communities;  // empty: the trap community
    bool no_sink_warned = false;
} cache;

// The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<uint32_t> enterprise_ids() {
    uint32_t ids[TRAP_MAX_OID];
    int n = dotted_oid_ids(enterprise_root_text(), ids, TRAP_MAX_OID);
    return n > 0 ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>();
}

std::vector<uint32_t> trap_flags_var() {
    std::vector<uint32_t> ids = enterprise_ids();
    // These components repeat TRAP_FLAGS_SUFFIX in numeric form, so a change to one needs the same
    // change in the other.
    for (uint32_t c : {11u, 2u, 11u, 1u}) ids.push_back(c);
    return ids;
}

std::string trap_flags_get_oid() { return std::string(enterprise_root_text()) + TRAP_FLAGS_SUFFIX + ".0"; }

// Asks the local agent only for what is still missing, over one connection for both values. A
// failed flags query does not stop the trap; a failed sysName query falls back to the host name.
void learn_sysname_and_flags() {
    if (!cache.sysname.empty() && cache.flags_known) return;
    if (init_snmp_connection_default("127.0.0.1") == 0) {
        int err = 0;
        if (cache.sysname.empty()) {
            // The extra zeroed byte keeps the buffer terminated even if the answer fills all 127
            // characters.
            char buf[TRAP_SYSNAME_ROOM + 1] = {};
            int len = TRAP_SYSNAME_ROOM;
            if (snmp_get_string(SYSNAME_GET_OID, buf, &len, &err) == 0) cache.sysname.assign(buf, strnlen(buf, len));
        }
        if (!cache.flags_known) {
            int32_t v = 0;
            if (snmp_get_integer(trap_flags_get_oid().c_str(), &v, &err) == 0) {
                cache.flags = v;
                cache.flags_known = true;
            }
        }
        close_snmp_connection();
    }
    if (cache.sysname.empty()) cache.sysname = local_host_name();
}

void learn_destinations() {
    if (!cache.community_known) {
        // The string is malloc'ed, so malloc_ptr frees it after the copy. A null result leaves
        // community_known false, and the next trap asks again.
        malloc_ptr<char> c(get_trap_community());
        if (c) {
            cache.community = c.get();
            cache.community_known = true;
        }
    }
    if (!cache.sink_hosts.empty()) return;
    int count = 0;
    char** hosts = nullptr;
    char** comms = nullptr;
    get_trap_sinks(&count, &hosts, &comms);
    for (int i = 0; i < count && hosts; ++i) {
        // A null host still takes a slot, which keeps the two lists in step. The strings are
        // copied here because free_trap_sinks releases the originals below.
        cache.sink_hosts.emplace_back(hosts[i] ? hosts[i] : "");
        cache.sink_communities.emplace_back(comms && comms[i] ? comms[i] : "");
    }
    free_trap_sinks(count, hosts, comms);
    // The lookup is repeated for each trap while the list is empty, so the flag keeps the warning
    // to one line.
    if (cache.sink_hosts.empty() && !cache.no_sink_warned) {
        log_printf(stderr, "No trap destination (host) is defined in snmpd.conf\n");
        cache.no_sink_warned = true;
    }
}

std::string hex_text(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

}  // namespace

// The node name, else the first line of the kernel's host name cut at its first '.'.
std::string local_host_name() {
    utsname u{};
    if (uname(&u) == 0 && u.nodename[0]) return u.nodename;
    std::string line;
    if (FILE* f = fopen(HOSTNAME_FILE, "r")) {
        char buf[256];
        if (fgets(buf, sizeof buf, f)) line = buf;
        fclose(f);
    }
    // Only the file's text is cut: "node1.lab\n" gives "node1". Without a '.' or newline
    // find_first_of returns npos and the whole line stays; an unreadable file gives an empty name.
    line = line.substr(0, line.find_first_of(".\n"));
    return line;
}

bool trap_attribute_vars(const mail_trap& trap, std::vector<trap_var>* vars) {
    const char* name = trap.item->name;
    int trap_id = trap.item->op;
    malloc_ptr<reg_obj> obj(read_obj(name));
    if (!obj) {
        log_printf(stderr, "do_snmp_trap: object: %s NOT FOUND!\n", name);
        return false;
    }
    uint32_t instance[TRAP_MAX_INSTANCES];
    int instances = trap_instance_numbers(name, instance);

    for (int i = 0; i < trap.attr_count; ++i) {
        // k is the position of the attribute within the object, whereas i only counts the trap's
        // own list; name, type and value are all looked up by k.
        int k = mail_trap_attr(trap, i);
        if (k < 0 || k >= obj->attr_count) {
            log_printf(stderr, "do_snmp_trap: attribute index %d is not in object %s (%d attributes), trap id = %d\n",
                       k, name, obj->attr_count, trap_id);
            continue;
        }
        const obj_attr& a = obj_attrs(obj.get())[k];
        std::string attr_name(a.name, obj_attr_name_len(&a));
        uint8_t kind = 0;
        malloc_ptr<char> dot(get_mib_oid_by_name(attr_name.c_str(), &kind));
        if (!dot) {
            log_printf(stderr, "do_snmp_trap: MIB %s NOT FOUND!\n", attr_name.c_str());
            // vars may already hold earlier attributes at this point; do_snmp_trap discards the
            // whole vector on false.
            return false;
        }
        trap_var v;
        // dotted_oid_ids writes straight into the vector, so it gets full room first and is cut to
        // the returned count below.
        v.ids.resize(TRAP_MAX_OID);
        int n = dotted_oid_ids(dot.get(), v.ids.data(), TRAP_MAX_OID);
        if (n <= 0) {
            log_printf(stderr, "do_snmp_trap: nvx_make_oid_from_dot on %s failed!\n", dot.get());
            return false;
        }
        v.ids.resize(n);
        // A table column needs its row: for an object ending in .3.2 the components 3 and 2 are
        // appended. Other kinds get no suffix. The OID stops growing at 30 components, even if
        // instance numbers remain.
        if (kind == TABLE)
            for (int j = 0; j < instances && static_cast<int>(v.ids.size()) < TRAP_MAX_OID; ++j)
                v.ids.push_back(instance[j]);

        size_t len = 0;
        const uint8_t* value = obj_attr_value(obj.get(), k, &len);
        uint32_t word = 0;
        bool is_int = a.type == UNSIGNED_TYPE || a.type == SIGNED_TYPE;
        // Integers must also pass obj_attr_u32, so word is not used below unless it was really
        // read.
        if (!value || (is_int && !obj_attr_u32(obj.get(), k, &word))) {
            log_printf(stderr, "do_snmp_trap: value of %s lies outside object %s, trap id = %d\n", attr_name.c_str(),
                       name, trap_id);
            continue;
        }
        // Texts end at their zero byte or at the attribute's room, whichever comes first.
        std::string text(reinterpret_cast<const char*>(value),
                         strnlen(reinterpret_cast<const char*>(value), a.max_size));
        // The longest text, "-2147483648", takes 12 bytes with its terminator.
        char number[16];
        switch (a.type) {
        case UNSIGNED_TYPE:
        case SIGNED_TYPE:
            // Both go out as an INTEGER, which holds 32 signed bits: an unsigned word above
            // 2^31 - 1 keeps its bits rather than overflowing the wire type.
            snprintf(number, sizeof number, "%d", static_cast<int32_t>(word));
            // The letter tells trap_pdu_add_var how to read the value text: i integer, s string, x
            // hex digits, o OID.
            v.type = 'i';
            v.value = number;
            break;
        case STRING_TYPE:
            v.type = 's';
            v.value = text;
            break;
        case RAW_TYPE:
            v.type = 'x';
            // Raw bytes are converted over their full length, zero bytes included: 0A 00 FF
            // becomes "0A00FF".
            v.value = hex_text(value, len);
            break;
        case OID_TYPE:
            v.type = 'o';
            // The symbolic prefix is 11 characters long and is replaced by its numeric form:
            // "enterprises.9.1" becomes ".1.3.6.1.4.1.9.1". Other text passes unchanged.
            v.value = text.rfind("enterprises", 0) == 0 ? ".1.3.6.1.4.1" + text.substr(11) : text;
            break;
        default:
            log_printf(stderr, "do_snmp_trap: info->type(%d) is not recognized, trap id = %d\n", a.type, trap_id);
            continue;
        }
        vars->push_back(std::move(v));
    }
    return true;
}

namespace {

const char* add_var_failure(char type) {
    switch (type) {
    case 'i':
        return "do_snmp_trap: snmp_add_var call failed on (UN)SIGNED_TYPE MIB.\n";
    case 's':
        return "do_snmp_trap: snmp_add_var call failed on STRING_TYPE MIB.\n";
    case 'o':
        return "do_snmp_trap: snmp_add_var call failed on OID_TYPE MIB.\n";
    default:
        return nullptr;  // a raw value fails without a message of its own
    }
}

}  // namespace

// The caller owns the returned PDU; each failure after its creation frees it here. Reads
// cache.sysname and cache.flags, so learn_sysname_and_flags has to run first.
snmp_pdu* build_trap_pdu(int trap_id, const std::vector<trap_var>& vars) {
    std::vector<uint32_t> enterprise = enterprise_ids();
    snmp_pdu* pdu = trap_pdu_create(enterprise.data(), static_cast<int>(enterprise.size()), trap_id);
    if (!pdu) {
        log_printf(stderr, "do_snmp_trap: snmp_pdu_create call returns NULL.\n");
        return nullptr;
    }
    if (trap_pdu_add_var(pdu, SYSNAME_VAR, 8, 's', cache.sysname.c_str()) != 0) {
        log_printf(stderr, "do_snmp_trap: snmp_add_var call failed on sysName.\n");
        trap_pdu_free(pdu);
        return nullptr;
    }
    std::vector<uint32_t> flags_var = trap_flags_var();
    std::string flags = std::to_string(cache.flags);
    if (trap_pdu_add_var(pdu, flags_var.data(), static_cast<int>(flags_var.size()), 'i', flags.c_str()) != 0) {
        log_printf(stderr, "do_snmp_trap: snmp_add_var call failed on nvxHoTrapFlags.\n");
        trap_pdu_free(pdu);
        return nullptr;
    }
    for (const trap_var& v : vars) {
        if (trap_pdu_add_var(pdu, v.ids.data(), static_cast<int>(v.ids.size()), v.type, v.value.c_str()) != 0) {
            if (const char* msg = add_var_failure(v.type)) log_printf(stderr, "%s", msg);
            trap_pdu_free(pdu);
            return nullptr;
        }
    }
    return pdu;
}

namespace {

// A trapemail line's command, or why it has none. Returns true when the line is a trapemail line.
bool trapemail_command(std::string_view line, std::string_view* command) {
    line = skip_blanks(line);
    if (line.empty() || line.front() == '#') return false;
    size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    // Only the first word is compared, without regard to case: "TrapEmail  /bin/x a" yields the
    // command "/bin/x a".
    if (!iequals(line.substr(0, end), "trapemail")) return false;
    *command = skip_blanks(line.substr(end));
    // The command may be empty here, which the caller reports, and it is a view into line, valid
    // only as long as that text.
    return true;
}

// snmpDefaultCommunity COMMUNITY: the community used where snmpd.conf configures none.
void default_community_line(std::string_view line, const char* path) {
    line = skip_blanks(line);
    size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    if (!iequals(line.substr(0, end), DEFAULT_COMMUNITY_KEY)) return;
    std::string_view value = skip_blanks(line.substr(end));
    size_t vend = 0;
    while (vend < value.size() && !is_blank(value[vend])) ++vend;
    // Only the first word after the key counts. An empty or overlong one leaves the default
    // community as it was.
    if (vend == 0 || vend > static_cast<size_t>(SNMP_COMMUNITY_LEN)) {
        log_printf(stderr, "Warning: unusable \"%s\" line in Agents configuration file %s\n",
                   DEFAULT_COMMUNITY_KEY.data(), path);
        return;
    }
    set_default_community(std::string(value.substr(0, vend)).c_str());
}

}  // namespace

int add_alarm_entry(char kind, const char* command) {
    size_t len = command ? strlen(command) : 0;
    // A shell would run a cut command as something else: refuse it whole.
    if (len > static_cast<size_t>(ALARM_CMD_ROOM)) {
        log_printf(stderr, "add_alarm_entry: command of %zu characters (more than %d) refused\n", len, ALARM_CMD_ROOM);
        return -1;
    }
    auto* e = static_cast<alarm_entry*>(calloc(1, sizeof(alarm_entry)));
    if (!e) {
        log_printf(stderr, "Can't malloc space: %d bytes\n", static_cast<int>(sizeof(alarm_entry)));
        return -1;
    }
    // At most 511 characters go into the 512-byte field, and calloc has zeroed the rest, so the
    // command stays terminated.
    e->kind = kind;
    if (len) memcpy(e->command, command, len);
    if (!queue_insert(&alarm_Q, e, QUEUE_TAIL)) {
        log_printf(stderr, "Can't insert on alarm_Q\n");
        // The queue did not take the entry, so it is still ours to free.
        free(e);
        return -1;
    }
    return 0;
}

int read_trapemail_conf(const char* path) {
    int found = 0;
    std::string refused;
    bool opened = read_conf_lines(
        path,
        [&](std::string_view line) {
        std::string_view command;
        if (!trapemail_command(line, &command)) {
            default_community_line(line, path);
            return;
        }
        if (command.empty()) {
            log_printf(stderr, "Warning: empty \"trapemail\" line found in Agents configuration file %s\n", path);
            return;
        }
        // Counted before the checks below, so a refused command still suppresses the "No trapemail
        // command" warning, while an empty line does not.
        ++found;
        // A shell would run a command cut at a zero byte or at the room: refuse it whole.
        if (command.find('\0') != std::string_view::npos) {
            log_printf(stderr,
                       "Warning: \"trapemail\" command with a zero byte refused in Agents configuration file %s\n",
                       path);
        } else {
            add_alarm_entry(ALARM_KIND_MAIL, std::string(command).c_str());
        }
        },
        &refused);
    if (!refused.empty())
        log_printf(stderr, "Warning: Agents configuration file %s skipped: %s\n", path, refused.c_str());
    if (!opened) {
        log_printf(stderr, "Warning: can not open Norvex Management Agents configuration file %s\n", path);
        return -1;
    }
    if (found == 0)
        log_printf(stderr, "Warning: No trapemail command was found in Agents configuration file %s\n", path);
    return 0;
}

int read_vxa_conf(const char* path) {
    // The result can be dropped because read_trapemail_conf has already logged a file it could not
    // open.
    read_trapemail_conf(path);
    return 0;
}

int read_peer_conf() { return read_vxa_conf(VXA_CONF_PATH); }

int mail_trap_to_users(const char* body) {
    queue_node* cursor = alarm_Q;
    while (cursor) {
        auto* e = static_cast<alarm_entry*>(queue_get(&alarm_Q, &cursor, QUEUE_FORWARD));
        if (!e || e->kind != ALARM_KIND_MAIL) continue;
        if (send_mail(e->command, body) != 0) return -1;
    }
    return 0;
}

// Walks back over the trailing digits and dots, then reads numbers only after a dot. In
// fca/trap16001.7 the run is "16001.7"; the search for the first dot skips 16001 and yields 7.
int trap_instance_numbers(const char* name, uint32_t* out) {
    if (!name) return 0;
    std::string_view s(name);
    size_t start = s.size();
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(s[start - 1])) || s[start - 1] == '.')) --start;
    size_t p = s.find('.', start);
    int count = 0;
    while (p != std::string_view::npos && p < s.size() && count < TRAP_MAX_INSTANCES) {
        size_t d = p + 1;
        uint64_t v = 0;
        while (d < s.size() && std::isdigit(static_cast<unsigned char>(s[d]))) {
            // Clamps instead of wrapping: 99999999999 becomes 4294967295. As v never exceeds 32
            // bits, the multiplication fits in 64.
            v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(s[d] - '0'), UINT32_MAX);
            ++d;
        }
        // Two dots in a row have no digits between them and add no number.
        if (d > p + 1) out[count++] = static_cast<uint32_t>(v);
        p = s.find('.', d);
    }
    return count;
}

int do_snmp_trap(const mail_trap& trap) {
    // Held until return, through the queries, the cache updates and every send.
    std::lock_guard guard(snmp_library_lock());
    int trap_id = trap.item->op;
    // snmpd.conf first, so even the first trap's local queries use the configured community.
    free(find_community_string(nullptr));
    learn_sysname_and_flags();
    if (cache.sysname.empty()) {
        log_printf(stderr, "do_snmp_trap: cannot find sysName.0!\n");
        return -1;
    }
    learn_destinations();
    // Having no destination counts as success, and the object file is not read.
    if (cache.sink_hosts.empty()) return 0;

    std::vector<trap_var> vars;
    // Built once and shared by all destinations; only the PDU is made anew for each.
    if (trap.attr_count > 0 && !trap_attribute_vars(trap, &vars)) return -1;

    for (size_t d = 0; d < cache.sink_hosts.size(); ++d) {
        snmp_pdu* pdu = build_trap_pdu(trap_id, vars);
        // Any failure in this loop ends it: destinations already served keep their trap, later
        // ones get none.
        if (!pdu) return -1;
        const std::string& own = cache.sink_communities[d];
        snmp_session* session =
            snmp_open_trap_session(cache.sink_hosts[d].c_str(), own.empty() ? cache.community.c_str() : own.c_str());
        if (!session) {
            log_printf(stderr, "do_snmp_trap: snmp_open_trap_session() call failed.\n");
            trap_pdu_free(pdu);
            return -1;
        }
        // A failure before this point ends the trap, so this is the list's first destination.
        if (d == 0) rkb_hand_over(trap_id, pdu);
        // After a successful send the PDU is neither used nor freed here; only the failure branch
        // frees it. That is why rkb_hand_over has to see it before this call.
        if (trap_pdu_send(session, pdu) != 0) {
            log_printf(stderr, "do_snmp_trap: snmp_send() call failed.\n");
            trap_pdu_free(pdu);
            snmp_close_trap_session(session);
            return -1;
        }
        snmp_close_trap_session(session);
    }
    return 0;
}

int handle_trap_mail(const mail_item* item, int payload_len) {
    if (!item) return -1;
    // The parser checks the whole received message; the item is that message's payload.
    const auto* message = reinterpret_cast<const uint8_t*>(item) - MAIL_HDR_SIZE;
    mail_trap trap{};
    if (!mail_trap_parse(message, payload_len + MAIL_HDR_SIZE, &trap)) {
        log_printf(stderr, "handle_trap_mail: malformed trap mail dropped\n");
        return -1;
    }
    // Neither a missing body nor a failed mail command holds back the SNMP trap; the mail result
    // is ignored.
    if (char* body = make_mail_body(trap.text)) {
        mail_trap_to_users(body);
        free(body);
    }
    return do_snmp_trap(trap);
}

// Does not take the lock that do_snmp_trap holds around the cache, so call it only while no trap
// is being handled.
void traps_reset() {
    cache = trap_cache{};
    while (void* e = queue_remove(&alarm_Q, QUEUE_HEAD)) free(e);
}
