// Controller identification into the controller's context (ctlr_context.h): the slot, the
// redundant pairs, the per-drive buffers, the logical-drive maps, and the status reads every
// pass makes before the pollers run. Also the small lookups over the tables it keeps per slot.
#pragma once

#include <cstdint>
#include <span>

#include "agents/array/arxstate.h"
#include "agents/array/ctlr_context.h"

// ---- redundant pairs ---------------------------------------------------------------------

// The pair bookkeeping of one identify: redundancy status byte, A and B from 82h. Updates
// the pair records and count and may change the controller's slot. (Exposed for the tests.)
void note_pair(ctlr_context& c, uint8_t red_status, uint8_t a, uint8_t b);

int is_partner_ctlr(int slot);
int is_primary_ctlr(int slot);
int partner_slot(int slot);
int pair_index(int slot);
int object_slot(int slot);

// ---- per-slot, per-drive buffers ---------------------------------------------------------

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
