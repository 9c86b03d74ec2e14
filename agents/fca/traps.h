// The fibre-channel agent's traps: each is a trap object file in the agent's directory (never
// on the object list) and a MAIL_TRAP naming it. The 160xx kinds number their files with a
// counter of their kind; the storage-system kinds (80xx) have one file each.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "agents/fca/writer.h"

enum trap_counter_kind { TC_CTLR, TC_ACCEL, TC_LOG, TC_SPARE, TC_PHYS, TC_COUNT, TC_NONE = -1 };

struct fca_trap_kind {
    int id;            // the trap id sent
    const char* file;  // file name format inside the agent's directory
    uint8_t level;     // first-report level
    const attr_spec* attrs;
    int counter;  // trap_counter_kind, or TC_NONE for a fixed file
};

extern const fca_trap_kind TRAP_CTLR, TRAP_ACCEL, TRAP_ACCEL_BAD_DATA, TRAP_ACCEL_BATTERY, TRAP_LOG, TRAP_SPARE,
    TRAP_PHYS, TRAP_SS_POWER, TRAP_SS_UPS, TRAP_SS_FAN, TRAP_SS_TEMP;

// One attribute value of a trap object: a text (256 bytes; len bytes at most, up to a NUL) or
// a number (4 bytes, signed).
struct trap_value {
    const char* text;
    size_t len;
    int32_t num;
};
inline trap_value tv_text(const char* t, size_t max = 255) { return {t ? t : "", t ? strnlen(t, max) : 0, 0}; }
template <size_t N>
trap_value tv_text(const char (&t)[N]) {
    return {t, strnlen(t, N), 0};
}
inline trap_value tv_num(int64_t n) { return {nullptr, 0, static_cast<int32_t>(n)}; }

// A change is reported when it differs from the last report and either something was reported
// before or the status is at least the kind's first-report level.
bool passes_send_rule(uint8_t status, uint8_t last, uint8_t level);

// The data size of a kind's trap object.
int trap_data_size(const fca_trap_kind& k);
// The counter of a kind (0 for fixed files) and, for tests, a way to set them all.
uint16_t trap_counter(int kind);
void reset_trap_counters();

// Writes the trap object (values in attribute order), sends it with every attribute and text,
// and releases it. 0, or -1 when the object could not be created (nothing sent; the caller
// reports the change again at the next poll).
int raise_fca_trap(const fca_trap_kind& k, std::span<const trap_value> values, const char* text);

// The storage-system kinds fire at most once each per poll: their one file must not be
// rewritten before the peer manager has read it. ss_trap_slot_free is false for a kind that
// already fired in this poll; begin_ss_trap_poll starts a new poll.
void begin_ss_trap_poll();
bool ss_trap_slot_free(const fca_trap_kind& k);

struct fca_list;
struct storage_box;
// The controller, accelerator, logical-drive, physical-drive and spare traps of every box.
void check_array_traps(fca_list* list);
// The power-supply, UPS, fan and temperature traps of every box.
void check_ss_traps(storage_box* head);
// For tests: the physical-drive check starts again as at start-up.
void reset_phys_trap_check();
