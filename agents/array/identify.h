// Controller identification: the identify data, the board and its lists, the slot, the
// redundant pairs, the per-drive buffers, the logical-drive and drive maps, and the status
// reads every pass makes before the pollers run. Also the small lookups over those tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "agents/array/arxcmd.h"
#include "agents/array/ctlr.h"

// Table bounds (the slots' is ctlr.h's). Slots, pairs, drives, buses and spare records beyond
// them are refused with a message rather than stored.
constexpr int ARX_MAX_PAIRS = 7;
constexpr int ARX_MAX_DRIVES = 128;
constexpr int ARX_MAX_BUSES = 8;
constexpr int ARX_MAX_LOGDRVS = 32;
constexpr int ARX_MAX_SPARE_RECS = 128;
constexpr int ARX_BOX_TEXT_LEN = 40;

// ---- identify-controller data (11h) -------------------------------------------------------

namespace id_ctlr_off {
constexpr size_t LOGDRV_COUNT = 0;     // 8 bits
constexpr size_t FW_REV = 5;           // 4 characters
constexpr size_t DRIVE_MAP = 18;       // 32 bits, without big maps
constexpr size_t EXT_DRIVE_MAP = 22;   // 32 bits
constexpr size_t BOARD_ID = 26;        // 32 bits
constexpr size_t NONDISK_MAP = 31;     // 32 bits, without big maps
constexpr size_t PRODUCT_REV = 40;     // 8 bits
constexpr size_t FLAGS = 41;           // bit 7 = big maps
constexpr size_t BUS_COUNT = 44;
constexpr size_t DRIVES_PER_BUS = 53;  // with big maps
constexpr size_t BUS_DRIVE_MAPS = 54;  // 8 x 16 bits, with big maps
constexpr size_t BUS_NONDISK_MAPS = 86;
constexpr size_t RED_MODES = 105;
constexpr size_t RED_MODE = 106;
constexpr size_t RED_STATUS = 107;     // bit 2 = this controller is active
constexpr size_t RED_FAILURE = 108;
constexpr size_t DAUGHTER_BOARD = 113;
constexpr size_t ACCESS_MODULE = 116;  // and 117
}  // namespace id_ctlr_off
constexpr uint8_t ID_FLAG_BIG_MAPS = 0x80;

// The redundant-controller parameters (82h): the two slots of the pair.
namespace red_parm_off {
constexpr size_t SLOT_A = 120;
constexpr size_t SLOT_B = 121;
}  // namespace red_parm_off

// The current controller's identify block; it stays for the pollers.
extern std::array<uint8_t, ID_CTLR_SIZE> id_ctlr;

// ---- the board ---------------------------------------------------------------------------

struct board_id {
    uint16_t vendor;
    uint16_t model;
    bool operator==(const board_id&) const = default;
};
// From a 32-bit word w: vendor (w >> 8, w), model (w >> 24, w >> 16), high byte first; so
// a word with the vendor in bits 0-15 and the model in bits 16-31 reads naturally.
constexpr board_id board_id_from_word(uint32_t w) {
    return {static_cast<uint16_t>(((w >> 8) & 0xFF) << 8 | (w & 0xFF)),
            static_cast<uint16_t>(((w >> 24) & 0xFF) << 8 | ((w >> 16) & 0xFF))};
}
// The maker's board of a model number (V:model).
board_id maker_board(uint16_t model);

bool is_multibus_board(board_id b);
bool is_perf_board(board_id b);
bool has_subsys_texts(board_id b);

// Per-controller state that identify_ctlr sets.
extern board_id cur_board;
extern bool cur_multibus;
extern bool cur_perf;
extern int cur_red_mode;     // 0 without redundancy
extern int cur_red_failure;  // -1 when none
extern int drives_per_bus;   // 7 without big maps
extern int drive_count;      // 14 without big maps, else buses x drives per bus
// The board's model number's low byte (the lists and pollers test 1, 2 and 0x10).
inline uint8_t model_low() { return static_cast<uint8_t>(cur_board.model & 0xFF); }
int bus_count();
int configured_logdrvs();

// ---- redundant pairs ---------------------------------------------------------------------

#pragma pack(push, 1)
struct redundant_pair {
    uint8_t first_slot;  // the active member
    uint8_t first_status;
    uint8_t first_cond;
    uint8_t partner_slot;
    uint8_t partner_status;
    uint8_t partner_cond;
    uint8_t slot_a;  // the two slots the pair reports
    uint8_t slot_b;
};
#pragma pack(pop)
static_assert(sizeof(redundant_pair) == 8);
static_assert(offsetof(redundant_pair, partner_slot) == 3);
static_assert(offsetof(redundant_pair, slot_a) == 6);

extern redundant_pair pairs[ARX_MAX_PAIRS];
extern int pair_count;
// The pair bookkeeping of one identify: redundancy status byte, A and B from 82h. Updates
// pairs/pair_count and may change cur_slot. (Exposed for the tests.)
void note_pair(uint8_t red_status, uint8_t a, uint8_t b);

int is_partner_ctlr(int slot);
int is_primary_ctlr(int slot);
int partner_slot(int slot);
int pair_index(int slot);
int object_slot(int slot);

// ---- per-slot, per-drive buffers ---------------------------------------------------------

constexpr size_t DRIVE_STATE_SIZE = 2;
constexpr size_t DRIVE_RECORD_SIZE = 28;
// The drive state: the previous threshold-passed value and the previous status.
constexpr size_t DRIVE_STATE_PASSED = 0, DRIVE_STATE_STATUS = 1;
// The drive record: the three functional-test results (signed 32 bits each), the drive's
// condition (8 bits) and its monitoring state (32 bits).
constexpr size_t DRIVE_RECORD_FUNCT_TESTS = 0, DRIVE_RECORD_CONDITION = 12, DRIVE_RECORD_MON_STATE = 16;

// Allocated the first time a drive is present and kept for the agent's life; each buffer may
// be missing (nullptr) on its own.
struct drive_bufs {
    std::unique_ptr<uint8_t[]> id_pdrive;  // 128, 15h
    std::unique_ptr<uint8_t[]> mon[2];     // 256 each, A0h
    std::unique_ptr<uint8_t[]> thresholds; // 160, A2h
    std::unique_ptr<uint8_t[]> controls;   // 212, A4h
    std::unique_ptr<uint8_t[]> state;      // 2: previous threshold-passed, previous status
    std::unique_ptr<uint8_t[]> record;     // 28: functional tests, condition (byte 12), monitoring state (word 4)
};
// The buffers of (slot, drive); nullptr outside the tables.
drive_bufs* drive_buffers(int slot, int drive);
// Allocates whichever of the drive's buffers are missing (zero-filled); false outside the
// tables or when out of memory.
bool alloc_drive_buffers(int slot, int drive);
// Allocates only the state record and drive record (the partner of a pair).
bool alloc_drive_state(int slot, int drive);
// The 40-byte box text of a slot (written by the storage-box poller); nullptr outside.
char* box_text(int slot);

void mark_drive_seen(int slot, int drive);
int drive_was_seen(int slot, int drive);

// ---- logical drives and maps -------------------------------------------------------------

extern uint32_t logdrv_map;  // bit j: logical drive j exists on the current controller
extern std::array<uint8_t, LOGDRV_STATUS_SIZE> logdrv_status;  // 12h of the last logical drive read
extern std::array<std::array<uint8_t, CONFIG_SIZE>, ARX_MAX_LOGDRVS> logdrv_config;  // 50h per logical drive
extern uint16_t configured_map[ARX_MAX_BUSES];
extern uint16_t failed_map[ARX_MAX_BUSES];

struct logdrv_geometry {
    uint32_t stripe_kb;
    uint32_t id_blocks;      // 10h, 32 bits at offset 2
    uint32_t config_blocks;  // 50h, 32 bits at offset 78
};
extern logdrv_geometry logdrv_geom[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
extern uint16_t spare_map[ARX_MAX_SLOTS][ARX_MAX_BUSES];
extern uint16_t logdrv_spare_word[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
extern uint16_t bus_spare_word[ARX_MAX_SLOTS][ARX_MAX_BUSES][ARX_MAX_LOGDRVS];
// Rebuild percentage per slot and logical drive, written by the logical-drive poller
// (-1 when none); spare_rebuild_percent reads it.
extern int32_t logdrv_rebuild_percent[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];

int has_big_maps();
int drive_present(int drive);
int drive_configured(int drive);
int any_configured_drive();
int drive_bus(int drive);
int map_bit(int drive, const uint16_t* map);
// The drive address of the drive commands: the number, with bit 7 set on boards with big maps.
uint32_t drive_address(int drive);

// ---- spare status map --------------------------------------------------------------------

struct spare_status_rec {
    uint8_t slot;
    uint8_t logdrv;
    uint8_t spare;
    uint8_t status;
};
static_assert(sizeof(spare_status_rec) == 4);
extern spare_status_rec spare_status_map[ARX_MAX_SPARE_RECS];
extern int spare_status_count;
// Updates the record with the same first three fields or appends one; -1 (with a message)
// when the map is full.
int put_spare_status(int slot, int logdrv, int spare, int status);
int spare_rebuild_percent(int slot, int drive);

// ---- other status read at identify -------------------------------------------------------

extern std::array<uint8_t, POSTED_WRITE_SIZE> posted_write;
extern uint8_t accel_off[ARX_MAX_SLOTS];
extern std::array<std::array<uint8_t, BUS_PARAMS_SIZE>, ARX_MAX_BUSES> bus_params;
extern std::array<uint8_t, THRESH_STATUS_SIZE> thresh_status;
extern uint8_t thresh_unreadable[ARX_MAX_SLOTS];
// 1 when this pass's read of the threshold violation status failed: the pass skips the
// monitor data, ThreshPassed and the thresholds (no false "Threshold reset") and the next
// pass reads it again. Kept apart from thresh_unreadable, which follows the drives' buffers.
extern uint8_t thresh_read_failed[ARX_MAX_SLOTS];

// ---- identification ----------------------------------------------------------------------

// Reset at the start of every pass (pair count, substitute-slot counter).
void identify_pass_reset();
// Reset once, on the first pass (pair records, drive-seen marks).
void identify_first_reset();

// The decoding steps of identification, each over the replies already in the tables above
// (for the fuzz targets too):
// board id and non-disk flag from id_ctlr;
void take_identify();
// drives per bus, drive count and the buffers of every present drive of cur_slot (bounded by
// the tables, with a message when the controller reports more);
void prepare_drive_tables();
// the maps logical drive j adds to, from logdrv_config[j] and logdrv_status;
void add_logdrv_maps(int j);
// the stripe size and block totals of (cur_slot, j) from its 10h data and logdrv_config[j].
void store_logdrv_geometry(int j, std::span<const uint8_t> id_logdrv);

// Reads the data of every present drive of the current controller into its buffers (identify
// physical drive, the two monitor blocks, thresholds and controls); a failed command leaves
// its buffer as it was. Identification runs it on a primary controller from pass 2 on.
void read_phys_drive_info();

// Result of identify_ctlr besides 0 and -1: the controller's slot lies outside the tables;
// it is left out of this pass (its message printed).
constexpr int IDENTIFY_SKIP = 1;
// Identifies the current controller (cur_fd, cur_driver, cur_device). 0, -1 (the pass
// ends), or IDENTIFY_SKIP.
int identify_ctlr();
