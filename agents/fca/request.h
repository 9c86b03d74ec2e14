// The two things the request layer carries to an array node: the 32-byte BMIC request block
// (command, unit, parameters, length, and the error information the path writes back) and a
// SCSI command for the box's enclosure processor. The command wrappers fill them and the paths
// carry them, so they live beneath both.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct bmic_req {
    uint8_t cmd;
    uint8_t unit;
    uint8_t write;
    uint8_t param[4];
    uint32_t length;
    uint8_t err_valid;
    uint8_t scsi_status;  // bits 0-6
    uint8_t reserved1;
    uint8_t sense_key;  // bits 0-3
    uint8_t reserved2[9];
    uint8_t asc;
    uint8_t ascq;
    uint8_t reserved3[6];
};

// The enclosure receive's SCSI command.
struct fca_scsi_cmd {
    uint8_t cdb[15];
    uint8_t cdb_len;
    uint8_t bus;
    uint8_t target;
};
#pragma pack(pop)
static_assert(sizeof(bmic_req) == 32);
static_assert(offsetof(bmic_req, unit) == 1);
static_assert(offsetof(bmic_req, write) == 2);
static_assert(offsetof(bmic_req, param) == 3);
static_assert(offsetof(bmic_req, length) == 7);
static_assert(offsetof(bmic_req, err_valid) == 11);
static_assert(offsetof(bmic_req, scsi_status) == 12);
static_assert(offsetof(bmic_req, sense_key) == 14);
static_assert(offsetof(bmic_req, asc) == 24);
static_assert(offsetof(bmic_req, ascq) == 25);
static_assert(sizeof(fca_scsi_cmd) == 18);
static_assert(offsetof(fca_scsi_cmd, cdb_len) == 15);
static_assert(offsetof(fca_scsi_cmd, bus) == 16);
static_assert(offsetof(fca_scsi_cmd, target) == 17);
