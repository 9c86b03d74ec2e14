// Decoding of the controller-side replies and the value tables of the controller,
// accelerator and storage-box objects: pure functions over the reply bytes, so that the
// pollers only move values into objects and decide on traps.
#pragma once

#include <cstdint>
#include <span>

#include "vxa_config.h"

// ---- Controller ----

// nvxDaCntlrStndIntr from the configuration word at offset 4 of logical drive 0.
int ctlr_stnd_intr(uint16_t cfg_word4);
// nvxDaCntlrModel of the board vendor:model; *stnd_intr becomes 5 for the boards that have it
// so. id40 is ID_CTLR byte 40, prod_rev0 the first character of the object's product revision.
int ctlr_model(uint16_t vendor, uint16_t model, uint8_t id40, char prod_rev0, int* stnd_intr);
// The boards whose serial number (first subsystem text) and accelerator serial number (second
// text) are published.
bool board_has_ctlr_serial(uint16_t vendor, uint16_t model);
bool board_has_accel_serial(uint16_t vendor, uint16_t model);
// nvxDaCntlrRedundancyType from the current redundancy mode.
int redundancy_type(int mode);
// nvxDaCntlrRedundancyError from the failure reason; reasons 0 and 3 set the board status
// (and 3 the board condition). A redundancy type of 2 gives 3.
int redundancy_error(int reason, int type, int* board_status, int* board_cond);
const char* board_status_text(int status);
// Model 17 only (else 2): ID_CTLR bytes 116 and 117, and 113.
int access_module_status(int model, uint8_t b116, uint8_t b117);
int daughter_board_type(int model, uint8_t b113);

// ---- Accelerator (C1h posted-write status, 512 bytes) ----

struct accel_values {
    int status;  // nvxDaAccelStatus
    const char* status_text;
    uint32_t memory, read_memory, total_memory;
    int bad_data;
    int err_code;
    int battery;
    const char* battery_text;
    int condition;
    uint32_t read_errs, write_errs;
    uint32_t posted_write_map;  // bit i: logical drive i has the accelerator
};
accel_values decode_accel(std::span<const uint8_t> c1);
int accel_battery(uint16_t count, uint16_t map_a, uint16_t map_b, const char** text);
int accel_condition(int status, int battery, int bad_data);
uint32_t accel_memory(uint16_t word, uint8_t unit);

// ---- Storage box (65h bus parameters, 536 bytes per bus) ----

struct box_values {
    int fan, temp, side_panel, power_supply, condition;
    const char* fan_text;
    uint32_t backplane_version, total_bays, placement, duplex;
    int32_t board_revision;
    char ident[8];  // the 7 identification characters, the slot's box text
    char model[17], fw_rev[5], vendor[9], serial[25];
};
box_values decode_box(std::span<const uint8_t> bus_rec);
int box_condition(int temp, int fan, int side_panel, int power_supply);
