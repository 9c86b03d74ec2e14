/*
 * Talks to the RAID controller through the SCSI pass-through request and checks what comes back.
 * open_raid_node yields a descriptor only after an INQUIRY has identified the node, and
 * megaide_call then sends vendor requests on it. The raw payload goes through one of the accept
 * functions, which copy it into a packed record and cut its counts to the array sizes, so later
 * loops can trust them as bounds.
 */
#include "agents/ide/raidreq.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "hw/hw.h"

void megaide_init_request(megaide_request& block, uint32_t n)
{
    // Zeroing also removes the previous reply, since megaide_call reuses one block and replies are
    // written into it.
    std::memset(&block, 0, sizeof block);
    // Both lengths cover the 20-byte header plus the payload: a raid_info of 2579 bytes gives
    // 2599.
    block.in_len = n + 20;
    block.out_len = n + 20;
    block.command = MEGAIDE_COMMAND;
    block.header_len = 20;
    block.payload = n;
}

namespace {

template <typename T>
bool copy_reply(std::span<const uint8_t> payload, T& out)
{
    // A longer payload is accepted and its tail ignored; only a short one would leave part of the
    // record unset.
    if (payload.size() < sizeof(T))
        return false;
    std::memcpy(&out, payload.data(), sizeof(T));
    return true;
}

// A template because the count is one byte wide in raid_info and four in the other records.
// Returns true when it had to cut.
template <typename C>
bool clamp_count(C& count, const char* what)
{
    if (count <= RAID_MAX_RECORDS)
        return false;
    std::fprintf(stderr, "vxaided: %s reply gives %lu records where %d are present; the count is cut\n", what,
                 static_cast<unsigned long>(count), RAID_MAX_RECORDS);
    count = RAID_MAX_RECORDS;
    return true;
}

}  // namespace

bool accept_ctlr_info(std::span<const uint8_t> payload, ctlr_info& out)
{
    ctlr_info r;
    if (!copy_reply(payload, r))
        return false;
    clamp_count(r.count, "controller information");
    out = r;
    return true;
}

bool accept_raid_info(std::span<const uint8_t> payload, raid_info& out)
{
    raid_info r;
    if (!copy_reply(payload, r))
        return false;
    bool bad = clamp_count(r.count, "RAID information");
    // Member counts of every record position are cut (positions past the count included, so no
    // later reading of the buffer goes beyond a record).
    for (raid_logdrv_rec& ld : r.drives)
        if (ld.member_count > RAID_MAX_RECORDS) {
            // One log line per reply is enough, so an earlier complaint about the record count
            // also silences this one. The cut itself is still made for each drive.
            if (!bad)
                std::fprintf(stderr, "vxaided: RAID information reply gives a logical drive %u members; cut to %d\n",
                             static_cast<unsigned>(ld.member_count), RAID_MAX_RECORDS);
            bad = true;
            ld.member_count = RAID_MAX_RECORDS;
        }
    out = r;
    return true;
}

bool accept_spare_pool(std::span<const uint8_t> payload, spare_pool& out)
{
    spare_pool r;
    if (!copy_reply(payload, r))
        return false;
    clamp_count(r.count, "spare pool");
    out = r;
    return true;
}

namespace {

// A blank-padded INQUIRY field starting with the wanted text and blank (or NUL) after it.
bool field_is(std::span<const uint8_t> field, std::string_view want)
{
    if (field.size() < want.size() || std::memcmp(field.data(), want.data(), want.size()) != 0)
        return false;
    // Checking the remainder refuses longer names: with "AMI" in an 8-byte field, the other five
    // bytes must be blank or NUL, so "AMIX" fails.
    for (size_t i = want.size(); i < field.size(); ++i)
        if (field[i] != ' ' && field[i] != 0)
            return false;
    return true;
}

}  // namespace

bool raid_inquiry_matches(std::span<const uint8_t> inq)
{
    if (inq.size() < 36)
        return false;
    // Standard INQUIRY data holds the vendor in bytes 8 to 15 and the product in bytes 16 to 31.
    return field_is(inq.subspan(8, 8), RAID_INQUIRY_VENDOR) && field_is(inq.subspan(16, 16), RAID_INQUIRY_PRODUCT);
}

bool raid_node_identity_ok(int fd)
{
    // in length, out length, then the 6-byte CDB; the reply comes back over the CDB.
    constexpr size_t REPLY = 36;
    uint8_t block[8 + REPLY] = {};
    uint32_t in_len = 0, out_len = REPLY;
    std::memcpy(block, &in_len, 4);
    std::memcpy(block + 4, &out_len, 4);
    // INQUIRY (0x12) with the page bits clear asks for the standard data; the fifth byte is the
    // allocation length and must agree with out_len.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, uint8_t(REPLY), 0};
    std::memcpy(block + 8, cdb, sizeof cdb);
    if (hw_request(fd, SCSI_IOCTL_SEND_COMMAND, std::span<uint8_t>(block)) != 0)
        return false;
    return raid_inquiry_matches(std::span<const uint8_t>(block + 8, REPLY));
}

int open_raid_node(int* why)
{
    int fd = hw_open(RAID_NODE, O_RDONLY);
    if (fd < 0) {
        if (why)
            *why = 0;
        return -1;
    }
    if (!raid_node_identity_ok(fd)) {
        // The descriptor is closed here because the caller gets only -1 and could not close it.
        hw_close(fd);
        if (why)
            *why = 1;
        return -1;
    }
    return fd;
}

int megaide_call(int fd, uint32_t sub_command, std::span<uint8_t> out)
{
    // Static, so calls share one block and must not overlap.
    static megaide_request block;
    // The reply starts at offset 28 of a 4116-byte block, which leaves room for at most 4088
    // bytes.
    if (out.size() > sizeof block - MEGAIDE_REPLY_OFFSET)
        return -1;
    megaide_init_request(block, static_cast<uint32_t>(out.size()));
    block.sub_command = sub_command;
    std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(&block), sizeof block);
    if (hw_request(fd, SCSI_IOCTL_SEND_COMMAND, bytes) != 0)
        return -1;
    std::memcpy(out.data(), bytes.data() + MEGAIDE_REPLY_OFFSET, out.size());
    return 0;
}
