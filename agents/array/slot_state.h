// What the agent keeps per controller slot, in one record a slot: the drives' buffers and
// marks that identification keeps, the performance texts, the previous states the pollers
// compare with (and so raise their traps by), the conditions they roll up into the controller's
// and the agent's condition, the violation and blink tables of the drives, and the tape table.
// The pollers of one controller work on its slot's record; a pair's drive objects are named by
// the lower slot, but each controller keeps its own record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "agents/array/ctlr_context.h"

constexpr int ARX_BOX_TEXT_LEN = 40;
// Blink-stop marks are kept by drive id (the physical-drive object's index).
constexpr int BLINK_STOP_DRIVES = 255;

#pragma pack(push, 1)
// The drive state: the previous threshold-passed value and the previous status, by which the
// drive poller raises its traps.
struct drive_state {
    uint8_t prev_passed;
    uint8_t prev_status;
};
// The 28-byte drive record: the three functional-test results, the drive's condition (rolled
// up by the controller and spare pollers) and, in the fifth word, its monitoring state (3
// monitored, 2 not, 1 a board without the monitor data).
struct drive_record {
    int32_t funct_test[3];
    uint8_t condition;
    uint8_t reserved1[3];
    uint32_t mon_state;
    uint8_t reserved2[8];
};
#pragma pack(pop)
static_assert(sizeof(drive_state) == 2);
static_assert(sizeof(drive_record) == 28);
static_assert(offsetof(drive_record, condition) == 12);
static_assert(offsetof(drive_record, mon_state) == 16);

// Allocated the first time a drive is present and kept for the agent's life; each buffer may
// be missing (nullptr) on its own.
struct drive_bufs {
    std::unique_ptr<uint8_t[]> id_pdrive;   // 128, 15h
    std::unique_ptr<uint8_t[]> mon[2];      // 256 each, A0h
    std::unique_ptr<uint8_t[]> thresholds;  // 160, A2h
    std::unique_ptr<uint8_t[]> controls;    // 212, A4h
    std::unique_ptr<drive_state> state;
    std::unique_ptr<drive_record> record;
};
// One of a drive's buffers as its n bytes; empty while the buffer is missing.
inline std::span<const uint8_t> drive_buf_bytes(const std::unique_ptr<uint8_t[]>& p, size_t n) {
    return p ? std::span<const uint8_t>(p.get(), n) : std::span<const uint8_t>();
}

// The stripe size and the two block totals of a logical drive (identification's).
struct logdrv_geometry {
    uint32_t stripe_kb = 0;
    uint32_t id_blocks = 0;      // 10h, 32 bits at offset 2
    uint32_t config_blocks = 0;  // 50h, 32 bits at offset 78
};

// A storage box's previous states, per bus position (the bus number - 1).
struct box_state {
    uint8_t fan = 2;
    uint8_t temp = 2;
    uint8_t side_panel = 2;
    uint8_t power = 2;
    uint8_t condition = 0xFF;
};

// A slot's tape table: the tape drives on the controller's buses as the last tape pass left
// them. Until it is set up at the slot's first tape pass every word holds 0xFFFFFFFF; so a tape
// drive's first update compares against no stored value and raises its traps.
constexpr int TAPE_IDS = 16;
constexpr uint32_t TAPE_UNSET = 0xFFFFFFFF;
// The stored status, cleaning-required and cleaning-tape-replacement values, by SCSI id.
struct tape_stored {
    uint32_t status[TAPE_IDS];
    uint32_t clean_req[TAPE_IDS];
    uint32_t clean_repl[TAPE_IDS];
};
constexpr tape_stored unset_tape_stored() {
    tape_stored t{};
    for (int i = 0; i < TAPE_IDS; ++i) t.status[i] = t.clean_req[i] = t.clean_repl[i] = TAPE_UNSET;
    return t;
}
struct tape_table {
    // 0 one map (a controller without big maps, whose map is handled as bus 1's), 1 one map
    // per bus; fixed when the table is set up, TAPE_UNSET until then.
    uint32_t layout = TAPE_UNSET;
    // The previous non-disk map and the stored values: [0] with one map, [bus - 1] per bus.
    uint32_t prev_map[ARX_MAX_BUSES] = {TAPE_UNSET, TAPE_UNSET, TAPE_UNSET, TAPE_UNSET,
                                        TAPE_UNSET, TAPE_UNSET, TAPE_UNSET, TAPE_UNSET};
    tape_stored per_bus[ARX_MAX_BUSES] = {unset_tape_stored(), unset_tape_stored(), unset_tape_stored(),
                                          unset_tape_stored(), unset_tape_stored(), unset_tape_stored(),
                                          unset_tape_stored(), unset_tape_stored()};
};

struct slot_state {
    // Identification.
    drive_bufs drives[ARX_MAX_DRIVES];
    uint8_t drive_seen[ARX_MAX_DRIVES] = {};
    char box_text[ARX_BOX_TEXT_LEN] = {};  // the box identification the storage-box poller read
    logdrv_geometry logdrv_geom[ARX_MAX_LOGDRVS];
    uint16_t spare_map[ARX_MAX_BUSES] = {};  // accumulated; word 0 only without big maps
    uint16_t logdrv_spare_word[ARX_MAX_LOGDRVS] = {};
    uint16_t bus_spare_word[ARX_MAX_BUSES][ARX_MAX_LOGDRVS] = {};
    uint8_t accel_off = 0;           // the posted-write status read failed this pass
    uint8_t thresh_unreadable = 0;   // set by a failed read, then set or cleared by the drive poller
    // 1 when this pass's read of the threshold violation status failed: the pass skips the
    // monitor data, ThreshPassed and the thresholds (no false "Threshold reset") and the next
    // pass reads it again. Kept apart from thresh_unreadable, which follows the drives' buffers.
    uint8_t thresh_read_failed = 0;

    // Performance: whether monitoring was started, whether a failed read was told, and the
    // controller's and its accelerator's serial numbers from the subsystem information.
    uint8_t perf_running = 0;
    uint8_t perf_read_failed = 0;
    char subsys_text[2][SUBSYS_TEXT_LEN] = {};

    // The controller-side pollers' previous states.
    uint8_t prev_board_status = 0;
    uint8_t prev_ctlr_role = 0;
    uint8_t prev_accel_status = 0;
    uint8_t prev_accel_bad_data = 0;
    uint8_t prev_battery = 0;
    uint8_t accel_condition = 0;
    box_state boxes[ARX_MAX_BUSES];
    // The controller's condition (0 never written), rolled up into the agent's.
    uint8_t condition = 0;

    // Logical drives and spares: each logical drive's previous status and its condition (rolled
    // up by the controller poller), the rebuild percentages, the spare word of the logical drive
    // that rebuilds, each logical drive's last listed spare, each spare's previous status and the
    // spares' condition.
    uint8_t prev_logdrv_status[ARX_MAX_LOGDRVS] = {};
    uint8_t logdrv_condition[ARX_MAX_LOGDRVS] = {};
    int32_t logdrv_rebuild_percent[ARX_MAX_LOGDRVS] = {};  // -1 when none
    int32_t rebuilding_spare_word = 0;
    int32_t last_listed_spare[ARX_MAX_LOGDRVS] = {};
    uint8_t prev_spare_status[ARX_MAX_DRIVES] = {};
    uint8_t spare_condition = 0;

    // Physical drives and thresholds: 1 when some present drive lacks its monitor controls or a
    // monitor data block; the five violation tables (used reallocations, spin-up time,
    // functional tests 1 to 3: 2 violated, 1 not) that the drive poller turns into a
    // predictive-failure status; and per drive id, 0 nothing, 1 stopped by a newer blink and due
    // for a rewrite, 2 rewritten.
    uint8_t monitor_data_mark = 0;
    uint8_t violation[5][ARX_MAX_DRIVES] = {};
    uint8_t blink_stop[BLINK_STOP_DRIVES] = {};

    tape_table tapes;
};
