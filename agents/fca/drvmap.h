// Drive maps: the bit sets in which every drive set of a storage box is kept, and the drive
// ids derived from them.
//
// Drive ids (one byte): plain maps bus * 7 + bay (2 buses of 7 bays); extended maps
// 0x80 | bus << 4 | bay (8 buses of up to 16 bays). 0xFF means "no drive" in map walks; in an
// extended map it is also bus 7, bay 15, which a walk therefore never returns.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct drv_map {
    // Plain: the first 32 bits, bit n = drive id n (the other 12 bytes unused). Extended: 8
    // little-endian masks of 16 bits, mask b for bus b, bit t = bay t.
    uint8_t masks[16];
    uint8_t extended;  // 0 plain, 1 extended
    uint8_t buses;
    uint8_t bays;
};
#pragma pack(pop)
static_assert(sizeof(drv_map) == 19);
static_assert(offsetof(drv_map, extended) == 16);
static_assert(offsetof(drv_map, buses) == 17);
static_assert(offsetof(drv_map, bays) == 18);

constexpr uint8_t DRV_NONE = 0xFF;
// What one box can hold: the geometry is clamped to these when it is taken from a reply.
constexpr uint8_t DRV_MAX_BUSES = 8;
constexpr uint8_t DRV_MAX_BAYS = 16;

// Sets the header; plain: the first 32 bits = mask32; extended: the 16 bytes of masks16, or all
// clear without them.
drv_map* drvmap_init(uint8_t extended, uint8_t buses, uint8_t bays, uint32_t mask32,
                     const uint8_t* masks16, drv_map* map);
// Lists the set drives: out[0] = count, out[1..count] = ids (plus base for plain maps). out
// must hold max + 1 bytes. Extended maps list buses 0 to 3 only.
uint8_t* drvmap_list(uint8_t* out, const drv_map* map, unsigned max, unsigned base);
// The first set drive id at or after start, or DRV_NONE.
uint8_t drvmap_next(const drv_map* map, unsigned start);
bool drvmap_test(const drv_map* map, unsigned id);
// out = a op b; none when a map is missing or a and b differ in kind.
drv_map* drvmap_or(const drv_map* a, const drv_map* b, drv_map* out);
drv_map* drvmap_and(const drv_map* a, const drv_map* b, drv_map* out);
drv_map* drvmap_xor(const drv_map* a, const drv_map* b, drv_map* out);
drv_map* drvmap_not(const drv_map* a, drv_map* out);
// True when no drive of the map's geometry is set.
bool drvmap_empty(const drv_map* map);

// Bus and bay of a drive id: by 7 for a plain id, by its bit fields when bit 7 is set.
uint8_t drive_id_bus(uint8_t id);
uint8_t drive_id_bay(uint8_t id);
