// BMIC commands to an array node: one wrapper per command, each building its request block
// (request.h) with its fixed reply size and handing it to FcaPassthrough over whichever path
// the node uses. Beside them the enclosure receive (a SCSI command to the box's enclosure
// processor) and two small helpers of the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agents/fca/request.h"

struct ctlr_handle;

// Reply sizes.
constexpr uint32_t BMIC_10H_LEN = 512;
constexpr uint32_t BMIC_ID_CTLR_LEN = 512;
constexpr uint32_t BMIC_12H_LEN = 1024;  // what the refresh asks for
constexpr uint32_t BMIC_ID_PDRIVE_LEN = 256;
constexpr uint32_t BMIC_50H_LEN = 512;
constexpr uint32_t BMIC_64H_LEN = 512;
constexpr uint32_t BMIC_65H_LEN = 512;
constexpr uint32_t BMIC_66H_LEN = 512;
constexpr uint32_t BMIC_70H_LEN = 1536;
constexpr uint32_t BMIC_A0H_LEN = 256;
constexpr uint32_t BMIC_A2H_LEN = 160;
constexpr uint32_t BMIC_A4H_LEN = 128;
constexpr uint32_t BMIC_C1H_LEN = 512;
constexpr uint32_t BMIC_D0H_LEN = 512;
constexpr uint32_t BMIC_17H_LEN = 512;
constexpr uint32_t ENCLOSURE_PAGE_LEN = 252;

constexpr uint8_t BMIC_ID_CTLR = 0x11;
constexpr uint8_t BMIC_ID_PDRIVE = 0x15;
constexpr uint8_t BMIC_RET_PHYS_STAT = 0xA0;

// Fills a block: command, unit, the four parameters, the length; the rest cleared.
bmic_req bmic_make(uint8_t cmd, uint8_t unit, uint32_t length, uint8_t p0 = 0, uint8_t p1 = 0,
                   uint8_t p2 = 0, uint8_t p3 = 0);

// Each returns FcaPassthrough's result (0 for success) except where noted.
int bmic_10h(ctlr_handle* node, uint8_t unit, uint8_t* buf);
int bmic_id_ctlr(ctlr_handle* node, uint8_t* buf);
int bmic_12h(ctlr_handle* node, uint8_t unit, uint32_t length, uint8_t* buf);
// An empty bay (valid error information ILLEGAL REQUEST, 3Ah) counts as success.
int bmic_id_pdrive(ctlr_handle* node, uint8_t drive, uint8_t* buf);
int bmic_50h(ctlr_handle* node, uint8_t unit, uint8_t* buf);
int bmic_64h(ctlr_handle* node, uint8_t* buf);
int bmic_65h(ctlr_handle* node, uint8_t bus, uint8_t* buf);
// Raises *not_ready (when given) for a node that reported not-ready.
int bmic_66h(ctlr_handle* node, uint8_t* buf, uint8_t* not_ready);
int bmic_70h(ctlr_handle* node, uint8_t unit, uint8_t* buf);
// Mode 0 forgives an empty bay like 15h; mode 1 does not.
int bmic_a0h(ctlr_handle* node, uint8_t drive, uint8_t mode, uint8_t* buf);
int bmic_a2h(ctlr_handle* node, uint8_t drive, uint8_t* buf);
int bmic_a4h(ctlr_handle* node, uint8_t drive, uint8_t* buf);
int bmic_c1h(ctlr_handle* node, uint8_t* buf);
int bmic_d0h(ctlr_handle* node, uint8_t* buf);
int node_get_event(ctlr_handle* node, uint8_t* buf);
int bmic_17h(ctlr_handle* node, uint8_t* buf);

// The not-ready test of 66h and the empty-bay test of the drive commands, on a block after
// its request.
bool bmic_not_ready(const bmic_req& r);
bool bmic_empty_bay(const bmic_req& r);

// SCSI RECEIVE DIAGNOSTIC RESULTS of an enclosure page from SCSI id 7 on the bus.
int fca_enclosure_receive(ctlr_handle* node, uint8_t bus, uint8_t page, uint32_t length,
                          uint8_t* buf);

// Each byte as two upper-case hex digits, NUL-terminated; text must hold 2 * count + 1.
char* hex_string(char* text, const uint8_t* bytes, size_t count);
// list[0] is the count, list[1..count] ascending; a new value goes after its equals. 0, or -1
// when the list holds capacity values already.
int insert_sorted_short(uint16_t* list, unsigned capacity, uint16_t value);
