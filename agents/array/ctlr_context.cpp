/*
 * Answers questions about the current controller's drives and buses from the identify bytes and
 * maps in its context. Most lookups branch on the big-maps flag: without it a drive number is a
 * bit position in a single map, with it the number is split into a bus and a position, and each
 * bus has its own 16-bit word. The split relies on drives_per_bus, so that must be set first.
 */
#include "agents/array/ctlr_context.h"

#include "common/bytes.h"

namespace {

// The bus and the position on it of a drive number with big maps; false outside the maps.
bool bus_position(const ctlr_context& c, int drive, int& bus, int& pos) {
    // With 14 drives per bus, drive 30 is bus 2, position 2. The test for zero comes before the
    // division.
    if (drive < 0 || c.drives_per_bus <= 0) return false;
    bus = drive / c.drives_per_bus;
    pos = drive % c.drives_per_bus;
    return bus < ARX_MAX_BUSES && pos < 16;
}

}  // namespace

int bus_count(const ctlr_context& c) {
    int n = le8(c.id_ctlr, id_ctlr_off::BUS_COUNT);
    // The byte can hold up to 255; the cap keeps loops over the per-bus arrays inside their 8
    // entries.
    return n > ARX_MAX_BUSES ? ARX_MAX_BUSES : n;
}

int configured_logdrvs(const ctlr_context& c) { return le8(c.id_ctlr, id_ctlr_off::LOGDRV_COUNT); }

int has_big_maps(const ctlr_context& c) {
    return (le8(c.id_ctlr, id_ctlr_off::FLAGS) & ID_FLAG_BIG_MAPS) ? 1 : 0;
}

uint32_t nondisk_map(const ctlr_context& c) { return le32(c.id_ctlr, id_ctlr_off::NONDISK_MAP); }

uint16_t bus_nondisk_map(const ctlr_context& c, int b) {
    return le16(c.id_ctlr, id_ctlr_off::BUS_NONDISK_MAPS + 2 * static_cast<size_t>(b));
}

int drive_present(const ctlr_context& c, int drive) {
    if (drive < 0) return 0;
    if (!has_big_maps(c)) return drive < 32 && (le32(c.id_ctlr, id_ctlr_off::DRIVE_MAP) >> drive & 1);
    int b, t;
    if (!bus_position(c, drive, b, t)) return 0;
    return le16(c.id_ctlr, id_ctlr_off::BUS_DRIVE_MAPS + 2 * static_cast<size_t>(b)) >> t & 1;
}

int drive_external(const ctlr_context& c, int drive) {
    return drive >= 0 && drive < 32 && (le32(c.id_ctlr, id_ctlr_off::EXT_DRIVE_MAP) >> drive & 1);
}

int map_bit(const ctlr_context& c, int drive, const uint16_t* map) {
    if (drive < 0) return 0;
    if (!has_big_maps(c)) return drive < 16 && (map[0] >> drive & 1);
    int b, t;
    if (!bus_position(c, drive, b, t)) return 0;
    return map[b] >> t & 1;
}

int drive_configured(const ctlr_context& c, int drive) { return map_bit(c, drive, c.configured_map); }

int any_configured_drive(const ctlr_context& c) {
    // Without big maps the answer is 1 whatever the configured map holds.
    if (!has_big_maps(c)) return 1;
    int words = (c.drives_per_bus * bus_count(c) + 15) / 16;
    if (words > ARX_MAX_BUSES) words = ARX_MAX_BUSES;
    for (int i = 0; i < words; ++i)
        if (c.configured_map[i]) return 1;
    return 0;
}

int drive_bus(const ctlr_context& c, int drive) {
    if (has_big_maps(c)) return c.drives_per_bus > 0 ? drive / c.drives_per_bus : 0;
    // On a multibus board without big maps, drives 0 to 6 are on bus 0 and 7 upwards on bus 1.
    return (c.cur_multibus && drive > 6) ? 1 : 0;
}

uint32_t drive_address(const ctlr_context& c, int drive) {
    return static_cast<uint32_t>(has_big_maps(c) ? (drive | 0x80) : drive) & 0xFF;
}

int drive_id(const ctlr_context& c, int drive) {
    const uint8_t low = model_low(c);
    return (low == 1 || low == 2) ? drive + 1 : drive;
}
