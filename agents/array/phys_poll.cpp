/*
 * Publishes each physical drive of a controller from the maps in the context and the drive buffers
 * that identification filled. The loop first checks that the present drives have their buffers,
 * then walks the bays: a present drive is created in phase 2 and updated later, and an absent one
 * that was seen before is marked failed. An update takes the status from the maps, may refine it
 * with monitor data, writes the object and then sends the collected traps. The previous status and
 * threshold result live in the drive's state record, so traps are raised on changes only.
 */
#include "agents/array/phys_poll.h"

#include <cstdio>
#include <cstring>

#include "agent/agent.h"
#include "agents/array/arxstate.h"
#include "agents/array/blink.h"
#include "agents/array/ctlr_decode.h"
#include "agents/array/drive_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/poll_common.h"
#include "agents/array/reply.h"
#include "common/bytes.h"

namespace {

// Physical-drive object attributes.
enum : int {
    P_CNTLR = 0, P_INDEX = 1, P_MODEL = 2, P_FWREV = 3, P_BAY = 4, P_STATUS = 5, P_FUNCT_TEST1 = 22,
    P_THRESH_PASSED = 34, P_HAS_MON_INFO = 35, P_CONDITION = 36, P_LOCATION = 43, P_SIZE = 44, P_HOT_PLUG = 47,
    P_PLACEMENT = 48, P_BUS = 49, P_SERIAL = 50, P_PRE_FAIL = 51, P_WIDTH = 52, P_SPEED = 53, P_SMART = 56,
};

const char* status_text(int status) {
    return status == 3 ? "Failed." : status == 1 ? "Unconfigured." : "OK.";
}

void status_trap(const ctlr_context& c, trap_batch& traps, int d, int N, const char* text) {
    // A multibus board names the drive by bus, counted from 1, and position on it, so with 16
    // positions per bus drive index 19 is told as position 3. Other boards give the slot and the
    // published number N.
    if (c.cur_multibus)
        traps.add({P_STATUS, P_CNTLR, P_BUS, P_BAY}, 3018,
                  "Physical Drive Status Change, device: %s, bus number: %d, drive: %d.\nStatus is now %s\n", c.cur_device,
                  drive_bus(c, d) + 1, d % per_bus(c), text);
    else
        traps.add({P_STATUS, P_CNTLR, P_BUS, P_BAY}, 3018,
                  "Physical Drive Status Change, device: %s, slot number: %d, drive: %d.\nStatus is now %s\n", c.cur_device,
                  c.cur_slot, N, text);
}

void thresh_trap(const ctlr_context& c, trap_batch& traps, int d, int N, int passed) {
    const char* what = passed == 2 ? "passed" : "reset";
    if (c.cur_multibus)
        traps.add({P_CNTLR, P_BUS, P_BAY}, 3019,
                  "Physical Drive Threshold %s for device: %s, \nslot number: %d, bus number : %d, drive: %d\n", what,
                  c.cur_device, c.cur_slot, drive_bus(c, d) + 1, d % per_bus(c));
    else
        traps.add({P_CNTLR, P_BUS, P_BAY}, 3019, "Physical Drive Threshold %s for device: %s, \nslot number: %d, drive: %d\n",
                  what, c.cur_device, c.cur_slot, N);
}

// Seeds the drive's state for the create pass: threshold-passed 1, status 2, condition 0.
void seed_drive_state(int slot, int d) {
    drive_bufs* b = drive_buffers(slot, d);
    if (!b || !b->state || !b->record) return;
    b->state->prev_passed = 1;
    // A drive found in order at its first update matches this 2 and stays quiet, while a failed or
    // unconfigured one raises a trap.
    b->state->prev_status = 2;
    b->record->condition = 0;
}

bool violated(int slot, int d) {
    // One table entry of 2 for this drive, in whichever table, is enough.
    for (const auto& table : arx_slot(slot).violation)
        if (table[d] == 2) return true;
    return false;
}

// The monitor data of a drive (step 10): counters, tests, ThreshPassed, SMART.
void monitor_data(const ctlr_context& c, reg_obj* o, trap_batch& traps, drive_bufs* b, int d, int N, int& status,
                  int& cond) {
    // Takes over status and cond from drive_status and may change both, so the caller must publish
    // them only after this call.
    const monitor_values mv =
        decode_monitor(drive_buf_bytes(b->mon[0], PHYS_STAT_SIZE), drive_buf_bytes(b->mon[1], PHYS_STAT_SIZE),
                       drive_buf_bytes(b->controls, MON_CONTROLS_SIZE));
    // A failed drive keeps the serial number and firmware revision already in its object, so it
    // can still be told which drive it was.
    if (status != 3) {
        obj_set_text(o, P_SERIAL, std::string_view(mv.serial, strnlen(mv.serial, sizeof mv.serial)));
        obj_set_text(o, P_FWREV, std::string_view(mv.fw_rev, strnlen(mv.fw_rev, 4)));
    }
    // Attributes the decoder did not supply are passed over and keep their values.
    for (int n = 0; n < 57; ++n)
        if (mv.has[n]) obj_set_u32(o, n, mv.attr[n]);
    for (int k = 0; k < 3; ++k) b->record->funct_test[k] = mv.ft[k];
    const int passed = threshold_passed(c.thresh_status, d) ? 2 : 1;
    obj_set_u32(o, P_THRESH_PASSED, static_cast<uint32_t>(passed));
    if (passed != b->state->prev_passed) thresh_trap(c, traps, d, N, passed);
    b->state->prev_passed = static_cast<uint8_t>(passed);
    // The condition is worked out anew: status 2 with a passed threshold gives 3, without one 2,
    // while a failed drive gives 4 either way.
    cond = status == 3 ? 4 : status == 1 ? 1 : passed == 2 ? 3 : 2;
    obj_set_u32(o, P_PRE_FAIL, 2);
    if (c.cur_perf && b->id_pdrive) {
        const std::span<const uint8_t> id(b->id_pdrive.get(), ID_PDRIVE_SIZE);
        obj_set_u32(o, P_WIDTH, static_cast<uint32_t>(phys_current_width(id)));
        obj_set_u32(o, P_SPEED, static_cast<uint32_t>(phys_current_speed(id)));
        // The buffers start zero-filled and a failed command leaves them alone, so a zero block
        // size or count means there is no usable identify data, and the model and monitoring state
        // are skipped.
        if (le16(id, PD_BLOCK_SIZE) && le32(id, PD_BLOCKS)) {
            char model[40];
            obj_set_text(o, P_MODEL, rd_text(model, sizeof model, id, PD_MODEL, PD_MODEL_LEN));
            const uint32_t mon_state = b->record->mon_state;
            obj_set_u32(o, P_PRE_FAIL, mon_state);
            // For a drive neither failed nor unconfigured, monitoring state 3 lets the SMART bit
            // decide, replacing the status and condition found so far. The previous status was
            // saved before this, so the change raises no status trap.
            if (status != 3 && status != 1 && mon_state == 3) {
                if (le8(id, PD_MONITORING) & PD_SMART_TRIPPED) {
                    status = 4;
                    cond = 3;
                    obj_set_u32(o, P_SMART, 3);
                } else {
                    status = 2;
                    cond = 2;
                    obj_set_u32(o, P_SMART, 2);
                }
            }
            if (status == 3 && mon_state == 3) obj_set_u32(o, P_SMART, 3);
            if (status == 4) cond = 3;
        }
    }
    // Saved again because drive_status stored the condition before the monitor data could change
    // it.
    b->record->condition = static_cast<uint8_t>(cond);
}

// The create pass: the drive's state (and its partner's, which names the same object) seeded,
// and its object made.
int create_phys(const ctlr_context& c, int d, int N) {
    const int slot = c.cur_slot;
    seed_drive_state(slot, d);
    if (pair_index(slot) >= 0) {
        const int partner = partner_slot(slot);
        // The partner may have no records for this drive yet, so they are allocated before
        // seeding. Only the state and drive records are needed for that.
        if (slot_ok(partner) && alloc_drive_state(partner, d)) seed_drive_state(partner, d);
    }
    if (!create_phys_obj(c, N)) {
        fprintf(stderr, "\nPhysical drive initialization failed, device: %s, slot: %d, phys_inst: %d\n", c.cur_device,
                slot, N);
        return -1;
    }
    return 0;
}

// Status from the failed-drive and configured-drive maps, 4 when a threshold is violated (trap
// 3018 when it changed); the status, with the condition it gives.
int drive_status(const ctlr_context& c, drive_bufs* b, int d, int N, trap_batch& traps, int& cond) {
    // The failed map is asked first, so a drive both failed and unconfigured gets 3. A violation
    // then raises 1 or 2 to 4 but never replaces 3.
    int status = map_bit(c, d, c.failed_map) ? 3 : !drive_configured(c, d) ? 1 : 2;
    const char* text = status_text(status);
    if (status != 3 && violated(c.cur_slot, d)) status = 4;
    if (status != b->state->prev_status) status_trap(c, traps, d, N, text);
    b->state->prev_status = static_cast<uint8_t>(status);
    cond = status == 3 ? 4 : status == 4 ? 3 : status == 1 ? 1 : 2;
    b->record->condition = static_cast<uint8_t>(cond);
    return status;
}

// Location, placement and hot-plug by the board: fixed for the boards whose model number's low
// byte is 1, 2 or 0x10; on a multibus board external for the drives of the external map, else
// where the bus's box stands, and hot-pluggable in a box.
void set_location(const ctlr_context& c, reg_obj* o, int d) {
    const uint8_t low = model_low(c);
    if (low == 1 || low == 2) {
        obj_set_u32(o, P_LOCATION, 2);
        obj_set_u32(o, P_PLACEMENT, 2);
        obj_set_u32(o, P_HOT_PLUG, 3);
    } else if (!c.cur_multibus && low == 0x10) {
        obj_set_u32(o, P_LOCATION, 3);
        obj_set_u32(o, P_PLACEMENT, 3);
        obj_set_u32(o, P_HOT_PLUG, 3);
    } else if (!c.cur_multibus) {
        // Location and placement are not set on these boards, so they keep what the object already
        // holds.
        obj_set_u32(o, P_HOT_PLUG, 1);
    } else {
        if (drive_external(c, d)) {
            obj_set_u32(o, P_LOCATION, 3);
            obj_set_u32(o, P_PLACEMENT, 3);
            obj_set_u32(o, P_HOT_PLUG, 3);
        } else {
            // A slot outside the tables has no box text, and a zero character then stands for the
            // placement.
            const char* box = box_text(c.cur_slot);
            const uint32_t place = box_placement(box ? box[BOX_ID_PLACEMENT] : '\0');
            obj_set_u32(o, P_PLACEMENT, place);
            obj_set_u32(o, P_LOCATION, place);
        }
        const int bus = drive_bus(c, d);
        // Reached by external drives too, so a box on the bus replaces the 3 set above with 2.
        if (bus >= 0 && bus < ARX_MAX_BUSES && bus_has_box(c.bus_params[bus])) obj_set_u32(o, P_HOT_PLUG, 2);
    }
}

// Writes the object: on change, or at once with BlinkTime 0 when a newer blink stopped this
// drive's and nothing else changed.
void write_phys(reg_obj* o) {
    uint8_t* stop = blink_stop_mark(o);
    // The mark goes from 1 to 2 so that the forced write happens once. When a normal write is due,
    // this function leaves the mark at 1 for a later pass.
    if (!obj_write_due(o) && stop && *stop == 1) {
        obj_set_u32(o, PHYS_BLINK_TIME, 0);
        *stop = 2;
        write_always(o);
    } else {
        write_if_changed(o);
    }
}

// The object's indexes and place: drive d published as N on the controller's object slot, its
// bay and (on a multi-bus board) its bus.
void set_indexes(const ctlr_context& c, reg_obj* o, int d, int N) {
    obj_set_u32(o, P_INDEX, static_cast<uint32_t>(N));
    obj_set_u32(o, P_CNTLR, static_cast<uint32_t>(object_slot(c.cur_slot)));
    obj_set_u32(o, P_BAY, static_cast<uint32_t>(d % per_bus(c)));
    obj_set_i32(o, P_BUS, c.cur_multibus ? drive_bus(c, d) + 1 : -1);
}

// The object of the drive published as N, for an update; nullptr after the message.
reg_obj* phys_obj(const ctlr_context& c, int N) {
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_PHYS, ".%d.%d", object_slot(c.cur_slot), N);
    if (!o) fprintf(stderr, "\nCan't find physical drive obj: %s for device: %s\n", name, c.cur_device);
    return o;
}

// Present drive d, published as N.
int poll_phys(ctlr_context& c, uint8_t phase, int d, int N) {
    const int slot = c.cur_slot;
    if (phase == 1) return 0;
    if (phase == 2) return create_phys(c, d, N);
    reg_obj* o = phys_obj(c, N);
    if (!o) return -1;
    drive_bufs* b = drive_buffers(slot, d);
    if (!b || !b->state || !b->record) return -1;
    trap_batch traps;
    int cond;
    // Must run before monitor_data, which reads the status and condition set here.
    int status = drive_status(c, b, d, N, traps, cond);
    const slot_state& rec = arx_slot(slot);
    obj_set_u32(o, P_HAS_MON_INFO, rec.monitor_data_mark ? 1 : 2);
    set_location(c, o, d);
    set_indexes(c, o, d, N);
    // A failed drive keeps its last published size. Otherwise a drive without an identify buffer
    // gets all ones, the same bits as the -1 of boards that give no size.
    if (status != 3) {
        if (c.cur_multibus || model_low(c) == 0x10)
            obj_set_u32(o, P_SIZE, b->id_pdrive ? phys_size_mb({b->id_pdrive.get(), ID_PDRIVE_SIZE}) : 0xFFFFFFFFu);
        else
            obj_set_i32(o, P_SIZE, -1);
    }
    // Either flag skips the monitor data, thresholds included, and the values from drive_status
    // are published as they are.
    if (!rec.thresh_unreadable && !rec.thresh_read_failed) monitor_data(c, o, traps, b, d, N, status, cond);
    // Has the last word on the published status: an unconfigured drive that a violation raised to
    // 4 goes out as 1, while its condition stays as worked out before.
    if (!drive_configured(c, d)) status = 1;
    obj_set_u32(o, P_STATUS, static_cast<uint32_t>(status));
    obj_set_u32(o, P_CONDITION, static_cast<uint32_t>(cond));
    write_phys(o);
    traps.flush(o);
    return 0;
}

int mark_phys_missing(const ctlr_context& c, uint8_t phase, int d, int N) {
    // Nothing to mark yet in the first two phases, since objects are created in phase 2.
    if (phase <= 2) return 0;
    const int slot = c.cur_slot;
    reg_obj* o = phys_obj(c, N);
    if (!o) return -1;
    drive_bufs* b = drive_buffers(slot, d);
    if (!b || !b->state || !b->record) return -1;
    trap_batch traps;
    obj_set_u32(o, P_STATUS, 3);
    // The trap goes out on the first pass without the drive. Later passes find 3 saved and stay
    // quiet, and a drive that returns with another status raises a new trap.
    if (b->state->prev_status != 3) status_trap(c, traps, d, N, "Failed.");
    b->state->prev_status = 3;
    obj_set_u32(o, P_CONDITION, 4);
    b->record->condition = 4;
    set_indexes(c, o, d, N);
    write_if_changed(o);
    traps.flush(o);
    return 0;
}

}  // namespace

int poll_phys_all(ctlr_context& c, uint8_t phase) {
    const int slot = c.cur_slot;
    if (!slot_ok(slot) || any_configured_drive(c) == 0) return 0;
    slot_state& rec = arx_slot(slot);
    bool any = false, complete = true;
    for (int d = 0; d < c.drive_count && d < ARX_MAX_DRIVES && complete; ++d) {
        if (!drive_present(c, d)) continue;
        any = true;
        const drive_bufs* b = drive_buffers(slot, d);
        if (!b || !b->thresholds) {
            // Only the threshold flag is set here, while missing controls or monitor blocks also
            // set the monitor mark. The scan stops at the first incomplete drive, since one is
            // enough to withhold monitor data for the slot.
            rec.thresh_unreadable = 1;
            complete = false;
        } else if (!b->controls || !b->mon[0] || !b->mon[1]) {
            rec.monitor_data_mark = 1;
            rec.thresh_unreadable = 1;
            complete = false;
        }
    }
    // The flags are cleared only when at least one drive is present and none lacks a buffer. With
    // no drive present they stay as they were.
    if (any && complete) {
        rec.monitor_data_mark = 0;
        rec.thresh_unreadable = 0;
    }
    // A drive without an object (one added to an empty bay after the create pass) is
    // reported and passed over, so the drives after it still update.
    int result = 0;
    const int P = per_bus(c);
    for (int bus = 0; bus < bus_count(c); ++bus) {
        for (int t = 0; t < P; ++t) {
            const int d = bus * P + t;
            // The bus walk can run past the drive tables, so indexes outside them are skipped.
            if (!drive_ok(d)) continue;
            if (drive_present(c, d)) {
                if (poll_phys(c, phase, d, drive_id(c, d)) != 0) {
                    fprintf(stderr, "\nCan't get physical drive Monitor & Performance info., device: %s, slot: %d\n",
                            c.cur_device, slot);
                    result = -1;
                }
            } else if (drive_was_seen(slot, d)) {
                // The result is ignored, so a missing drive without an object does not turn the
                // family's result into -1. An empty bay never seen occupied is passed over
                // silently.
                mark_phys_missing(c, phase, d, drive_id(c, d));
            }
        }
    }
    return result;
}
