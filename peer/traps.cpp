#include "peer/traps.h"

#include "common/log.h"

int read_vxa_conf(const char* path) { return 0; }

// No trap destinations are served yet; the trap is logged so it is not silently dropped.
int handle_trap_mail(const mail_item* item, int payload_len) {
    log_printf(stderr, "vxastorpeerd: trap received but trap fan-out is not available\n");
    return -1;
}
