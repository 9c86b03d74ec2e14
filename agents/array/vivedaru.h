// The first-generation array driver's requests as this agent uses them: node "/dev/arx/c%dd0",
// PCI information, driver version and the controller pass-through block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr unsigned long ARXPASSTHRU = 0x28282929;
constexpr unsigned long ARXGETPCIINFO = 0x32323333;
constexpr unsigned long ARXDRIVERVERSION = 0x31313232;

// The pass-through block: a 272-byte head, then the payload. A BMIC command's block is
// size + 1296 bytes long (payload at 272); the SCSI pass-through (91h) block is 1296 bytes
// with its request as payload and its data in a buffer of its own.
constexpr size_t ARX_PT_HEAD = 272;
constexpr size_t ARX_PT_EXTRA = 1296;
constexpr uint8_t ARX_PT_UNIT_FLAG = 0x80;

#pragma pack(push, 1)
struct arx_pt_head {
    uint8_t command;
    uint8_t reserved1;
    uint8_t unit;  // the unit with bit 7 set
    uint8_t reserved2;
    uint32_t block;
    uint8_t reserved3[4];
    uint32_t data_addr;  // 91h only; filled by the hardware seam, never by the caller
    uint32_t data_len;   // 91h only
    uint8_t reserved4[ARX_PT_HEAD - 20];
};

// The SCSI request that rides as the 91h payload.
struct arx_scsi_req {
    uint8_t scsi_id;
    uint8_t bus;  // bus number - 1
    uint8_t reserved1[11];
    uint8_t cdb_len;
    uint8_t reserved2[16];
    uint8_t cdb[12];
};
#pragma pack(pop)
static_assert(sizeof(arx_pt_head) == ARX_PT_HEAD);
static_assert(offsetof(arx_pt_head, command) == 0);
static_assert(offsetof(arx_pt_head, unit) == 2);
static_assert(offsetof(arx_pt_head, block) == 4);
static_assert(offsetof(arx_pt_head, data_addr) == 12);
static_assert(offsetof(arx_pt_head, data_len) == 16);
static_assert(sizeof(arx_scsi_req) == 42);
static_assert(offsetof(arx_scsi_req, bus) == 1);
static_assert(offsetof(arx_scsi_req, cdb_len) == 13);
static_assert(offsetof(arx_scsi_req, cdb) == 30);

constexpr uint8_t ARX_SCSI_PASSTHRU = 0x91;

// Opens controller n's node read-only through the hardware seam; a descriptor or -1.
int vivedaru_open(int ctlr);
// The same 8-byte record as the second-generation driver's (agent/nciss.h).
struct nciss_pci_info;
int vivedaru_get_pci_info(int fd, nciss_pci_info* info);
int vivedaru_get_driver_version(int fd, uint32_t* version);
// Issues ARXPASSTHRU with the whole block (command head and payload); data is the 91h data
// buffer, whose address the seam puts at offset 12. The driver's result.
int vivedaru_passthru(int fd, std::span<uint8_t> block, std::span<uint8_t> data = {});
