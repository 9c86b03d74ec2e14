/*
 * Turns raw enclosure pages and the 65h reply into the status, condition and identity fields of a
 * storage_box. A decoder maps device bits to a status code and the status to a condition from 1
 * (nothing there) to 4 (worst), so conditions can be combined by taking the largest.
 * read_backplane fetches its own data and picks the decoder by box model; the other functions work
 * on what the caller passes in.
 */
#include "agents/fca/enclosure.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "agents/fca/bmic.h"

namespace {

// A byte of a page, 0 past its end: a short page reads as "nothing there".
uint8_t at(std::span<const uint8_t> p, size_t off)
{
    return off < p.size() ? p[off] : 0;
}

}  // namespace

// Either page will do. With both, a supply counts as failed only when bit 7 is set in each, so a
// short second page, read as 0, blocks that status.
void decode_power(storage_box* box, page_view p1, page_view p2)
{
    if (!box || (!p1 && !p2))
        return;
    std::span<const uint8_t> primary = p1 ? *p1 : *p2;
    page_view secondary = p1 ? p2 : std::nullopt;
    for (int i = 0; i < 2; ++i) {
        pwr_supply& ps = box->power[i];
        uint8_t s = at(primary, 2 + 2 * i);
        ps.time = box->time;
        ps.bay = (s & 3) <= 1 ? uint8_t((s & 3) + 2) : 1;
        if (!(s & 0x40)) {
            ps.status = 2;
            ps.ups_status = 1;
            ps.fw_rev[0] = ps.board_rev[0] = ps.serial[0] = 0;
        } else {
            ps.status = 3;
            if (!secondary) {
                if (s & 0x80)
                    ps.status = 4;
            } else if ((s & 0x80) && (at(*secondary, 2 + 2 * i) & 0x80)) {
                ps.status = 4;
            }
            ps.ups_status = 1;
        }
        if (ps.status == 4)
            ps.condition = 4;
        else if (ps.ups_status == 4 || ps.ups_status == 5)
            ps.condition = 3;
        else if (ps.status == 2 || (ps.status == 1 && ps.ups_status == 1))
            ps.condition = 1;
        else
            ps.condition = 2;
    }
    uint8_t a = box->power[0].condition, b = box->power[1].condition;
    uint8_t hi = std::max(a, b);
    // One failed supply of two only degrades the box: conditions 4 and 2 give 3, while 4 and 4
    // give 4.
    box->pwr_condition = hi == 4 ? (a == 4 && b == 4 ? 4 : 3) : hi;
}

void decode_fan(storage_box* box, std::span<const uint8_t> page)
{
    if (!box)
        return;
    fan_module& f = box->fan;
    uint8_t v = at(page, 4);
    f.time = box->time;
    // Bit 3 counts only once bits 6 and 7 are set: 0x40 gives status 3, 0xC0 gives 4 and 0xC8
    // gives 5.
    if (!(v & 0x40))
        f.status = 2;
    else if (!(v & 0x80))
        f.status = 3;
    else if (!(v & 0x08))
        f.status = 4;
    else
        f.status = 5;
    f.location = (v & 7) == 7 ? 2 : 1;
    f.condition = f.status == 5 ? 4 : f.status == 4 ? 3 : f.status <= 2 ? 1 : 2;
    box->fan_condition = f.condition;
}

void decode_temperature(storage_box* box, std::span<const uint8_t> page)
{
    if (!box)
        return;
    uint8_t worst = 1;
    for (int i = 0; i < 3; ++i) {
        temp_sensor& t = box->temps[i];
        uint8_t s = at(page, 2 + 4 * i), cur = at(page, 3 + 4 * i), lim = at(page, 4 + 4 * i),
                hys = at(page, 5 + 4 * i);
        t.time = box->time;
        if (!(s & 0x40))
            t.status = 1;
        else if (s & 0x80)
            t.status = 4;
        else if (cur >= hys)
            t.status = 3;
        else {
            // Keeps a warm sensor from flickering between states: with limit 60 and hysteresis 55,
            // low is 50, so a reading of 52 stays at status 3 if last_status was above 2, and 50
            // clears it. last_status is only read here, so it must be set before the call.
            uint8_t low = uint8_t(hys - uint8_t(lim - hys));
            t.status = cur > low && t.last_status > 2 ? 3 : 2;
        }
        t.location = (s & 7) < 4 ? 3 : (s & 7) == 7 ? 2 : 1;
        t.current = cur;
        t.limit = lim;
        t.hysteresis = hys;
        t.condition = t.status == 4 ? 4 : t.status == 3 ? 3 : t.status == 1 ? 1 : 2;
        worst = std::max(worst, t.condition);
    }
    box->temp_condition = worst;
}

// Returns -1 for a missing box or a bus out of range, else the error of the 65h request. A failed
// read of page 87h still returns 0 and leaves the fields of that decoder unchanged.
int read_backplane(ctlr_handle* h, storage_box* box, uint8_t bus)
{
    if (!box || bus >= BOX_BACKPLANES)
        return -1;
    std::vector<uint8_t> page(ENCLOSURE_PAGE_LEN, 0), reply(BMIC_65H_LEN, 0);
    int r = bmic_65h(h, bus, reply.data());
    if (r != 0)
        return r;
    bool present = reply[R65_PRESENT] != 0;
    if (present) {
        box->backplanes[bus].absent = 0;
        if (reply[R65_FLAGS] & 4)
            box->alt_bay |= uint8_t(1u << bus);
    }
    if (box->model == 2) {
        if (fca_enclosure_receive(h, uint8_t(bus + 1), 0x87, ENCLOSURE_PAGE_LEN, page.data()) == 0)
            decode_backplane_87h(box, page, bus, &reply[R65_FW]);
    } else if (present) {
        decode_backplane_65h(box, bus, reply);
    }
    return 0;
}

void decode_backplane_87h(storage_box* box, std::span<const uint8_t> page, uint8_t bus,
                          const uint8_t fw[4])
{
    if (!box || bus >= BOX_BACKPLANES)
        return;
    backplane_info& bp = box->backplanes[bus];
    bp.drive_bays = at(page, 4);
    uint8_t d = at(page, 6);
    // 0x44 gives 3, 0x48 gives 4 and 0x40 gives 1; without bit 6 the others do not count.
    bp.duplex = !(d & 0x40) ? 2 : (d & 4) ? 3 : (d & 8) ? 4 : 1;
    if (fw)
        fca_copy_text(bp.fw_rev, fw, 4);
}

void decode_backplane_65h(storage_box* box, uint8_t bus, std::span<const uint8_t> reply)
{
    // The fixed offsets below are read without at(), so a shorter reply is refused whole.
    if (!box || bus >= BOX_BACKPLANES || reply.size() < BMIC_65H_LEN)
        return;
    backplane_info& bp = box->backplanes[bus];
    box->backplane_from_65h = 1;
    fca_copy_text(bp.fw_rev, &reply[R65_FW], 4);
    fca_copy_text(bp.vendor, &reply[R65_VENDOR], 8);
    fca_copy_text(bp.model, &reply[R65_MODEL], 16);
    fca_copy_text(bp.serial, &reply[R65_SERIAL], reply.size() - R65_SERIAL);
    bp.board_rev = reply[R65_BOARD_REV];
    // Has to start as zero: the parser changes single bits of out[3] and leaves bit 2 alone when
    // the text has no 'D'.
    uint8_t id[4] = {};
    if (parse_backplane_id(bp.model, id)) {
        bp.drive_bays = id[2];
        bp.duplex = !(id[3] & 2) ? 2 : !(id[3] & 4) ? 4 : 3;
        bp.version = uint8_t(id[1] + 1);
        bp.placement = (id[3] & 1) ? 3 : 2;
        std::memcpy(bp.box_name, box->name, sizeof bp.box_name);
    }
}

void backplane_status(backplane_info* bp, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    if (!bp)
        return;
    if (bp->index == 2) {
        bp->fan_status = bp->power_status = bp->temp_status = 6;
        bp->condition = 1;
        return;
    }
    // The bits of a gate the others. With a = 0x0B, b = 0x08 and c = d = 0, fan is 3, power 4 and
    // temperature 3, so the condition is 3.
    bp->fan_status = !(a & 1) ? 2 : (b & 1) ? 5 : (d & 1) ? 4 : 3;
    uint8_t fc = bp->fan_status == 5 ? 4 : bp->fan_status == 4 ? 3 : bp->fan_status == 3 ? 2 : 1;
    bp->power_status = !(a & 8) ? 2 : (b & 8) ? 4 : 3;
    uint8_t pc = bp->power_status == 4 ? 3 : bp->power_status == 3 ? 2 : 1;
    bp->temp_status = !(a & 2) ? 2 : (c & 2) ? 5 : (c & 1) ? 4 : 3;
    uint8_t tc = bp->temp_status == 5 ? 4 : bp->temp_status == 4 ? 3 : bp->temp_status == 3 ? 2 : 1;
    bp->condition = std::max<uint8_t>({1, fc, pc, tc});
}

// With '2' at 9, 'A' at 11, 'E' at 12 and "DT" at 14, out becomes 1, 2, 10, 7. After a return of
// 0, out[1] and out[3] may already have changed, so out must not be used.
int parse_backplane_id(const char* text, uint8_t out[4])
{
    if (!text || !out)
        return 0;
    size_t n = std::strlen(text);
    if (n < 13)
        return 0;
    // Past the text's end reads as a character no rule accepts.
    auto ch = [&](size_t i) { return i < n ? text[i] : '\0'; };
    char v = ch(9);
    if (v < '1' || v > '9')
        return 0;
    out[1] = uint8_t(v - '0');
    char b = ch(11);
    uint8_t bays;
    if (b >= '1' && b <= '9')
        bays = uint8_t(b - '0');
    else if (b >= 'A' && b <= 'F')
        bays = uint8_t(b - 'A' + 10);
    else
        return 0;
    char e = ch(12);
    if (e == 'E')
        out[3] |= 1;
    else if (e == 'I')
        out[3] &= uint8_t(~1);
    else
        return 0;
    if (ch(14) == 'D') {
        out[3] |= 2;
        char t = ch(15);
        if (t == 'T')
            out[3] |= 4;
        else if (t == 'B')
            out[3] &= uint8_t(~4);
        else
            return 0;
    } else {
        out[3] &= uint8_t(~2);
    }
    out[0] = 1;
    out[2] = bays;
    return 1;
}
