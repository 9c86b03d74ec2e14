// The fibre-channel SCSI driver's own requests on its /dev/sdX nodes, as this agent uses them:
// the address and PCI information of a node, the driver version, and the controller request
// (a 20-byte argument pointing at a 76-byte request pointing at the data). Little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned long FC_GET_ADDRESS = 0x800C5A0D;   // 12-byte result
constexpr unsigned long FC_GET_PCI_INFO = 0x80085A01;  // fc_pci_info
constexpr unsigned long FC_GET_VERSION = 0x80045A09;   // one 32-bit word
constexpr unsigned long FC_REQUEST = 0xC0145A0B;       // fc_request_arg
// The kernel's request for a SCSI device's address (host, channel, id, LUN); the agent asks
// it before any private request, so a disk of another driver never gets one.
constexpr unsigned long SCSI_GET_IDLUN = 0x5382;

constexpr uint8_t FC_DIR_FROM_CTLR = 0x26;

#pragma pack(push, 1)
struct fc_pci_info {
    uint8_t bus;
    uint8_t dev_fn;  // device in bits 3-7, function in bits 0-2
    uint16_t reserved;
    uint32_t board_id;  // vendor in bits 16-31, model in bits 0-15
};

struct fc_request {
    uint8_t cdb[16];
    uint16_t bus;     // SCSI commands; 0 for BMIC
    uint16_t target;  // SCSI id; for BMIC the unit or drive addressed
    uint32_t length;
    uint8_t reserved[44];
    uint32_t data_addr;  // filled by the hardware seam
    uint8_t direction;   // FC_DIR_FROM_CTLR
    uint8_t reserved2[3];
};

struct fc_request_arg {
    uint32_t controller;
    uint32_t node;
    uint32_t zero[2];
    uint32_t request_addr;  // filled by the hardware seam
};

struct scsi_idlun {
    uint32_t dev_id;  // id | LUN << 8 | channel << 16 | host << 24
    uint32_t host_unique_id;
};
#pragma pack(pop)
static_assert(sizeof(fc_pci_info) == 8);
static_assert(offsetof(fc_pci_info, dev_fn) == 1);
static_assert(offsetof(fc_pci_info, board_id) == 4);
static_assert(sizeof(fc_request) == 76);
static_assert(offsetof(fc_request, bus) == 16);
static_assert(offsetof(fc_request, target) == 18);
static_assert(offsetof(fc_request, length) == 20);
static_assert(offsetof(fc_request, reserved) == 24);
static_assert(offsetof(fc_request, data_addr) == 68);
static_assert(offsetof(fc_request, direction) == 72);
static_assert(sizeof(fc_request_arg) == 20);
static_assert(offsetof(fc_request_arg, node) == 4);
static_assert(offsetof(fc_request_arg, zero) == 8);
static_assert(offsetof(fc_request_arg, request_addr) == 16);
static_assert(sizeof(scsi_idlun) == 8);

// The driver's directory in /proc/scsi, one file per SCSI host it runs.
constexpr const char* FC_PROC_DIR = "/proc/scsi/nvxfcTS";
