// The poll schedule, the pass over all controllers, the family phase bytes, the per-slot
// performance state and the scalar object arx/misc with the overall condition.
#pragma once

#include <array>
#include <cstdint>

#include "agents/array/arxcmd.h"
#include "agents/array/identify.h"
#include "common/obj.h"

extern uint32_t poll_tick;
extern uint32_t poll_divisor;  // 8; 1 while a drive's LEDs blink
extern uint8_t pass_count;     // 1 on the first pass, stops at 9

constexpr uint32_t FULL_PASS_DIVISOR = 8;
constexpr int QUICK_PASSES = 5;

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
extern family_phases phases;
// The phase bytes after a pass from pass 2 on.
void advance_phases(family_phases& p);

// Per-slot performance state.
constexpr size_t SUBSYS_TEXT_LEN = 34;  // 33 characters and the NUL
extern uint8_t perf_running[ARX_MAX_SLOTS];
extern uint8_t perf_read_failed[ARX_MAX_SLOTS];
extern char subsys_text[ARX_MAX_SLOTS][2][SUBSYS_TEXT_LEN];
// The last controller's performance data (A8h).
extern std::array<uint8_t, PERF_SIZE> perf_buffer;

// One condition byte per slot (0 to 14), written by the controller poller; 0 never written.
constexpr int ARX_CONDITION_SLOTS = 15;
extern uint8_t slot_condition[ARX_CONDITION_SLOTS];
// 2, 3 or 4 from the condition bytes.
int overall_condition(const uint8_t* conditions, int count);

// The OS release text ("Release = " line of uname -X), empty when none.
extern char os_release[256];

// Quick re-arm after the first passes: a fifth of the period, at least 1 second.
unsigned quick_rearm_seconds(uint32_t period);

int first_poll();
int do_arx();
int do_misc();
reg_obj* create_misc_obj();
int set_mib_condition(int condition);

// Start-up steps.
void run_create_script();
void read_os_release();
// Builds and creates the arx and stsys directories.
int make_agent_dirs();
