#include "agents/array/ctlr.h"

#include <cstdio>
#include <cstring>

ctlr_dev ctlr_table[ARX_MAX_CTLRS];
int ctlr_count = 0;

void clear_ctlr_table() {
    for (ctlr_dev& c : ctlr_table) {
        memset(&c, 0, sizeof c);
        c.fd = -1;
        c.nondisk = -1;
    }
    ctlr_count = 0;
}

bool add_ctlr(const char* device, int fd, int driver) {
    if (ctlr_count >= ARX_MAX_CTLRS) return false;
    ctlr_dev& c = ctlr_table[ctlr_count++];
    snprintf(c.device, sizeof c.device, "%s", device);
    c.fd = fd;
    c.driver = driver;
    c.present = 1;
    c.nondisk = -1;
    return true;
}

static const ctlr_dev* by_slot(int slot) {
    for (int i = 0; i < ctlr_count; ++i)
        if (ctlr_table[i].fd >= 0 && ctlr_table[i].slot == slot) return &ctlr_table[i];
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

int set_ctlr_slot(int fd, int slot) {
    for (int i = 0; i < ctlr_count; ++i)
        if (ctlr_table[i].fd == fd) {
            ctlr_table[i].slot = static_cast<uint8_t>(slot);
            break;
        }
    return 0;
}
