// The SNMP client: what snmpd.conf says (communities, trap destinations) and the two values the
// local SNMP agent serves (sysName.0 and the trap-flags object), through the SNMP library.
//
// The library has no locks of its own: every call into it, here and in the trap fan-out, runs
// under snmp_library_lock().
#pragma once

#include <cstdint>
#include <mutex>

struct snmp_pdu;

// The community used wherever snmpd.conf configures none. A setting: set_default_community
// changes it (vxa.conf's snmpDefaultCommunity line).
constexpr const char* SNMP_BUILTIN_COMMUNITY = "meadow";
constexpr int SNMP_COMMUNITY_LEN = 64;
constexpr int SNMP_TRAP_COMMUNITY_LEN = 63;
constexpr int SNMP_APPNAME_LEN = 31;

// The local queries answer from this machine; a missing agent must not hold the main thread for
// the library's default of 6 x 1 s per GET: half a second and one retry, so at most 1 s a GET.
constexpr long SNMP_QUERY_TIMEOUT_US = 500000;
constexpr int SNMP_QUERY_RETRIES = 1;

// Appended to the default configuration path when SNMPCONFPATH is not set: where this platform
// keeps snmpd.conf. The directories before it keep precedence.
constexpr const char* SNMP_CONF_DEFAULT_PATH = "/usr/share/snmp:/usr/lib/snmp:%s/.snmp:/var/ucd-snmp:/etc/snmp";

std::recursive_mutex& snmp_library_lock();
// Sets the library up as a careful host does (once): its log lines go to the program's log line,
// no persistent state is read or written, no MIB files are loaded, and tokens of snmpd.conf that
// are not ours raise no warnings.
void snmp_library_init();

// Stores the first 31 characters of the SNMP application name.
int init_snmp_appname(const char* name);
void set_default_community(const char* community);
const char* default_community();

// Opens the query session (SNMPv1, the library's default port) to host. timeout in
// microseconds and retries apply when zero or more, else the library's defaults.
int init_snmp_connection(const char* host, long timeout, int retries);
// The query session with the bounded time-out and retries above.
int init_snmp_connection_default(const char* host);
void close_snmp_connection();

// One GET over the query session. 0: a value (*response is the caller's, freed with
// snmp_free_pdu); -1: an exception value (noSuchObject, noSuchInstance, endOfMibView), *response
// as for 0; -2: no answer; -3: the agent refused every variable; -999: any other failure.
int snmp_get_pdu(const char* oid_text, snmp_pdu** response, int* lib_error);
// An INTEGER, Counter32, Gauge32 or UInteger32 value; -1 for any other type.
int snmp_get_integer(const char* oid_text, int32_t* value, int* lib_error);
// The bytes of an OCTET STRING value: *length in, the room; out, the count copied (as strncpy
// copies, zero-filled after a zero byte; no terminator beyond the count).
int snmp_get_string(const char* oid_text, char* buffer, int* length, int* lib_error);

// Reads snmpd.conf the first time (rw_flag in: the read-write preference; out: whether the
// community came from an rwcommunity line). A malloc'd copy of the community, or nullptr (also
// on every later call).
char* find_community_string(int* rw_flag);
// A malloc'd copy of the trap community, or of the default community when none is configured.
char* get_trap_community();
// The trap destinations in file order: malloc'd arrays of malloc'd texts (a community may be
// nullptr); both arrays nullptr when there are none. Returns the count.
int get_trap_sinks(int* count, char*** hosts, char*** communities);
void free_trap_sinks(int count, char** hosts, char** communities);

// Configuration handlers for the library's reader: the token as written, then the rest of the
// line.
void community_conf_handler(const char* token, char* line);
void trapcommunity_conf_handler(const char* token, char* line);
void trapsink_conf_handler(const char* token, char* line);

// Forgets everything snmpd.conf gave and the read mark, so the next call reads it again. The
// daemon never does this; tests do, between configurations.
void snmp_client_reset();

// The trap side of the library boundary. The library's own OID type clashes with ours, so the
// library is called from this unit alone; callers hand over OIDs as 32-bit components.
struct snmp_session;

// A trap session to host with the community: UDP port 162 unless host names a port or another
// transport; nullptr when it cannot be opened (or host does not resolve).
snmp_session* snmp_open_trap_session(const char* host, const char* community);
void snmp_close_trap_session(snmp_session* session);
// Traps get no responses: does nothing and returns 1.
int trap_session_callback(int op, snmp_session* session, int reqid, snmp_pdu* pdu, void* magic);
// An SNMPv1 trap PDU: the enterprise, this host's first non-loopback IPv4 address, generic trap 6
// (enterpriseSpecific), the specific trap and the system up time; nullptr when out of memory.
snmp_pdu* trap_pdu_create(const uint32_t* enterprise, int enterprise_len, int specific);
// One variable through the library's text form: type letter 'i', 's', 'x' or 'o'. 0 or -1.
int trap_pdu_add_var(snmp_pdu* pdu, const uint32_t* ids, int count, char type, const char* value);
// 0 when sent (the library then owns the PDU), -1 when not (the PDU stays the caller's).
int trap_pdu_send(snmp_session* session, snmp_pdu* pdu);
void trap_pdu_free(snmp_pdu* pdu);
