// The controller command layer: one BMIC command framed for whichever driver runs the
// controller it goes to, and SCSI LOG SENSE to a device on one of its buses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "agent/devices/nciss.h"

// Driver types.
constexpr int DRIVER_VIVEDARU = 0;  // first generation, "/dev/arx/c%dd0"
constexpr int DRIVER_NCISS = 1;     // second generation, "/dev/nciss/c%dd0"

// Where a command goes: a controller's descriptor and the type of the driver that frames it.
struct arx_link {
    int fd;
    int driver;
};

// BMIC command codes and their data sizes.
constexpr uint8_t BMIC_ID_LOGDRV = 0x10;       // identify logical drive, 512
constexpr uint8_t BMIC_ID_CTLR = 0x11;         // identify controller, 512
constexpr uint8_t BMIC_LOGDRV_STATUS = 0x12;   // logical drive status, 1024
constexpr uint8_t BMIC_ID_PDRIVE = 0x15;       // identify physical drive, 128
constexpr uint8_t BMIC_BLINK = 0x16;           // blink drive LEDs, 512
constexpr uint8_t BMIC_SENSE_BLINK = 0x17;     // sense blink state, 512
constexpr uint8_t BMIC_SENSE_CONFIG = 0x50;    // logical drive configuration, 512
constexpr uint8_t BMIC_BUS_PARAMS = 0x65;      // bus parameters, 536, block = bus index
constexpr uint8_t BMIC_SUBSYS_INFO = 0x66;     // subsystem information, 512
constexpr uint8_t BMIC_RED_CNTL_PARM = 0x82;   // redundant controller parameters, 512
constexpr uint8_t BMIC_INQUIRY = 0x92;         // SCSI inquiry of a bus device, 802
constexpr uint8_t BMIC_RET_PHYS_STAT = 0xA0;   // drive monitor and performance data, 256
constexpr uint8_t BMIC_MON_THRESHOLDS = 0xA2;  // drive monitor thresholds, 160
constexpr uint8_t BMIC_THRESH_STATUS = 0xA3;   // threshold violation status, 256
constexpr uint8_t BMIC_MON_CONTROLS = 0xA4;    // drive monitor controls, 212
constexpr uint8_t BMIC_PERF_START = 0xA7;      // start controller performance monitoring, 8792
constexpr uint8_t BMIC_PERF_READ = 0xA8;       // read controller performance, 8792, block 256
constexpr uint8_t BMIC_PERF_STOP = 0xA9;       // stop controller performance monitoring, 8792
constexpr uint8_t BMIC_POSTED_WRITE = 0xC1;    // posted-write (accelerator) status, 512

constexpr size_t ID_CTLR_SIZE = 512;
constexpr size_t ID_LOGDRV_SIZE = 512;
constexpr size_t LOGDRV_STATUS_SIZE = 1024;
constexpr size_t ID_PDRIVE_SIZE = 128;
constexpr size_t BLINK_SIZE = 512;
constexpr size_t CONFIG_SIZE = 512;
constexpr size_t BUS_PARAMS_SIZE = 536;
constexpr size_t SUBSYS_INFO_SIZE = 512;
constexpr size_t RED_CNTL_PARM_SIZE = 512;
constexpr size_t INQUIRY_SIZE = 802;
constexpr size_t PHYS_STAT_SIZE = 256;
constexpr size_t MON_THRESHOLDS_SIZE = 160;
constexpr size_t THRESH_STATUS_SIZE = 256;
constexpr size_t MON_CONTROLS_SIZE = 212;
constexpr size_t PERF_SIZE = 8792;
constexpr size_t POSTED_WRITE_SIZE = 512;
constexpr uint32_t PERF_READ_BLOCK = 256;

// 10h's answer on the second-generation driver for a logical drive that does not exist.
constexpr int ARX_NO_LOGDRV = 99;

// How the second-generation driver carries one command code; none for a code it has no
// framing for (such a command is not sent).
struct bmic_framing {
    uint8_t cdb0;       // 26h read, 27h write
    uint8_t direction;  // NCISS_DIR_FROM_CTLR or NCISS_DIR_TO_CTLR
    uint8_t cdb_len;    // 10 or 16
    bool unit_in_cdb;
    bool block_in_cdb;
};
std::optional<bmic_framing> bmic_framing_of(uint8_t command);

// The framed requests, for both drivers (built here, issued by arx_cmd).
// First generation: size + 1296 zeroed bytes, command head and the buffer as payload.
std::vector<uint8_t> arx_frame_vivedaru(uint8_t command, std::span<const uint8_t> buffer, uint8_t unit,
                                        uint32_t block);
// Second generation: the 84-byte record (buffer address and size left to the seam).
std::optional<nciss_passthru> arx_frame_nciss(uint8_t command, size_t size, uint8_t unit, uint32_t block);

// One command to the controller: 0 for success, a negative value or the driver-specific
// result for failure; 10h gives ARX_NO_LOGDRV on the second-generation driver for a logical
// drive that does not exist.
int arx_cmd(arx_link to, uint8_t command, uint8_t* buffer, size_t size, uint8_t unit, uint32_t block);
inline int arx_cmd(arx_link to, uint8_t command, std::span<uint8_t> buffer, uint8_t unit = 0, uint32_t block = 0) {
    return arx_cmd(to, command, buffer.data(), buffer.size(), unit, block);
}

// The 10-byte LOG SENSE CDB (current cumulative values).
std::array<uint8_t, 10> log_sense_cdb(uint8_t page, uint8_t lun, uint16_t alloc_len);
// LOG SENSE of a page from the device (SCSI id, bus number from 1) on one of the controller's
// buses; 0, or -1 after its message.
int log_sense(arx_link to, uint8_t page, uint8_t lun, uint8_t scsi_id, uint8_t bus, uint8_t* buffer, size_t length);
