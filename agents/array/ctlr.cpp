/*
 * Keeps the controller records in the shared agent state, appended in call order and searched from
 * the front. A record starts with its descriptor and driver; set_ctlr_slot must store its slot
 * before a lookup can find it under that slot.
 */
#include "agents/array/ctlr.h"

#include <cstdio>

void clear_ctlr_table() {
    arx_state& a = arx();
    for (ctlr_dev& c : a.ctlr_table) c = ctlr_dev{};
    a.ctlr_count = 0;
}

bool add_ctlr(const char* device, int fd, int driver) {
    arx_state& a = arx();
    if (a.ctlr_count >= ARX_MAX_CTLRS) return false;
    ctlr_dev& c = a.ctlr_table[a.ctlr_count++];
    snprintf(c.device, sizeof c.device, "%s", device);
    c.fd = fd;
    c.driver = driver;
    c.nondisk = -1;
    return true;
}

// Records with a negative descriptor are skipped, and of two with the same slot the earlier wins.
static const ctlr_dev* by_slot(int slot) {
    const arx_state& a = arx();
    for (int i = 0; i < a.ctlr_count; ++i)
        if (a.ctlr_table[i].fd >= 0 && a.ctlr_table[i].slot == slot) return &a.ctlr_table[i];
    return nullptr;
}

int ctlr_driver_type(int slot) {
    const ctlr_dev* c = by_slot(slot);
    return c ? c->driver : 0;
}

int ctlr_fd(int slot) {
    const ctlr_dev* c = by_slot(slot);
    return c ? c->fd : -1;
}

// The result is 0 even when no record has the descriptor.
int set_ctlr_slot(int fd, int slot) {
    arx_state& a = arx();
    for (int i = 0; i < a.ctlr_count; ++i)
        if (a.ctlr_table[i].fd == fd) {
            a.ctlr_table[i].slot = static_cast<uint8_t>(slot);
            break;
        }
    return 0;
}
