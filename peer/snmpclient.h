// The SNMP client: snmpd.conf and the local SNMP agent.
#pragma once

// Stores the first 31 characters of the SNMP application name.
int init_snmp_appname(const char* name);
