#include "peer/subagent.h"

#include <unistd.h>

// The datagram side is not built yet: nothing is registered, and the SNMP thread just waits.
int register_storage_groups() {
    for (;;) pause();
    return 1;
}

void unregister_storage_groups() {}
