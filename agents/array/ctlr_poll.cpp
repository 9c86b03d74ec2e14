/*
 * Turns the replies held in a ctlr_context into the attributes of a controller's registry objects:
 * the controller itself, its performance figures and its accelerator. Each poller creates or finds
 * its object by slot, fills the attributes and writes the object; traps are collected on the way
 * and flushed after the write. The pollers share slot_state: poll_accel leaves the accelerator's
 * condition there and poll_ctlr rolls it into the controller's. The prev_ fields there hold the
 * last values seen, which the trap checks compare with the new ones. The two boards of a redundant
 * pair exchange status and condition through arx().pairs.
 */
#include "agents/array/ctlr_poll.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agents/array/arxstate.h"
#include "agents/array/ctlr_decode.h"
#include "agents/array/drive_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/logdrv_poll.h"
#include "agents/array/poll_common.h"
#include "agents/array/reply.h"
#include "common/bytes.h"

namespace {

// Controller object attributes.
enum : int {
    // The values are row positions in CTLR_ROWS of families.cpp, so the two lists must keep the
    // same order: C_CONDITION is 5 and row 5 there is nvxDaCntlrCondition. A row inserted in one
    // list only shifts every later attribute onto the wrong name.
    C_INDEX = 0, C_MODEL, C_FWREV, C_STND_INTR, C_SLOT, C_CONDITION, C_PRODUCT_REV, C_PARTNER_SLOT, C_ROLE,
    C_BOARD_STATUS, C_PARTNER_BOARD_STATUS, C_BOARD_COND, C_PARTNER_BOARD_COND, C_OWNERSHIP, C_SERIAL,
    C_RED_TYPE, C_RED_ERROR, C_ACCESS_MODULE, C_DAUGHTER, C_HW_LOCATION, C_BUSES,
};
// Accelerator object attributes.
enum : int {
    // Same rule as above, here against ACCEL_ROWS: A_TOTAL_MEMORY is 11, the last row of that
    // table.
    A_INDEX = 0, A_STATUS, A_MEMORY, A_BAD_DATA, A_ERR_CODE, A_BATTERY, A_READ_ERRS, A_WRITE_ERRS, A_CONDITION,
    A_READ_MEMORY, A_SERIAL, A_TOTAL_MEMORY,
};

// The controller's condition from its boxes, logical drives, accelerator, spares and drives.
int ctlr_condition(const ctlr_context& c, int slot, int board_status, int* board_cond) {
    const slot_state& s = arx_slot(slot);
    // The roll-up starts at 2 and the steps below mostly worsen it to 3 or 4. Their order matters,
    // because several of them test what the earlier ones left in cond.
    int cond = 2;
    const bool multibus = c.cur_multibus;
    if (multibus) {
        // The walk stops at the first box at 3 or 4, so a box at 3 can hide a later one at 4. The
        // last loop of the function makes up for that by raising 3 to 4.
        for (int b = 0; b < bus_count(c) && b < ARX_MAX_BUSES; ++b) {
            if (!bus_has_box(c.bus_params[b])) continue;
            const uint8_t box = s.boxes[b].condition;
            if (box == 4 || box == 3) {
                cond = box;
                break;
            }
        }
    }
    if (cond != 4) {
        // A logical drive at 4 returns -1 to end the walk; if it went on, a later drive at 3 would
        // set cond back to 3.
        for_each_logdrv(c, [&](int j) {
            const uint8_t ld = s.logdrv_condition[j];
            if (ld == 4) {
                cond = 4;
                return -1;
            }
            if (ld == 3) cond = 3;
            return 0;
        });
    }
    const uint8_t accel = s.accel_condition;
    // The accelerator worsens the controller to 3 at most, even when its own condition is 4. The
    // test also runs when cond is already 3, so that board_cond still gets its 3.
    if (cond != 4 && (multibus || model_low(c) == 2) && (accel == 3 || accel == 4)) {
        cond = 3;
        *board_cond = 3;
    }
    // A spare counts only while cond is still 2; once something else has worsened it, the spare
    // leaves board_cond alone too.
    if (cond == 2 && (multibus || model_low(c) == 0x10) &&
        (s.spare_condition == 3 || s.spare_condition == 4)) {
        cond = 3;
        *board_cond = 3;
    }
    if (cond != 4) {
        for (int d = 0; d < ARX_MAX_DRIVES; ++d) {
            const drive_bufs* b = drive_buffers(slot, d);
            // Both pointers are checked because a drive number may have no buffers, or buffers
            // without a record. One drive at 3 is enough, so the loop stops there.
            if (b && b->record && b->record->condition == 3) {
                cond = 3;
                break;
            }
        }
    }
    if (cond == 3 || cond == 4) {
        // A bad board on top of an existing problem makes it 4: cond 3 with board status 5 ends as
        // 4, while cond 2 with board status 5 is not changed here.
        if (board_status == 3 || board_status == 4 || board_status == 5) cond = 4;
    } else if (board_status == 1) {
        // Board status 1 turns an otherwise good result into 1, and the box loops below leave that
        // alone since they act on 2 and 3 only.
        cond = 1;
    } else if (accel == 3 || accel == 4) {
        // Catches the accelerator of the boards the earlier test passed over, those neither
        // multibus nor with model_low 2.
        cond = 3;
        *board_cond = 3;
    }
    if (cond == 2) {
        // These two loops look at the boxes whatever multibus says. With one box at 3 and another
        // at 4, the first loop takes cond from 2 to 3 and the second from 3 to 4.
        for (const box_state& b : s.boxes)
            if (b.condition == 3) cond = 3;
    }
    if (cond == 3) {
        for (const box_state& b : s.boxes)
            if (b.condition == 4) cond = 4;
    }
    return cond;
}

// The two boards of a redundant pair each report the other's value: this board's goes into its
// half of pair pi (none when pi < 0), and the other half, once a board has filled it, is the
// partner's.
void share_with_partner(int pi, bool primary, uint8_t redundant_pair::*first, uint8_t redundant_pair::*second,
                        int own, int& partner) {
    // Without a pair, partner keeps the value the caller put in it, which is 2 in ctlr_standing.
    if (pi < 0) return;
    redundant_pair& p = arx().pairs[pi];
    p.*(primary ? first : second) = static_cast<uint8_t>(own);
    // Zero means the other board has not stored anything yet, so partner is left as it was. The
    // board polled first therefore sees its partner's value from an earlier pass, or the default.
    if (const uint8_t other = p.*(primary ? second : first)) partner = other;
}

}  // namespace

namespace {

// The controller object: created on the creating call (its board status then counts as 2
// before), found by its name on the others; nullptr after the message.
reg_obj* ctlr_obj(const ctlr_context& c, uint8_t phase, slot_state& s) {
    const int slot = c.cur_slot;
    if (phase) {
        // Set before the object is created, so that ctlr_traps compares the first status with 2: a
        // board that starts at any other status raises trap 3015 straight away.
        s.prev_board_status = 2;
        reg_obj* o = create_ctlr_obj(slot);
        if (!o) fprintf(stderr, "\nController initialization failed, device: %s, inst: %d\n", c.cur_device, slot);
        return o;
    }
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_CTLR, ".%d", slot);
    if (!o) fprintf(stderr, "\nCan't find controller obj: %s for device: %s\n", name, c.cur_device);
    return o;
}

// What the redundancy gives a controller: its role, its and its partner's board status and
// condition (the conditions as they stand before the roll-up).
struct ctlr_standing {
    int pair;  // its counted pair, -1 when none
    bool primary;
    int role;
    // The defaults are what gets published when redundancy_error leaves them alone and no partner
    // has reported.
    int board_status = 2, partner_status = 2, board_cond = 2, partner_cond = 2;
};

ctlr_standing set_redundancy(const ctlr_context& c, reg_obj* o) {
    const int slot = c.cur_slot;
    // The three values fill pair, primary and role; the remaining members take their default of 2.
    ctlr_standing st{pair_index(slot), is_primary_ctlr(slot) != 0, 0};
    obj_set_i32(o, C_PARTNER_SLOT, st.pair >= 0 ? partner_slot(slot) : -1);
    // Redundancy mode 0 gives role 2 even to a primary; in the other modes the primary gets 3 and
    // its partner 4.
    st.role = c.cur_red_mode == 0 ? 2 : st.primary ? 3 : 4;
    obj_set_i32(o, C_ROLE, st.role);
    // The value is 2 when this board's drives are published under its own slot, and 3 when
    // object_slot names the other slot.
    obj_set_i32(o, C_OWNERSHIP, object_slot(slot) == slot ? 2 : 3);
    const int red_type = redundancy_type(c.cur_red_mode);
    obj_set_i32(o, C_RED_TYPE, red_type);
    // redundancy_error receives pointers to the board's status and condition, so it has to run
    // before the status is shared with the partner or stored.
    obj_set_i32(o, C_RED_ERROR, redundancy_error(c.cur_red_failure, red_type, &st.board_status, &st.board_cond));
    share_with_partner(st.pair, st.primary, &redundant_pair::first_status, &redundant_pair::partner_status,
                       st.board_status, st.partner_status);
    obj_set_i32(o, C_BOARD_STATUS, st.board_status);
    obj_set_i32(o, C_PARTNER_BOARD_STATUS, st.partner_status);
    return st;
}

// Index, serial number, model and interface, access module, daughter board, buses, firmware,
// slot and product revision.
void set_identity(const ctlr_context& c, reg_obj* o, const slot_state& s) {
    const int slot = c.cur_slot;
    const std::span<const uint8_t> id = c.id_ctlr;
    obj_set_u32(o, C_INDEX, static_cast<uint32_t>(slot));
    // The serial number needs both a board that has one and a non-empty text; otherwise a single
    // blank is published. At most 31 characters are used.
    if (board_has_ctlr_serial(c.cur_board.vendor, c.cur_board.model) && s.subsys_text[0][0])
        obj_set_text(o, C_SERIAL, std::string_view(s.subsys_text[0]).substr(0, 31));
    else
        obj_set_text(o, C_SERIAL, " ");
    // This is a first value from logical drive 0's configuration. ctlr_model gets its address and
    // may replace it, so the attribute is stored only after that call.
    int stnd_intr = ctlr_stnd_intr(le16(c.logdrv_config[0], CFG_INTERFACE));
    // The model reads the product revision the object holds from the pass before.
    const uint8_t* prod = obj_attr_value(o, C_PRODUCT_REV);
    const int model = ctlr_model(c.cur_board.vendor, c.cur_board.model, le8(id, id_ctlr_off::PRODUCT_REV),
                                 prod ? static_cast<char>(prod[0]) : '\0', &stnd_intr);
    obj_set_u32(o, C_MODEL, static_cast<uint32_t>(model));
    obj_set_u32(o, C_STND_INTR, static_cast<uint32_t>(stnd_intr));
    obj_set_i32(o, C_ACCESS_MODULE, access_module_status(model, le8(id, id_ctlr_off::ACCESS_MODULE),
                                                         le8(id, id_ctlr_off::ACCESS_MODULE + 1)));
    obj_set_i32(o, C_DAUGHTER, daughter_board_type(model, le8(id, id_ctlr_off::DAUGHTER_BOARD)));
    obj_set_text(o, C_HW_LOCATION, "");
    obj_set_i32(o, C_BUSES, bus_count(c));
    // Four characters of firmware revision and the terminator.
    char fw[5];
    obj_set_text(o, C_FWREV, rd_text(fw, sizeof fw, id, id_ctlr_off::FW_REV, 4));
    obj_set_u32(o, C_SLOT, static_cast<uint32_t>(slot));
    const char rev = static_cast<char>(le8(id, id_ctlr_off::PRODUCT_REV));
    const char rev_text[2] = {rev, '\0'};
    // Must stay after the ctlr_model call, which needs the revision stored by the previous pass.
    // The cast to unsigned char is required because isalpha is undefined for negative char values.
    // With cur_perf set, a byte 'B' gives the text B, and a non-letter such as 0x01 gives an empty
    // text.
    obj_set_text(o, C_PRODUCT_REV, c.cur_perf && std::isalpha(static_cast<unsigned char>(rev)) ? rev_text : "");
}

// The condition, kept for the overall condition, and the board conditions.
void set_condition(const ctlr_context& c, reg_obj* o, slot_state& s, ctlr_standing& st) {
    // Needs the board status from set_redundancy, and may worsen st.board_cond, which is why the
    // board condition is shared and stored only afterwards.
    const int cond = ctlr_condition(c, c.cur_slot, st.board_status, &st.board_cond);
    obj_set_u32(o, C_CONDITION, static_cast<uint32_t>(cond));
    s.condition = static_cast<uint8_t>(cond);
    share_with_partner(st.pair, st.primary, &redundant_pair::first_cond, &redundant_pair::partner_cond,
                       st.board_cond, st.partner_cond);
    obj_set_i32(o, C_BOARD_COND, st.board_cond);
    obj_set_i32(o, C_PARTNER_BOARD_COND, st.partner_cond);
}

// Traps 3015 (board status) and 3016 (now the active one); the role trap cannot fire on the
// creating call, which takes the role as the previous one.
void ctlr_traps(int slot, uint8_t phase, slot_state& s, const ctlr_standing& st, trap_batch& traps) {
    if (st.board_status != s.prev_board_status)
        traps.add({C_SLOT, C_BOARD_STATUS}, 3015, "Controller Status Changes:  slot number: %d.\nStatus is now %s\n",
                  slot, board_status_text(st.board_status));
    s.prev_board_status = static_cast<uint8_t>(st.board_status);
    if (phase) s.prev_ctlr_role = static_cast<uint8_t>(st.role);
    // Only the change to role 3 is reported: 4 to 3 raises the trap, 3 to 4 just updates the
    // remembered role.
    if (st.role != s.prev_ctlr_role && st.role == 3) {
        char active[64];
        snprintf(active, sizeof active, "Controller in slot %d is now active", slot);
        traps.add({C_SLOT, C_PARTNER_SLOT}, 3016, "Controller Role Changes : %s\n", active);
    }
    s.prev_ctlr_role = static_cast<uint8_t>(st.role);
}

}  // namespace

// Nonzero phase creates the object, zero refreshes it. set_redundancy comes first because the
// condition and the traps work on the standing it returns.
int poll_ctlr(ctlr_context& c, uint8_t phase) {
    const int slot = c.cur_slot;
    if (!slot_ok(slot)) return -1;
    slot_state& s = arx_slot(slot);
    reg_obj* o = ctlr_obj(c, phase, s);
    if (!o) return -1;
    ctlr_standing st = set_redundancy(c, o);
    set_identity(c, o, s);
    set_condition(c, o, s, st);
    trap_batch traps;
    ctlr_traps(slot, phase, s, st, traps);
    write_if_changed(o);
    // Flushed after the write, so the object already carries the new values when the traps refer
    // to its attributes.
    traps.flush(o);
    return 0;
}

int poll_ctlr_perf(ctlr_context& c, uint8_t phase) {
    const int slot = c.cur_slot;
    if (!slot_ok(slot)) return -1;
    reg_obj* o;
    if (phase) {
        o = create_ctlr_perf_obj(slot);
        if (!o) {
            fprintf(stderr, "\nController Performance initialization failed, device: %s, inst: %d\n", c.cur_device, slot);
            return -1;
        }
    } else {
        char name[ARX_NAME_LEN];
        o = find_family_obj(name, FAMILY_CTLRPF, ".%d.1", slot);
        if (!o) {
            fprintf(stderr, "\nCan't find controller performance obj: %s for device: %s\n", name, c.cur_device);
            return -1;
        }
    }
    // The plain numbers here are rows of CTLRPF_ROWS. Attribute 1 is the instance, the same fixed
    // 1 that ends the object's name.
    obj_set_u32(o, 0, static_cast<uint32_t>(slot));
    obj_set_u32(o, 1, 1);
    obj_set_u32(o, 2, poll_time);
    if (arx_slot(slot).perf_running) {
        const std::span<const uint8_t> p = arx().perf_buffer;
        const uint32_t samples = le32(p, PERF_SAMPLE_TIME);
        obj_set_u32(o, 3, le32(p, PERF_VERSION));
        obj_set_u32(o, 4, le32(p, PERF_CPU_BUSY));
        // Multiplying before dividing keeps a digit that whole-number division would lose: 25
        // commands over a sample time of 100 give 2 instead of 0. A zero sample time gives 0
        // instead of a division by zero.
        obj_set_u32(o, 5, samples ? le32(p, PERF_COMMANDS) * 10u / samples : 0);
        obj_set_u32(o, 6, le32(p, PERF_LATENCY));
    } else {
        // With sampling off, the four figures are set to -1 so that old readings do not linger.
        for (int n = 3; n <= 6; ++n) obj_set_i32(o, n, -1);
    }
    write_if_changed(o);
    return 0;
}

namespace {

// The accelerator's previous states of every slot, as the first phase sets them.
void reset_accel_states() {
    // Covers all slots and not just the current one, so it must run before any slot's accelerator
    // is polled for values.
    for (slot_state& s : arx().slots) {
        s.prev_board_status = 2;
        s.prev_accel_status = 3;
        s.prev_accel_bad_data = 2;
        s.prev_battery = 2;
        // Zero is neither 3 nor 4, so ctlr_condition ignores the accelerator until set_accel has
        // stored a real condition.
        s.accel_condition = 0;
    }
}

// The values of the posted-write status, with traps 3012 (status), 3013 (bad data) and 3014
// (battery) for those that changed.
void set_accel(const ctlr_context& c, reg_obj* o, slot_state& s, const accel_values& v, trap_batch& traps) {
    const int slot = c.cur_slot;
    obj_set_u32(o, A_INDEX, static_cast<uint32_t>(slot));
    obj_set_u32(o, A_STATUS, static_cast<uint32_t>(v.status));
    if (v.status != s.prev_accel_status)
        traps.add({A_STATUS}, 3012, "Accelerator Board Status Change for device: %s, slot number: %d.\nStatus is now %s\n",
                  c.cur_device, slot, v.status_text);
    s.prev_accel_status = static_cast<uint8_t>(v.status);
    obj_set_u32(o, A_MEMORY, v.memory);
    obj_set_u32(o, A_READ_MEMORY, v.read_memory);
    obj_set_u32(o, A_TOTAL_MEMORY, v.total_memory);
    if (board_has_accel_serial(c.cur_board.vendor, c.cur_board.model))
        obj_set_text(o, A_SERIAL, std::string_view(s.subsys_text[1]).substr(0, 33));
    obj_set_u32(o, A_BAD_DATA, static_cast<uint32_t>(v.bad_data));
    if (v.bad_data != s.prev_accel_bad_data)
        traps.add({A_BAD_DATA}, 3013,
                  "Accelerator Board Bad Data, device: %s, slot number : %d.\nAccelerator lost battery power. Data Loss "
                  "possible.\n",
                  c.cur_device, slot);
    s.prev_accel_bad_data = static_cast<uint8_t>(v.bad_data);
    obj_set_u32(o, A_ERR_CODE, static_cast<uint32_t>(v.err_code));
    obj_set_u32(o, A_BATTERY, static_cast<uint32_t>(v.battery));
    // Battery value 6 raises no trap but is still remembered below, so going from 6 to another
    // value does raise one.
    if (v.battery != 6 && v.battery != s.prev_battery)
        traps.add({A_BATTERY}, 3014,
                  "Accelerator Board Battery status change, device: %s, slot number: %d.\nBattery failed. Status: %s.\n",
                  c.cur_device, slot, v.battery_text);
    s.prev_battery = static_cast<uint8_t>(v.battery);
    obj_set_u32(o, A_CONDITION, static_cast<uint32_t>(v.condition));
    // ctlr_condition reads this copy on the controller's pass.
    s.accel_condition = static_cast<uint8_t>(v.condition);
    obj_set_u32(o, A_READ_ERRS, v.read_errs);
    obj_set_u32(o, A_WRITE_ERRS, v.write_errs);
}

}  // namespace

int poll_accel(ctlr_context& c, uint8_t phase) {
    // Handled before the slot check because the reset does not depend on the current slot.
    if (phase == 1) {
        reset_accel_states();
        return 0;
    }
    const int slot = c.cur_slot;
    if (!slot_ok(slot)) return -1;
    // Without logical drives no accelerator object is created, so the later passes must not look
    // for one and report it missing.
    if (configured_logdrvs(c) == 0) return 0;
    // Phase 2 only creates the object; its values come with the passes that follow.
    if (phase == 2) {
        if (!create_accel_obj(slot)) {
            fprintf(stderr, "\nAccel initialization failed, device: %s, inst: %d\n", c.cur_device, slot);
            return -1;
        }
        return 0;
    }
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_ACCEL, ".%d", slot);
    if (!o) {
        fprintf(stderr, "\nCan't find posted write obj: %s for device: %s\n", name, c.cur_device);
        return -1;
    }
    if (is_partner_ctlr(slot)) {
        // For good: the publishing pass must not put back the file of a board that became the
        // partner of its pair.
        publish_remove(o);
        return 0;
    }
    trap_batch traps;
    set_accel(c, o, arx_slot(slot), decode_accel(c.posted_write), traps);
    // Unlike the controller's objects, this one is written on each pass, changed or not.
    write_always(o);
    traps.flush(o);
    return 0;
}

