// Controller identification into the controller's context (ctlr_context.h): the slot, the
// redundant pairs, the per-drive buffers, the logical-drive maps, and the status reads every
// pass makes before the pollers run. Also the small lookups over the tables it keeps per slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "agents/array/arxcmd.h"
#include "agents/array/ctlr.h"
#include "agents/array/ctlr_context.h"

// Table bounds (the slots' is ctlr.h's, the drives', buses' and logical drives'
// ctlr_context.h's). Pairs and spare records beyond them are refused with a message rather
// than stored.
constexpr int ARX_MAX_PAIRS = 7;
constexpr int ARX_MAX_SPARE_RECS = 128;
constexpr int ARX_BOX_TEXT_LEN = 40;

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
// pairs/pair_count and may change the controller's slot. (Exposed for the tests.)
void note_pair(ctlr_context& c, uint8_t red_status, uint8_t a, uint8_t b);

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

// ---- logical drives and spares per slot -------------------------------------------------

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
// The highest rebuild percentage among the slot's logical drives whose spare word is exactly the
// drive's bit (within its bus on the controller c with big maps); -1 when none.
int spare_rebuild_percent(const ctlr_context& c, int slot, int drive);

// ---- other status read at identify -------------------------------------------------------

extern uint8_t accel_off[ARX_MAX_SLOTS];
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

// The decoding steps of identification, each over the replies already in the context (for the
// fuzz targets too):
// board id and non-disk flag from the identify data;
void take_identify(ctlr_context& c);
// drives per bus, drive count and the buffers of every present drive of the controller's slot
// (bounded by the tables, with a message when the controller reports more);
void prepare_drive_tables(ctlr_context& c);
// the maps logical drive j adds to, from its configuration and the logical-drive status;
void add_logdrv_maps(ctlr_context& c, int j);
// the stripe size and block totals of (slot, j) from its 10h data and its configuration.
void store_logdrv_geometry(const ctlr_context& c, int j, std::span<const uint8_t> id_logdrv);

// Reads the data of every present drive of the controller into its buffers (identify physical
// drive, the two monitor blocks, thresholds and controls); a failed command leaves its buffer as
// it was. Identification runs it on a primary controller from pass 2 on.
void read_phys_drive_info(const ctlr_context& c);

// Result of identify_ctlr besides 0 and -1: the controller's slot lies outside the tables;
// it is left out of this pass (its message printed).
constexpr int IDENTIFY_SKIP = 1;
// Identifies the controller whose descriptor, driver and device the context holds. 0, -1 (the
// pass ends), or IDENTIFY_SKIP.
int identify_ctlr(ctlr_context& c);
