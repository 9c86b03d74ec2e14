/*
 * Turns each controller command into a request block and passes it to FcaPassthrough. The wrappers
 * fill the block through bmic_make, and most hand it to send, which returns the result untouched,
 * or to send_drive, which turns the error of an empty bay into success. The two sense tests read
 * the error fields that a request leaves in its block, so they only make sense after the request.
 * The enclosure receive builds a SCSI command instead and takes its own passthrough.
 */
#include "agents/fca/bmic.h"

#include <cstdio>

#include "agents/fca/passthru.h"

namespace {

constexpr uint8_t SENSE_NOT_READY = 2;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 5;
constexpr uint8_t SENSE_UNIT_ATTENTION = 6;

// Works on a copy of the block, so the error fields are lost to the caller; code that has to judge
// them, such as bmic_66h, keeps its own block.
int send(ctlr_handle* node, bmic_req r, uint8_t* buf)
{
    return FcaPassthrough(node, &r, buf);
}

// Drive commands forgive an empty bay.
int send_drive(ctlr_handle* node, bmic_req r, uint8_t* buf)
{
    r.err_valid = 0;
    int rc = FcaPassthrough(node, &r, buf);
    // The caller gets 0 for an empty bay as well as for a drive that answered, so the result alone
    // does not tell the two apart.
    return rc != 0 && bmic_empty_bay(r) ? 0 : rc;
}

}  // namespace

bmic_req bmic_make(uint8_t cmd, uint8_t unit, uint32_t length, uint8_t p0, uint8_t p1,
                   uint8_t p2, uint8_t p3)
{
    bmic_req r{};
    r.cmd = cmd;
    r.unit = unit;
    r.param[0] = p0;
    r.param[1] = p1;
    r.param[2] = p2;
    r.param[3] = p3;
    r.length = length;
    return r;
}

bool bmic_not_ready(const bmic_req& r)
{
    if (!r.err_valid)
        return false;
    // The sense key is the low four bits, so a byte of 0x26 counts as key 6. Key 2 needs the exact
    // pair 04h/01h (becoming ready), while key 6 with 29h (power on or reset) matches whatever
    // ascq holds.
    uint8_t key = r.sense_key & 0x0F;
    return (key == SENSE_NOT_READY && r.asc == 0x04 && r.ascq == 0x01) ||
           (key == SENSE_UNIT_ATTENTION && r.asc == 0x29);
}

bool bmic_empty_bay(const bmic_req& r)
{
    return r.err_valid && (r.sense_key & 0x0F) == SENSE_ILLEGAL_REQUEST && r.asc == 0x3A;
}

int bmic_10h(ctlr_handle* node, uint8_t unit, uint8_t* buf)
{
    return send(node, bmic_make(0x10, unit, BMIC_10H_LEN), buf);
}

int bmic_id_ctlr(ctlr_handle* node, uint8_t* buf)
{
    return send(node, bmic_make(BMIC_ID_CTLR, 0, BMIC_ID_CTLR_LEN), buf);
}

int bmic_12h(ctlr_handle* node, uint8_t unit, uint32_t length, uint8_t* buf)
{
    return send(node, bmic_make(0x12, unit, length), buf);
}

int bmic_id_pdrive(ctlr_handle* node, uint8_t drive, uint8_t* buf)
{
    // The drive number goes in the last parameter here, but in the first for A0h, A2h and A4h.
    return send_drive(node, bmic_make(BMIC_ID_PDRIVE, 0, BMIC_ID_PDRIVE_LEN, 0, 0, 0, drive), buf);
}

int bmic_50h(ctlr_handle* node, uint8_t unit, uint8_t* buf)
{
    return send(node, bmic_make(0x50, unit, BMIC_50H_LEN), buf);
}

int bmic_64h(ctlr_handle* node, uint8_t* buf)
{
    return send(node, bmic_make(0x64, 0, BMIC_64H_LEN), buf);
}

int bmic_65h(ctlr_handle* node, uint8_t bus, uint8_t* buf)
{
    return send(node, bmic_make(0x65, 0, BMIC_65H_LEN, 0, 0, 0, bus), buf);
}

int bmic_66h(ctlr_handle* node, uint8_t* buf, uint8_t* not_ready)
{
    bmic_req r = bmic_make(0x66, 0, BMIC_66H_LEN);
    // Cleared first, so it ends as 0 after a success or any other failure. A node that is not
    // ready still returns its nonzero result.
    if (not_ready)
        *not_ready = 0;
    int rc = FcaPassthrough(node, &r, buf);
    if (rc != 0 && not_ready && bmic_not_ready(r))
        *not_ready = 1;
    return rc;
}

int bmic_70h(ctlr_handle* node, uint8_t unit, uint8_t* buf)
{
    return send(node, bmic_make(0x70, unit, BMIC_70H_LEN), buf);
}

int bmic_a0h(ctlr_handle* node, uint8_t drive, uint8_t mode, uint8_t* buf)
{
    bmic_req r = bmic_make(BMIC_RET_PHYS_STAT, 0, BMIC_A0H_LEN, drive, mode, 2, 0);
    return mode == 0 ? send_drive(node, r, buf) : send(node, r, buf);
}

int bmic_a2h(ctlr_handle* node, uint8_t drive, uint8_t* buf)
{
    return send_drive(node, bmic_make(0xA2, 0, BMIC_A2H_LEN, drive), buf);
}

int bmic_a4h(ctlr_handle* node, uint8_t drive, uint8_t* buf)
{
    return send_drive(node, bmic_make(0xA4, 0, BMIC_A4H_LEN, drive), buf);
}

int bmic_c1h(ctlr_handle* node, uint8_t* buf)
{
    return send(node, bmic_make(0xC1, 0, BMIC_C1H_LEN), buf);
}

int bmic_d0h(ctlr_handle* node, uint8_t* buf)
{
    return send(node, bmic_make(0xD0, 0, BMIC_D0H_LEN, 0, 0, 0, 1), buf);
}

int node_get_event(ctlr_handle* node, uint8_t* buf)
{
    return bmic_d0h(node, buf);
}

int bmic_17h(ctlr_handle* node, uint8_t* buf)
{
    return send(node, bmic_make(0x17, 0, BMIC_17H_LEN), buf);
}

int fca_enclosure_receive(ctlr_handle* node, uint8_t bus, uint8_t page, uint32_t length,
                          uint8_t* buf)
{
    fca_scsi_cmd c{};
    c.cdb[0] = 0x08;
    c.cdb[3] = page;
    // Only the low byte fits the command, so length must not exceed 255; ENCLOSURE_PAGE_LEN, 252,
    // does fit.
    c.cdb[4] = uint8_t(length);
    c.cdb_len = 6;
    c.bus = bus;
    c.target = 7;
    return FcaScsiPassthrough(node, &c, length, buf);
}

char* hex_string(char* text, const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[2 * count] = 0;
    return text;
}

int insert_sorted_short(uint16_t* list, unsigned capacity, uint16_t value)
{
    // The array needs capacity + 1 elements because the count takes element 0. A full list is
    // refused before anything is changed.
    unsigned n = list[0] + 1u;
    if (n > capacity)
        return -1;
    for (unsigned i = 1; i < n; ++i)
        if (value < list[i]) {
            // The new value takes the place of the first larger one, which is then carried
            // upwards. Adding 5 to {3, 2, 5, 9} swaps it with 9 and gives {4, 2, 5, 5, 9};
            // duplicates are kept.
            uint16_t t = list[i];
            list[i] = value;
            value = t;
        }
    list[n] = value;
    list[0] = uint16_t(n);
    return 0;
}
