// The integrated IDE RAID controller, reached through its driver as the SCSI disk /dev/sda:
// the vendor request block, its three sub-commands and their reply records, and the identity
// check that keeps the vendor request away from any other disk at that node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr const char* RAID_NODE = "/dev/sda";
// The kernel's SCSI pass-through request (the command and data travel inside the block).
constexpr unsigned long SCSI_IOCTL_SEND_COMMAND = 1;

// The standard INQUIRY identity this system's RAID controller gives; the vendor request goes
// only to a node that answers with it.
constexpr const char* RAID_INQUIRY_VENDOR = "AMI";
constexpr const char* RAID_INQUIRY_PRODUCT = "IDE RAID";

constexpr uint8_t MEGAIDE_COMMAND = 0x80;
constexpr uint32_t MEGAIDE_SUB_CTLR_INFO = 18;
constexpr uint32_t MEGAIDE_SUB_RAID_INFO = 2;
constexpr uint32_t MEGAIDE_SUB_SPARE_POOL = 19;
constexpr size_t MEGAIDE_REPLY_OFFSET = 28;
constexpr int RAID_MAX_RECORDS = 4;

#pragma pack(push, 1)
struct megaide_request {
    uint32_t in_len;   // payload + 20
    uint32_t out_len;  // payload + 20
    uint8_t command;   // MEGAIDE_COMMAND
    uint8_t zero1[11];
    uint32_t header_len;  // 20
    uint32_t zero2;
    uint32_t sub_command;  // the reply's payload starts here
    uint32_t zero3;
    uint32_t payload;
    uint8_t rest[4076];
};
struct raid_drive_rec {
    uint32_t drive_id;  // from 0
    char model[81];
    char serial[41];
    char firmware[11];
    uint32_t transfer_mode;  // published + 2
    uint32_t state;
    uint32_t capacity;  // 512-byte sectors
    uint32_t unused;
    uint8_t smart;
};
struct raid_logdrv_rec {
    uint32_t raid_level;
    uint32_t state;
    uint32_t stripe;  // published >> 11
    uint32_t unused;
    uint32_t member_count;
    uint32_t capacity;  // 512-byte sectors
    uint32_t number;    // from 0
    raid_drive_rec members[RAID_MAX_RECORDS];
};
struct raid_info {
    uint8_t count;
    uint8_t unused[2];
    raid_logdrv_rec drives[RAID_MAX_RECORDS];
};
struct spare_pool {
    uint32_t count;
    raid_drive_rec spares[RAID_MAX_RECORDS];
};
struct raid_ctlr_entry {
    uint16_t number;
    uint32_t present;  // zero ends the list
    uint8_t unused1[18];
    uint16_t major;
    uint16_t minor;
    uint8_t unused2[11];
};
struct ctlr_info {
    uint32_t count;
    raid_ctlr_entry entries[RAID_MAX_RECORDS];
};
#pragma pack(pop)

static_assert(sizeof(megaide_request) == 4116);
static_assert(offsetof(megaide_request, out_len) == 4);
static_assert(offsetof(megaide_request, command) == 8);
static_assert(offsetof(megaide_request, header_len) == 20);
static_assert(offsetof(megaide_request, zero2) == 24);
static_assert(offsetof(megaide_request, sub_command) == 28);
static_assert(offsetof(megaide_request, zero3) == 32);
static_assert(offsetof(megaide_request, payload) == 36);
static_assert(offsetof(megaide_request, rest) == 40);
static_assert(sizeof(raid_drive_rec) == 154);
static_assert(offsetof(raid_drive_rec, model) == 4);
static_assert(offsetof(raid_drive_rec, serial) == 85);
static_assert(offsetof(raid_drive_rec, firmware) == 126);
static_assert(offsetof(raid_drive_rec, transfer_mode) == 137);
static_assert(offsetof(raid_drive_rec, state) == 141);
static_assert(offsetof(raid_drive_rec, capacity) == 145);
static_assert(offsetof(raid_drive_rec, unused) == 149);
static_assert(offsetof(raid_drive_rec, smart) == 153);
static_assert(sizeof(raid_logdrv_rec) == 644);
static_assert(offsetof(raid_logdrv_rec, state) == 4);
static_assert(offsetof(raid_logdrv_rec, stripe) == 8);
static_assert(offsetof(raid_logdrv_rec, unused) == 12);
static_assert(offsetof(raid_logdrv_rec, member_count) == 16);
static_assert(offsetof(raid_logdrv_rec, capacity) == 20);
static_assert(offsetof(raid_logdrv_rec, number) == 24);
static_assert(offsetof(raid_logdrv_rec, members) == 28);
static_assert(sizeof(raid_info) == 2579);
static_assert(offsetof(raid_info, drives) == 3);
static_assert(sizeof(spare_pool) == 620);
static_assert(offsetof(spare_pool, spares) == 4);
static_assert(sizeof(raid_ctlr_entry) == 39);
static_assert(offsetof(raid_ctlr_entry, present) == 2);
static_assert(offsetof(raid_ctlr_entry, unused1) == 6);
static_assert(offsetof(raid_ctlr_entry, major) == 24);
static_assert(offsetof(raid_ctlr_entry, minor) == 26);
static_assert(sizeof(ctlr_info) == 160);
static_assert(offsetof(ctlr_info, entries) == 4);

// Clears the block and fills every field but the sub-command for a payload of n bytes.
void megaide_init_request(megaide_request& block, uint32_t n);

// Reply checks: the payload copied into the record with every count clamped to the records
// present; a count beyond them gets one log line naming the reply. False (nothing copied)
// when the payload is shorter than the record.
bool accept_ctlr_info(std::span<const uint8_t> payload, ctlr_info& out);
bool accept_raid_info(std::span<const uint8_t> payload, raid_info& out);
bool accept_spare_pool(std::span<const uint8_t> payload, spare_pool& out);

// True when the standard INQUIRY reply (at least 36 bytes) names this system's controller.
bool raid_inquiry_matches(std::span<const uint8_t> inquiry);
// Sends a standard INQUIRY on fd; true when the node is the RAID controller.
bool raid_node_identity_ok(int fd);
// Opens RAID_NODE read-only and checks its identity. The descriptor, or -1 (with *why: 0 the
// node did not open, 1 it is another disk).
int open_raid_node(int* why = nullptr);

// One vendor request: the sub-command with a payload of n bytes; 0 with out (n bytes) filled
// from the reply, or -1 (out untouched).
int megaide_call(int fd, uint32_t sub_command, std::span<uint8_t> out);
