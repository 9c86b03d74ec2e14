// The drive-array agent's state: one owner for the agent's whole life, touched only by its one
// thread (the passes and the SET handler that mail dispatch runs between them). A test or a
// fuzz target starts afresh with arx_reset(). The current controller's context is
// ctlr_context.h's and what is kept per slot is slot_state.h's; the agent-wide records are
// here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "agent/devices/healthpci.h"
#include "agents/array/arxcmd.h"
#include "agents/array/ctlr_context.h"
#include "agents/array/slot_state.h"
#include "common/obj.h"

// ---- the poll schedule -------------------------------------------------------------------

constexpr uint32_t FULL_PASS_DIVISOR = 8;

// Family phase bytes: 1 fill the previous-state tables, 2 create, 3 or more update (the
// controller byte: nonzero create, 0 find).
struct family_phases {
    uint8_t phys = 1;
    uint8_t logdrv = 1;
    uint8_t spare = 1;
    uint8_t ctlr = 1;  // controller and controller performance
    uint8_t accel = 1;
    uint8_t threshold = 1;
    uint8_t box = 1;
    uint8_t tape = 1;
};

// ---- the controller table ----------------------------------------------------------------

constexpr int ARX_MAX_CTLRS = 64;
constexpr int ARX_CTLR_NODES = 32;  // c0d0 .. c31d0 per driver
constexpr int ARX_DEVICE_LEN = 80;

struct ctlr_dev {
    char device[ARX_DEVICE_LEN] = {};  // up to 79 characters
    int fd = -1;                       // -1 when the record holds no controller
    int driver = DRIVER_VIVEDARU;
    uint8_t slot = 0;
    int8_t nondisk = -1;  // -1 until devices other than disks are found, then 1
};

// ---- identification's agent-wide records -------------------------------------------------

constexpr int ARX_MAX_PAIRS = 7;
constexpr int ARX_MAX_SPARE_RECS = 128;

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

struct spare_status_rec {
    uint8_t slot;
    uint8_t logdrv;
    uint8_t spare;
    uint8_t status;
};
static_assert(sizeof(spare_status_rec) == 4);

// ---- the blink and the lasting conditions ------------------------------------------------

struct blink_state {
    // Blink buffer: time at 0, a zero word at 4, drive marks from 8 (drive D at 136 + D).
    std::array<uint8_t, BLINK_SIZE> buf{};
    // The descriptor of the controller whose drive blinks, -1 when none.
    int fd = -1;
    // The blinking drive's object, found again by its name.
    char obj_name[OBJ_NAME_LEN + 1] = {};
    // The countdown runs once a pass.
    bool countdown_due = false;
};

// A condition told by tell_lasting (lasting.h), by its message text.
struct lasting_condition {
    bool log_line;
    bool told_this_pass;
};

// ---- the owner ---------------------------------------------------------------------------

struct arx_state {
    // The poll schedule: the poll alarms counted, the divisor that makes every eighth alarm
    // (every alarm while a drive's LEDs blink) a full pass, the passes run (stops at 9), the
    // family phase bytes, and whether arx/misc was created.
    uint32_t poll_tick = 0;
    uint32_t poll_divisor = FULL_PASS_DIVISOR;
    uint8_t pass_count = 1;
    family_phases phases;
    bool misc_created = false;

    // The registry directories (paths and publishing-layer numbers) and the OS release text.
    char arx_dir[128] = "";
    char stsys_dir[128] = "";
    int arx_dir_n = -1;
    int stsys_dir_n = -1;
    char os_release[256] = "";

    // The controller table, filled once on the first pass, and the controller being polled.
    ctlr_dev ctlr_table[ARX_MAX_CTLRS];
    int ctlr_count = 0;
    ctlr_context current;

    // Identification: the redundant pairs (the records persist; the count is made again every
    // pass), the substitute slots of this pass, what is told once in the agent's life, the
    // health driver's slot table and the spare status map.
    redundant_pair pairs[ARX_MAX_PAIRS] = {};
    int pair_count = 0;
    int substitute_slots = 0;
    bool nciss_version_told = false;
    bool arx_version_told = false;
    bool arx_pciinfo_told = false;
    health_pci_table health_table{HEALTH_ARRAY, {}};
    spare_status_rec spare_status_map[ARX_MAX_SPARE_RECS] = {};
    int spare_status_count = 0;

    // The last controller's performance data (A8h): one buffer serves every controller.
    std::array<uint8_t, PERF_SIZE> perf_buffer{};

    slot_state slots[ARX_MAX_SLOTS];

    blink_state blink;
    std::map<std::string, lasting_condition> lasting;
};

arx_state& arx();
// Back to the state at start: one assignment of a fresh owner (for tests and fuzz targets, which
// close the controller descriptors and release the objects first).
void arx_reset();
// The record of a slot (slot_ok(slot) must hold).
inline slot_state& arx_slot(int slot) { return arx().slots[slot]; }
