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

#include "agents/array/ctlr_context.h"

constexpr size_t SUBSYS_TEXT_LEN = 34;  // 33 characters and the NUL
constexpr int ARX_BOX_TEXT_LEN = 40;
// Blink-stop marks are kept by drive id (the physical-drive object's index).
constexpr int BLINK_STOP_DRIVES = 255;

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
    std::unique_ptr<uint8_t[]> id_pdrive;   // 128, 15h
    std::unique_ptr<uint8_t[]> mon[2];      // 256 each, A0h
    std::unique_ptr<uint8_t[]> thresholds;  // 160, A2h
    std::unique_ptr<uint8_t[]> controls;    // 212, A4h
    std::unique_ptr<uint8_t[]> state;       // 2: previous threshold-passed, previous status
    std::unique_ptr<uint8_t[]> record;      // 28: functional tests, condition (byte 12), monitoring state (word 4)
};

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

// Tape state table: 1576 bytes of 32-bit words; all bytes 0xFF and word 0 = 0 after the first
// pass (tape_poll.cpp reads its words).
constexpr int TAPE_TABLE_WORDS = 1576 / 4;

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

    // Tapes.
    uint32_t tape_table[TAPE_TABLE_WORDS] = {};
};
