// The controller being polled, as one context: each pass sets it from the controller's record,
// identification fills it (slot, identity, identify data, logical-drive and drive maps, the
// status blocks read before the pollers) and every poller and the command layer take it. One
// context serves every controller in turn, so a block that a controller's identification does
// not read again still holds the bytes the previous controller left, as the agent has always
// read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "agents/array/arxcmd.h"
#include "agents/array/ctlr_decode.h"

// Bounds of the tables kept per controller and per slot. Every per-slot table holds slots 0 to
// 13: a controller in another slot is not watched. Drives and buses beyond theirs are left out
// with a message rather than stored.
constexpr int ARX_MAX_SLOTS = 14;
constexpr int ARX_MAX_DRIVES = 128;
constexpr int ARX_MAX_BUSES = 8;
constexpr int ARX_MAX_LOGDRVS = 32;
inline bool slot_ok(int slot) { return slot >= 0 && slot < ARX_MAX_SLOTS; }
inline bool drive_ok(int drive) { return drive >= 0 && drive < ARX_MAX_DRIVES; }

struct ctlr_context {
    // From the controller's record, before it is identified.
    int cur_fd = -1;
    int cur_driver = DRIVER_VIVEDARU;
    const char* cur_device = "";  // the record's device path, for messages
    int8_t cur_nondisk = -1;      // the non-disk flag: -1 until devices other than disks are found, then 1

    // Set by identification.
    int cur_slot = 0;
    std::array<uint8_t, ID_CTLR_SIZE> id_ctlr{};  // 11h; it stays for the pollers
    board_id cur_board{};
    bool cur_multibus = false;
    bool cur_perf = false;
    int cur_red_mode = 0;      // 0 without redundancy
    int cur_red_failure = -1;  // -1 when none
    int drives_per_bus = 7;    // 7 without big maps
    int drive_count = 14;      // 14 without big maps, else buses x drives per bus

    uint32_t logdrv_map = 0;  // bit j: logical drive j exists
    std::array<uint8_t, LOGDRV_STATUS_SIZE> logdrv_status{};                      // 12h of the last logical drive read
    std::array<std::array<uint8_t, CONFIG_SIZE>, ARX_MAX_LOGDRVS> logdrv_config{};  // 50h per logical drive
    uint16_t configured_map[ARX_MAX_BUSES] = {};  // one word a bus (word 0 only without big maps)
    uint16_t failed_map[ARX_MAX_BUSES] = {};

    std::array<uint8_t, POSTED_WRITE_SIZE> posted_write{};                     // C1h
    std::array<std::array<uint8_t, BUS_PARAMS_SIZE>, ARX_MAX_BUSES> bus_params{};  // 65h per bus
    std::array<uint8_t, THRESH_STATUS_SIZE> thresh_status{};                   // A3h
};

// The controller's commands.
inline arx_link link_of(const ctlr_context& c) { return {c.cur_fd, c.cur_driver}; }
inline int arx_cmd(const ctlr_context& c, uint8_t command, std::span<uint8_t> buffer, uint8_t unit = 0,
                   uint32_t block = 0) {
    return arx_cmd(link_of(c), command, buffer.data(), buffer.size(), unit, block);
}
inline int log_sense(const ctlr_context& c, uint8_t page, uint8_t lun, uint8_t scsi_id, uint8_t bus,
                     std::span<uint8_t> buffer) {
    return log_sense(link_of(c), page, lun, scsi_id, bus, buffer.data(), buffer.size());
}

// ---- the identify data ----

// The board's model number's low byte (the lists and pollers test 1, 2 and 0x10).
inline uint8_t model_low(const ctlr_context& c) { return static_cast<uint8_t>(c.cur_board.model & 0xFF); }
// The bus count, at most ARX_MAX_BUSES.
int bus_count(const ctlr_context& c);
int configured_logdrvs(const ctlr_context& c);
int has_big_maps(const ctlr_context& c);
// The non-disk map of bus index b (with big maps), and the one map of the board without them.
uint32_t nondisk_map(const ctlr_context& c);
uint16_t bus_nondisk_map(const ctlr_context& c, int b);

// ---- the drive maps ----

// Drives per bus as the drive numbers count them (7 when the controller gave none), and the
// positions on one bus that a 16-bit map word can name.
inline int per_bus(const ctlr_context& c) { return c.drives_per_bus > 0 ? c.drives_per_bus : 7; }
inline int bus_positions(const ctlr_context& c) { return per_bus(c) < 16 ? per_bus(c) : 16; }

int drive_present(const ctlr_context& c, int drive);
// The drive's bit in the external-drive map (drives below 32).
int drive_external(const ctlr_context& c, int drive);
int drive_configured(const ctlr_context& c, int drive);
int any_configured_drive(const ctlr_context& c);
int drive_bus(const ctlr_context& c, int drive);
// The drive's bit in a per-bus map such as the failed-drive map.
int map_bit(const ctlr_context& c, int drive, const uint16_t* map);
// The drive address of the drive commands: the number, with bit 7 set on boards with big maps.
uint32_t drive_address(const ctlr_context& c, int drive);
// The number a drive is published under: d + 1 on boards whose model number's low byte is 1
// or 2, d on all others.
int drive_id(const ctlr_context& c, int drive);
