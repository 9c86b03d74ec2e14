/*
 * Keeps sets of drives as bits and turns them into drive ids and back, in a plain 32-bit layout or
 * an extended one with a 16-bit mask per bus. The header set by drvmap_init selects the layout in
 * every later call and bounds the walk of drvmap_next. The set operations share one template and,
 * like drvmap_not, may write over an operand. drvmap_empty rests on the walk, so it sees only bits
 * inside the geometry.
 */
#include "agents/fca/drvmap.h"

#include <cstring>

#include "common/bytes.h"

namespace {

uint32_t plain_bits(const drv_map* m)
{
    return le32(m->masks, 0);
}

void set_plain_bits(drv_map* m, uint32_t v)
{
    put_le32(m->masks, v);
}

uint16_t bus_mask(const drv_map* m, unsigned bus)
{
    return le16(m->masks, 2 * bus);
}

void set_bus_mask(drv_map* m, unsigned bus, uint16_t v)
{
    put_le16(m->masks + 2 * bus, v);
}

// Buses of an extended map that hold masks (the geometry was clamped, but a map from outside
// may still say more).
unsigned ext_buses(const drv_map* m)
{
    return m->buses > DRV_MAX_BUSES ? DRV_MAX_BUSES : m->buses;
}

template <typename Op>
drv_map* combine(const drv_map* a, const drv_map* b, drv_map* out, Op op)
{
    if (!a || !b || !out || a->extended != b->extended)
        return nullptr;
    // Both operands are copied before out is written, so out may be either of them.
    const drv_map bb = *b;  // b may be out
    const drv_map aa = *a;
    if (out != a) {
        *out = aa;
        // Clears the 12 bytes a plain map does not use, so they do not carry over from a.
        if (!aa.extended)
            std::memset(out->masks + 4, 0, sizeof out->masks - 4);
    }
    if (!aa.extended)
        set_plain_bits(out, op(plain_bits(&aa), plain_bits(&bb)));
    else
        for (unsigned bus = 0; bus < ext_buses(&aa); ++bus)
            set_bus_mask(out, bus, uint16_t(op(bus_mask(&aa, bus), bus_mask(&bb, bus))));
    return out;
}

}  // namespace

drv_map* drvmap_init(uint8_t extended, uint8_t buses, uint8_t bays, uint32_t mask32,
                     const uint8_t* masks16, drv_map* map)
{
    if (!map)
        return nullptr;
    std::memset(map, 0, sizeof *map);
    map->extended = extended ? 1 : 0;
    map->buses = buses;
    map->bays = bays;
    if (!map->extended)
        set_plain_bits(map, mask32);
    else if (masks16)
        std::memcpy(map->masks, masks16, sizeof map->masks);
    return map;
}

uint8_t* drvmap_list(uint8_t* out, const drv_map* map, unsigned max, unsigned base)
{
    if (!out || !map)
        return nullptr;
    unsigned n = 0;
    if (!map->extended) {
        if (max > 32)
            max = 32;
        uint32_t bits = plain_bits(map);
        for (unsigned i = 0; i < 32 && n < max; ++i)
            if (bits >> i & 1)
                out[1 + n++] = uint8_t(i + base);
    } else {
        for (unsigned bus = 0; bus < 4; ++bus)
            for (unsigned bay = 0; bay < 16 && n < max; ++bay)
                if (bus_mask(map, bus) >> bay & 1)
                    out[1 + n++] = uint8_t(0x80 | bus << 4 | bay);
    }
    out[0] = uint8_t(n);
    return out;
}

// To walk a map, start at 0 and then pass the last id plus 1. In an extended map 0x8F + 1 = 0x90
// is bus 1, bay 0, and a start past the last bay moves on to the next bus.
uint8_t drvmap_next(const drv_map* map, unsigned start)
{
    if (!map)
        return DRV_NONE;
    unsigned bus, bay;
    if (!map->extended) {
        bus = start / 7;
        bay = start % 7;
    } else {
        bus = start >> 4 & 7;
        bay = start & 15;
        // A start past bus 7, bay 15 (0x100 after the last id) is the end of the walk.
        if (start > 0xFF)
            return DRV_NONE;
    }
    unsigned buses = map->extended ? ext_buses(map) : map->buses;
    unsigned bays = map->extended && map->bays > DRV_MAX_BAYS ? DRV_MAX_BAYS : map->bays;
    // Only the first bus begins at the start's bay; later ones begin at bay 0.
    for (; bus < buses; ++bus, bay = 0)
        for (; bay < bays; ++bay) {
            if (!map->extended) {
                unsigned id = bus * bays + bay;
                if (id < 32 && (plain_bits(map) >> id & 1))
                    return uint8_t(id);
            } else if (bus_mask(map, bus) >> bay & 1) {
                return uint8_t(0x80 | bus << 4 | bay);
            }
        }
    return DRV_NONE;
}

bool drvmap_test(const drv_map* map, unsigned id)
{
    if (!map)
        return false;
    // Shifting a 32-bit value by 32 or more is undefined, hence the limit on id. Unlike
    // drvmap_next, this test ignores the map's bus and bay counts.
    if (!map->extended)
        return id < 32 && (plain_bits(map) >> id & 1);
    return bus_mask(map, id >> 4 & 7) >> (id & 15) & 1;
}

drv_map* drvmap_or(const drv_map* a, const drv_map* b, drv_map* out)
{
    return combine(a, b, out, [](uint32_t x, uint32_t y) { return x | y; });
}

drv_map* drvmap_and(const drv_map* a, const drv_map* b, drv_map* out)
{
    return combine(a, b, out, [](uint32_t x, uint32_t y) { return x & y; });
}

drv_map* drvmap_xor(const drv_map* a, const drv_map* b, drv_map* out)
{
    return combine(a, b, out, [](uint32_t x, uint32_t y) { return x ^ y; });
}

drv_map* drvmap_not(const drv_map* a, drv_map* out)
{
    if (!a || !out)
        return nullptr;
    if (out != a) {
        out->extended = a->extended;
        out->buses = a->buses;
        out->bays = a->bays;
    }
    if (!a->extended)
        set_plain_bits(out, ~plain_bits(a));
    else
        for (unsigned bus = 0; bus < ext_buses(a); ++bus)
            set_bus_mask(out, bus, uint16_t(~bus_mask(a, bus)));
    return out;
}

bool drvmap_empty(const drv_map* map)
{
    return !map || drvmap_next(map, 0) == DRV_NONE;
}

uint8_t drive_id_bus(uint8_t id)
{
    // 0xA5 has bit 7 set and gives bus 2; the plain id 9 gives 9 / 7 = 1.
    return id & 0x80 ? (id >> 4 & 7) : id / 7;
}

uint8_t drive_id_bay(uint8_t id)
{
    // The same ids give bay 5 and 9 % 7 = 2.
    return id & 0x80 ? (id & 15) : id % 7;
}
