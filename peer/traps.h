// Trap fan-out: the trapemail lines of vxa.conf, trap e-mail, and one SNMPv1 enterprise-specific
// trap per trap destination of snmpd.conf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/mailitem.h"
#include "common/queue.h"
#include "protocol/vxaconf.h"

// Room for a trap-mail command; a longer one is refused, never cut.
constexpr int ALARM_CMD_ROOM = 511;
constexpr char ALARM_KIND_MAIL = ':';
// Instance numbers taken from the end of an object's name, and components of a trap variable.
constexpr int TRAP_MAX_INSTANCES = 6;
constexpr int TRAP_MAX_OID = 30;
// Room for the sysName answer.
constexpr int TRAP_SYSNAME_ROOM = 127;

struct alarm_entry {
    char kind;
    char command[ALARM_CMD_ROOM + 1];
};

// The trap-mail commands in file order, filled once at start-up.
extern queue alarm_Q;

// Reads the trapemail (and snmpDefaultCommunity) lines; always 0.
int read_vxa_conf(const char* path);
// The same for the peer's own vxa.conf (VXA_CONF_PATH), at start-up.
int read_peer_conf();
// 0, or -1 when the file cannot be opened.
int read_trapemail_conf(const char* path);
int add_alarm_entry(char kind, const char* command);

// Handles one MAIL_TRAP payload of payload_len bytes (the message length less the header); the
// payload must sit right behind its header in the received message. Returns do_snmp_trap's
// result, or -1 for a malformed trap (which is logged and dropped).
int handle_trap_mail(const mail_item* item, int payload_len);
// Feeds body to every trap-mail command until one fails; 0, or -1 after a failure.
int mail_trap_to_users(const char* body);
// One trap per destination; 0, or -1 on a failure that ended the trap.
int do_snmp_trap(const mail_trap& trap);

struct snmp_pdu;

// One attribute variable of a trap, ready for the library: OID, type letter, value text.
struct trap_var {
    std::vector<uint32_t> ids;
    char type;
    std::string value;
};
// The attribute variables of a trap, read from its object file (relative to the working
// directory) in the item's order; an index past the object or a value outside it is logged and
// left out, as is an unknown type. False (logged) ends the trap: no object, no MIB definition.
bool trap_attribute_vars(const mail_trap& trap, std::vector<trap_var>* vars);
// The trap PDU of one destination: enterprise, generic 6, the trap id, sysName, the trap flags,
// then vars. nullptr (logged) ends the trap.
snmp_pdu* build_trap_pdu(int trap_id, const std::vector<trap_var>& vars);

// The sysName a trap carries when the local SNMP daemon gives none: the node name, else the
// first line of the kernel's host name ("/proc/sys/kernel/hostname") cut at its first '.'.
std::string local_host_name();

// The instance numbers at the end of an object's name (arx/log.3.2 gives 3, 2; fca/trap16001.7
// gives 7; fca/trap8017 none), at most TRAP_MAX_INSTANCES. Returns the count.
int trap_instance_numbers(const char* name, uint32_t* out);

// Forgets the cached sysName, trap flags, community and destinations and empties alarm_Q (tests).
void traps_reset();
