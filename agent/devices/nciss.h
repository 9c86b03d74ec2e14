// The second-generation array driver's requests, as both array agents use them: node
// "/dev/nciss/c%dd0", PCI information, driver version and the controller pass-through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr unsigned long NCISS_GETPCIINFO = 0x80084201;
constexpr unsigned long NCISS_GETDRIVVER = 0x80044209;
constexpr unsigned long NCISS_PASSTHRU = 0xC054420B;

#pragma pack(push, 1)
struct nciss_pci_info {
    uint8_t bus;
    uint8_t dev_fn;  // device in bits 3-7, function in bits 0-2
    uint16_t reserved;
    uint32_t board_id;  // vendor in bits 0-15, model in bits 16-31
};

struct nciss_passthru {
    uint8_t lun[8];  // all zero: the controller; byte 6 SCSI id, byte 7 bus (bits 0-5)
    uint8_t cdb_len;
    uint8_t type_attr_dir;  // bits 0-2 type, 3-5 attribute, 6-7 direction
    uint16_t timeout;
    uint8_t cdb[16];
    uint8_t error_info[48];  // written by the driver; command status at offset 2 of it
    uint16_t buf_size;
    uint16_t reserved;
    uint32_t buf_addr;  // filled by the hardware seam, never by the caller
};
#pragma pack(pop)
static_assert(sizeof(nciss_pci_info) == 8);
static_assert(offsetof(nciss_pci_info, dev_fn) == 1);
static_assert(offsetof(nciss_pci_info, board_id) == 4);
static_assert(sizeof(nciss_passthru) == 84);
static_assert(offsetof(nciss_passthru, cdb_len) == 8);
static_assert(offsetof(nciss_passthru, type_attr_dir) == 9);
static_assert(offsetof(nciss_passthru, timeout) == 10);
static_assert(offsetof(nciss_passthru, cdb) == 12);
static_assert(offsetof(nciss_passthru, error_info) == 28);
static_assert(offsetof(nciss_passthru, buf_size) == 76);
static_assert(offsetof(nciss_passthru, buf_addr) == 80);

constexpr uint8_t NCISS_TYPE_COMMAND = 0;
constexpr uint8_t NCISS_ATTR_SIMPLE = 4;
constexpr uint8_t NCISS_DIR_TO_CTLR = 1;
constexpr uint8_t NCISS_DIR_FROM_CTLR = 2;

// Opens controller n's node read-only through the hardware seam; a descriptor or -1.
int nciss_open(int ctlr);
// Each request returns 0 when the driver ran it, anything else when it did not.
int nciss_get_pci_info(int fd, nciss_pci_info* info);
int nciss_get_driver_version(int fd, uint32_t* version);
// Sends rec with buf as its data buffer; buf_size is set from buf, buf_addr by the seam.
int nciss_passthru_request(int fd, nciss_passthru* rec, std::span<uint8_t> buf);

// A zeroed record for a command: request type 0, simple attribute, the given direction,
// time-out 0, the CDB copied in (bytes past its length zero).
nciss_passthru nciss_make_passthru(std::span<const uint8_t> cdb, uint8_t direction);
// The command status word of the driver's error information (0 = success).
uint16_t nciss_command_status(const nciss_passthru& rec);

// Driver version fields: major bits 16-31, minor 8-15, patch 0-7.
constexpr unsigned nciss_version_major(uint32_t v) { return v >> 16; }
constexpr unsigned nciss_version_minor(uint32_t v) { return (v >> 8) & 0xFF; }
constexpr unsigned nciss_version_patch(uint32_t v) { return v & 0xFF; }
