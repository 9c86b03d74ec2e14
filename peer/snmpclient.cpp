#include "peer/snmpclient.h"

#include <cstring>

static char snmp_appname[32];

int init_snmp_appname(const char* name) {
    std::strncpy(snmp_appname, name, sizeof snmp_appname - 1);
    return 0;
}
