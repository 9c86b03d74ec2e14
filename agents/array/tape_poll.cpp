#include "agents/array/tape_poll.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "agents/array/arxcmd.h"
#include "agents/array/arxstate.h"
#include "agents/array/ctlr_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/poll_common.h"
#include "agents/array/tape_decode.h"
#include "common/bytes.h"

namespace {

// Tape-drive object attributes.
enum : int {
    // Each value is the attribute index used by the obj_set calls and the trap lists, so a name
    // inserted in the middle renumbers all those after it.
    T_CNTLR = 0, T_BUS, T_ID, T_LUN, T_NAME, T_SERIAL, T_FWREV, T_STATUS, T_CONDITION, T_FW_SUBTYPE, T_TYPE,
    T_CLEAN_REQ, T_CLEAN_REPL, T_CLEAN_COUNT, T_LIBRARY, T_MAG_SIZE, T_HOT_PLUG, T_PLACEMENT,
};

// Where a table keeps the previous map and the stored values of the tape drives on a bus (from
// 1): with one map, its only place whatever the bus; with one map per bus, the bus's.
uint32_t& prev_map_of(tape_table& t, int bus) { return t.prev_map[t.layout == 0 ? 0 : bus - 1]; }
tape_stored& stored_of(tape_table& t, int bus) { return t.per_bus[t.layout == 0 ? 0 : bus - 1]; }

tape_table* tape_table_of(const ctlr_context& c) { return slot_ok(c.cur_slot) ? &arx_slot(c.cur_slot).tapes : nullptr; }

const char* tape_status_text(int s) {
    switch (s) {
    case 2: return "OK";
    case 5: return "OFFLINE";
    case 6: return "MISSING WAS OK";
    case 7: return "MISSING WAS OFFLINE";
    default: return "";
    }
}

// The inquiry of SCSI id T into a zeroed buffer, so a failed inquiry reads as no tape.
tape_identity inquire(const ctlr_context& c, int id) {
    std::array<uint8_t, INQUIRY_SIZE> inq{};
    const uint32_t target = c.cur_driver == DRIVER_VIVEDARU ? static_cast<uint32_t>(id) << 24 : static_cast<uint32_t>(id);
    arx_cmd(c, BMIC_INQUIRY, inq, 0, target);
    return decode_inquiry(inq);
}

reg_obj* find_or_create(const ctlr_context& c, const family_desc& f, int bus, int id,
                        reg_obj* (*create)(const ctlr_context&, int, int, int), char (&name)[ARX_NAME_LEN]) {
    reg_obj* o = find_family_obj(name, f, ".%d.%d.%d.0", c.cur_slot, bus, id);
    return o ? o : create(c, bus, id, 0);
}

void mark_tape_missing(const ctlr_context& c, int id, int bus) {
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_TAPEDRV, ".%d.%d.%d.0", c.cur_slot, bus, id);
    tape_table* t = tape_table_of(c);
    if (!o || !t) {
        fprintf(stderr, "The device reported to have been removed was never present\n");
        return;
    }
    int status = static_cast<int32_t>(obj_get_u32(o, T_STATUS));
    const char* text = "";
    if (status == 2) status = 6, text = tape_status_text(6);
    else if (status == 5) status = 7, text = tape_status_text(7);
    obj_set_i32(o, T_STATUS, status);
    stored_of(*t, bus).status[id] = static_cast<uint32_t>(status);
    obj_set_i32(o, T_CONDITION, 4);
    trap_batch traps;
    traps.add({T_CNTLR, T_BUS, T_ID, T_LUN, T_STATUS}, 3022,
              "Tape Drive Status Change, slot number: %d, bus numner: %d, drive ID: %d.\nStatus is now %s\n", c.cur_slot, bus,
              id, text);
    write_always(o);
    traps.flush(o);
}

// The tape drives of the previous map that the new one lacks (but SCSI id 7, the controller's
// own) are missing now; the new map becomes the previous one.
void mark_removed_tapes(const ctlr_context& c, tape_table& t, int bus, uint32_t map) {
    uint32_t& prev = prev_map_of(t, bus);
    for (int k = 0; k < TAPE_IDS; ++k)
        if ((prev & (1u << k)) && !(map & (1u << k)) && k != 7) mark_tape_missing(c, k, bus);
    prev = map;
}

// The tape drive's object: made in the create pass, found later (or made when a tape drive came
// after it); nullptr after the message.
reg_obj* tape_drive_obj(const ctlr_context& c, uint8_t phase, int bus, int id) {
    if (phase == 2) {
        reg_obj* o = create_tape_drive_obj(c, bus, id, 0);
        if (!o) {
            fprintf(stderr, "Tape drive initialization failed\n");
            fprintf(stderr, "Slot: %d, Bus: %d, SCSI ID: %d\n", c.cur_slot, bus, id);
        }
        return o;
    }
    char name[ARX_NAME_LEN];
    reg_obj* o = find_or_create(c, FAMILY_TAPEDRV, bus, id, create_tape_drive_obj, name);
    if (!o) fprintf(stderr, "Can't find or create tape drive obj: %s \n", name);
    return o;
}

void set_tape_identity(const ctlr_context& c, reg_obj* o, const tape_identity& ti, int bus, int id) {
    obj_set_i32(o, T_CNTLR, c.cur_slot);
    obj_set_i32(o, T_BUS, bus);
    obj_set_i32(o, T_ID, id);
    obj_set_i32(o, T_LUN, 0);
    obj_set_text(o, T_NAME, ti.name);
    obj_set_text(o, T_SERIAL, ti.serial);
    obj_set_text(o, T_FWREV, ti.fw_rev);
    obj_set_i32(o, T_FW_SUBTYPE, ti.fw_subtype);
    obj_set_i32(o, T_TYPE, tape_type_of(ti.type_name));
    obj_set_i32(o, T_LIBRARY, 3);
    obj_set_i32(o, T_MAG_SIZE, -1);
}

// The values a tape drive's traps watch.
struct tape_watch {
    int status;
    int32_t clean_req, clean_repl;
};

// Status (OK while the write-error page reads, else OFFLINE), the cleaning state of page 3Eh
// (kept as it was when the page does not read) and the condition they give.
tape_watch set_tape_status(const ctlr_context& c, reg_obj* o, int bus, int id) {
    std::array<uint8_t, LOG_PAGE_SIZE> page{};
    const uint8_t scsi_id = static_cast<uint8_t>(id), bus_number = static_cast<uint8_t>(bus);
    int status;
    if (log_sense(c, 0x02, 0, scsi_id, bus_number, page) == 0) {
        status = 2;
        page.fill(0);
        if (log_sense(c, 0x3E, 0, scsi_id, bus_number, page) == 0) {
            int32_t repl = static_cast<int32_t>(obj_get_u32(o, T_CLEAN_REPL));
            int32_t req = static_cast<int32_t>(obj_get_u32(o, T_CLEAN_REQ));
            int32_t count = 0;
            tape_cleaning(page, &repl, &req, &count);
            obj_set_i32(o, T_CLEAN_REPL, repl);
            obj_set_i32(o, T_CLEAN_REQ, req);
            obj_set_i32(o, T_CLEAN_COUNT, count);
        }
    } else {
        status = 5;
    }
    obj_set_i32(o, T_STATUS, status);
    const tape_watch w{status, static_cast<int32_t>(obj_get_u32(o, T_CLEAN_REQ)),
                       static_cast<int32_t>(obj_get_u32(o, T_CLEAN_REPL))};
    obj_set_i32(o, T_CONDITION, (status == 5 || status == 6 || status == 7) ? 4
                                : (w.clean_req == 2 || w.clean_repl == 2)   ? 3
                                : status == 1                               ? 1
                                                                            : 2);
    return w;
}

// Hot-plug and placement from the bus's parameters, read for the tape drive.
void set_tape_place(const ctlr_context& c, reg_obj* o, int bus, int id) {
    std::array<uint8_t, BUS_PARAMS_SIZE> bp{};
    if (arx_cmd(c, BMIC_BUS_PARAMS, bp, 0, static_cast<uint32_t>(bus - 1)) < 0) {
        obj_set_i32(o, T_HOT_PLUG, 1);
        obj_set_i32(o, T_PLACEMENT, 1);
    } else if (const std::optional<tape_place> place = decode_tape_place(bp, bus, id)) {
        obj_set_i32(o, T_HOT_PLUG, place->hot_plug);
        if (place->placement) obj_set_i32(o, T_PLACEMENT, *place->placement);
    }
}

// The watched values against those stored (the create pass only stores them): traps 3022 to
// 3024 for those that changed, and the object written when anything did.
void publish_tape(const ctlr_context& c, reg_obj* o, tape_table& t, uint8_t phase, int bus, int id,
                  const tape_watch& now) {
    tape_stored& w = stored_of(t, bus);
    bool status_noted = false, req_noted = false, repl_noted = false;
    if (phase != 2) {
        status_noted = w.status[id] != static_cast<uint32_t>(now.status);
        req_noted = w.clean_req[id] != static_cast<uint32_t>(now.clean_req);
        repl_noted = w.clean_repl[id] != static_cast<uint32_t>(now.clean_repl);
    }
    w.status[id] = static_cast<uint32_t>(now.status);
    w.clean_req[id] = static_cast<uint32_t>(now.clean_req);
    w.clean_repl[id] = static_cast<uint32_t>(now.clean_repl);
    if (!obj_write_due(o) && !status_noted && !req_noted && !repl_noted) return;
    trap_batch traps;
    if (status_noted)
        traps.add({T_CNTLR, T_BUS, T_ID, T_LUN, T_STATUS}, 3022,
                  "Tape Drive Status Change, slot number: %d, bus numner: %d, drive ID: %d.\nStatus is now %s\n",
                  c.cur_slot, bus - 1, id, tape_status_text(now.status));
    if (req_noted)
        traps.add({T_CNTLR, T_BUS, T_ID, T_LUN}, 3023,
                  "Tape Drive Cleaning Required, slot number: %d, bus number: %d, drive ID: %d\n", c.cur_slot, bus - 1,
                  id);
    if (repl_noted)
        traps.add({T_CNTLR, T_BUS, T_ID, T_LUN}, 3024,
                  "Tape Drive Cleaning Tape Needs Replacing, slot number: %d, bus number: %d, drive ID: %d\n",
                  c.cur_slot, bus - 1, id);
    write_always(o);
    traps.flush(o);
}

// The tape drives of one bus (from 1) whose SCSI ids the non-disk map gives.
int poll_tape_drive(ctlr_context& c, uint8_t phase, int bus, uint32_t map) {
    tape_table* t = tape_table_of(c);
    if (!t) return -1;
    if (phase >= 3) mark_removed_tapes(c, *t, bus, map);
    for (int id = 0; id < TAPE_IDS; ++id) {
        if (!(map & (1u << id))) continue;
        if (phase == 1) return 0;
        const tape_identity ti = inquire(c, id);
        if (ti.device_type != INQ_TYPE_SEQUENTIAL) continue;
        reg_obj* o = tape_drive_obj(c, phase, bus, id);
        if (!o) return -1;
        set_tape_identity(c, o, ti, bus, id);
        const tape_watch now = set_tape_status(c, o, bus, id);
        set_tape_place(c, o, bus, id);
        publish_tape(c, o, *t, phase, bus, id, now);
    }
    return 0;
}

// The counters of the tape drives of one bus (from 1).
void poll_tape_counters(ctlr_context& c, uint8_t phase, int bus, uint32_t map) {
    for (int id = 0; id < TAPE_IDS; ++id) {
        if (!(map & (1u << id))) continue;
        if (phase == 1) return;
        if (inquire(c, id).device_type != INQ_TYPE_SEQUENTIAL) continue;
        char name[ARX_NAME_LEN];
        reg_obj* o;
        if (phase == 2) {
            o = create_tape_counters_obj(c, bus, id, 0);
            if (!o) {
                fprintf(stderr, "Tape Counters initialization failed\n");
                fprintf(stderr, "Slot: %d, Bus: %d, SCSI ID: %d\n", c.cur_slot, bus, id);
                return;
            }
        } else {
            o = find_or_create(c, FAMILY_TAPECNT, bus, id, create_tape_counters_obj, name);
            if (!o) {
                fprintf(stderr, "Can't find or create tape drive obj: %s\n", name);
                return;
            }
        }
        obj_set_i32(o, 0, c.cur_slot);
        obj_set_i32(o, 1, bus);
        obj_set_i32(o, 2, id);
        obj_set_i32(o, 3, 0);
        std::array<uint8_t, LOG_PAGE_SIZE> writes{}, reads{};
        const bool ok =
            log_sense(c, 0x02, 0, static_cast<uint8_t>(id), static_cast<uint8_t>(bus), writes) == 0 &&
            log_sense(c, 0x03, 0, static_cast<uint8_t>(id), static_cast<uint8_t>(bus), reads) == 0;
        const tape_counters counts = ok ? sum_tape_counters(writes, reads) : tape_counters{};
        obj_set_u32(o, 4, counts.rewrites);
        obj_set_u32(o, 5, counts.rereads);
        obj_set_u32(o, 6, counts.total_errors);
        obj_set_u32(o, 7, counts.total_uncorrectable);
        obj_set_u32(o, 8, counts.total_bytes);
        write_if_changed(o);
    }
}

}  // namespace

void reset_tape_tables() {
    for (slot_state& s : arx().slots) s.tapes = tape_table{};
}

int poll_tape_all(ctlr_context& c, uint8_t phase) {
    tape_table* t = tape_table_of(c);
    if (!t) return 0;
    if (!has_big_maps(c)) {
        const uint32_t map = nondisk_map(c);
        if (t->layout == TAPE_UNSET) {
            t->layout = 0;
            t->prev_map[0] = map;
        }
        poll_tape_drive(c, phase, 1, map);
        poll_tape_counters(c, phase, 1, map);
        return 0;
    }
    uint32_t maps[ARX_MAX_BUSES];
    for (int b = 0; b < ARX_MAX_BUSES; ++b) maps[b] = bus_nondisk_map(c, b);
    if (t->layout == TAPE_UNSET) {
        t->layout = 1;
        for (int b = 0; b < ARX_MAX_BUSES; ++b) t->prev_map[b] = maps[b];
    }
    for (int b = 0; b < ARX_MAX_BUSES; ++b) {
        if (!maps[b]) continue;
        poll_tape_drive(c, phase, b + 1, maps[b]);
        poll_tape_counters(c, phase, b + 1, maps[b]);
    }
    return 0;
}
