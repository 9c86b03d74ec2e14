/*
 * Thin wrappers that send the first-generation array driver's requests through the hardware seam
 * and hand back its result.
 */
#include "agents/array/vivedaru.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "agent/devices/nciss.h"
#include "hw/hw.h"

int vivedaru_open(int ctlr) {
    char path[32];
    snprintf(path, sizeof path, "/dev/arx/c%dd0", ctlr);
    return hw_open(path, O_RDONLY);
}

int vivedaru_get_pci_info(int fd, nciss_pci_info* info) {
    // Starts zeroed and is copied out whatever the result, so the caller must check the return
    // value before using info.
    uint8_t b[sizeof(nciss_pci_info)] = {};
    int r = hw_request(fd, ARXGETPCIINFO, b);
    memcpy(info, b, sizeof b);
    return r;
}

int vivedaru_get_driver_version(int fd, uint32_t* version) {
    uint8_t b[4] = {};
    int r = hw_request(fd, ARXDRIVERVERSION, b);
    memcpy(version, b, sizeof b);
    return r;
}

int vivedaru_passthru(int fd, std::span<uint8_t> block, std::span<uint8_t> data) {
    // A block too short for the command head never reaches the driver.
    if (block.size() < ARX_PT_HEAD) return -1;
    if (data.empty()) return hw_request(fd, ARXPASSTHRU, block);
    return hw_request(fd, ARXPASSTHRU, block, data, offsetof(arx_pt_head, data_addr));
}
