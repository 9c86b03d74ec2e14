// Where every controller command of the agent ends: a BMIC block or a SCSI command carried to
// an array node, behind a fibre-channel adapter as the fibre-channel driver's request on the
// node's /dev/sdX, behind a second-generation controller as a CDB in the driver's
// pass-through record addressed to the node's LUN.
#pragma once

#include <cstddef>
#include <cstdint>

// The driver's record type shares its name with nciss_passthru() below; it is declared first.
#include "agent/devices/nciss.h"
#include "agents/fca/request.h"
#include "agents/fca/fcdriver.h"

struct ctlr_handle;

// Between the second-generation functions.
struct nciss_request {
    uint8_t lun[8];
    uint8_t cdb[16];
    uint8_t cdb_len;
    uint8_t write;
    uint8_t err_flag;
    uint8_t scsi_status;
    uint8_t sense_key;
    uint8_t asc;
    uint8_t ascq;
};

// A failure: 0 for success. On the fibre-channel path 50h first asks the unit's status; a unit
// that is not configured gives FCA_UNIT_NOT_CONFIGURED (a failure like any other to callers
// that do not look closer), so the build can skip gaps in the unit numbers.
constexpr int FCA_UNIT_NOT_CONFIGURED = -2;
int FcaPassthrough(ctlr_handle* h, bmic_req* req, uint8_t* buf);
int FcaScsiPassthrough(ctlr_handle* h, const fca_scsi_cmd* cmd, uint32_t length, uint8_t* buf);
int bmic_over_nciss(ctlr_handle* h, bmic_req* req, uint8_t* buf, const uint8_t* lun);
int fca_scsi_over_nciss(ctlr_handle* h, const fca_scsi_cmd* cmd, uint32_t length, uint8_t* buf,
                        const uint8_t* lun);
int nciss_passthru(ctlr_handle* h, nciss_request* req, uint32_t length, uint8_t* buf,
                   uint32_t* got);

int kavo_ioctl(int fd, unsigned long code, fc_request* req, uint8_t* data, uint32_t ctlr,
               uint32_t node);
int kavo_info(int fd, uint32_t code, uint8_t* buf, uint32_t length);
int kavodiag(int fd, uint32_t code, uint8_t* buf, uint32_t length);

// The process-wide target that the fibre-channel request carries.
void set_request_target(uint32_t ctlr, uint32_t node);
uint32_t request_target_ctlr();
uint32_t request_target_node();

int note_error_once(uint32_t cmd, uint32_t fd, uint32_t ctlr, uint32_t node);
// Forgets every reported key (tests only).
void reset_error_keys();
