#include "tests/fuzz/peer/snmp_offline.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "peer/snmpclient.h"

// The library readies its OID parsing when the first session is set up, as the trap path's
// sysName query does before any PDU is built; a session set up and never opened sends nothing.
void snmp_ready_offline() {
    snmp_library_init();
    netsnmp_session unused;
    snmp_sess_init(&unused);
}
