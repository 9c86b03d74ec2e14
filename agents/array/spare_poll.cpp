#include "agents/array/spare_poll.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "agents/array/arxstate.h"
#include "agents/array/drive_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/lasting.h"
#include "agents/array/logdrv_poll.h"
#include "agents/array/poll_common.h"
#include "common/bytes.h"
#include "common/log.h"

namespace {

// Spare object attributes.
enum : int {
    S_CNTLR = 0, S_DRIVE, S_STATUS, S_REPLACED, S_REBUILD_BLKS, S_CONDITION, S_BUS, S_BAY, S_REPLACED_BUS,
    S_REPLACED_BAY, S_PERCENT_REBUILD,
};

bool marked_failed(const ctlr_context& c, int d) { return map_bit(c, d, c.failed_map) != 0; }

// The previous-state tables of every slot, as the first phase sets them.
void reset_spare_states() {
    for (slot_state& r : arx().slots) {
        std::memset(r.prev_spare_status, 4, sizeof r.prev_spare_status);
        r.spare_condition = 0;
    }
}

// The spare's status from its records in the spare status map and the failed-drive map, its
// rebuild blocks, trap 3017 when it changed, and its bus and bay.
int set_spare_status(const ctlr_context& c, reg_obj* o, slot_state& rec, const logdrv_status_rec& st, int d, int N,
                     int i, trap_batch& traps) {
    const int slot = c.cur_slot, P = per_bus(c);
    GetSpareStatus(slot, i, d);
    const char* text;
    const int status = spare_status(marked_failed(c, d), spare_usage(d), &text);
    obj_set_u32(o, S_STATUS, static_cast<uint32_t>(status));
    if (status == 4 || status == 6) obj_set_i32(o, S_REBUILD_BLKS, -1);
    else if (status == 5) obj_set_u32(o, S_REBUILD_BLKS, st.blocks_left);
    if (status != rec.prev_spare_status[d]) {
        if (c.cur_multibus)
            traps.add({S_STATUS, S_CNTLR, S_BUS, S_BAY}, 3017,
                      "Spare Drive Status Change, device: %s, bus number: %d, drive: %d.\nStatus is now %s\n", c.cur_device,
                      drive_bus(c, d) + 1, d % P, text);
        else
            traps.add({S_STATUS, S_CNTLR, S_BUS, S_BAY}, 3017,
                      "Spare Drive Status Change, device: %s, slot number: %d, drive: %d.\nStatus is now %s\n", c.cur_device,
                      slot, N, text);
    }
    rec.prev_spare_status[d] = static_cast<uint8_t>(status);
    obj_set_u32(o, S_BUS, static_cast<uint32_t>(drive_bus(c, d) + 1));
    obj_set_u32(o, S_BAY, static_cast<uint32_t>(d % P));
    return status;
}

// The drive a building or active spare replaces: on boards whose model number's low byte is 1
// or 2 from the status data's table, on the others the one drive marked failed alone in its
// word; -1 when the spare is not the one rebuilding.
void set_replaced(const ctlr_context& c, reg_obj* o, const slot_state& rec, const logdrv_status_rec& st, int d,
                  int status) {
    const int P = per_bus(c);
    const bool big = has_big_maps(c) != 0;
    const int64_t bit = big ? (1 << (d % 16)) : (d < 31 ? (int64_t{1} << d) : -2);
    if (rec.rebuilding_spare_word == bit) {
        if (status == 5 || status == 6) {
            if (model_low(c) == 1 || model_low(c) == 2) {
                if (d < 32) obj_set_i32(o, S_REPLACED, st.replaced[d] + 1);
            } else {
                for (int k = 0; k < c.drive_count && k < ARX_MAX_DRIVES; ++k) {
                    if (!marked_failed(c, k)) continue;
                    const bool only = big ? (k / P < ARX_MAX_BUSES && st.failed_per_bus[k / P] == (1u << (k % P)))
                                          : (k < 32 && st.failed == (1u << k));
                    if (!only) continue;
                    obj_set_u32(o, S_REPLACED_BUS, static_cast<uint32_t>(drive_bus(c, k) + 1));
                    obj_set_u32(o, S_REPLACED_BAY, static_cast<uint32_t>(k % P));
                    obj_set_u32(o, S_REPLACED, static_cast<uint32_t>(k));
                    break;
                }
            }
        } else {
            obj_set_i32(o, S_REPLACED, -1);
        }
    } else if (status != 6) {
        obj_set_i32(o, S_REPLACED, -1);
        obj_set_i32(o, S_REPLACED_BUS, -1);
        obj_set_i32(o, S_REPLACED_BAY, -1);
    }
}

// 4 for a failed spare, else from the drive's own condition.
int spare_condition(const ctlr_context& c, int d, int status) {
    if (marked_failed(c, d) || status == 3) return 4;
    const drive_bufs* b = drive_buffers(c.cur_slot, d);
    const uint8_t dc = b && b->record ? b->record->condition : 0;
    return dc == 3 ? 3 : dc == 1 ? 1 : 2;
}

// Spare drive d, published as N, listed by logical drive i.
int poll_spare(ctlr_context& c, uint8_t phase, int d, int N, int i) {
    const int slot = c.cur_slot, s = object_slot(c.cur_slot);
    if (phase == 1) {
        reset_spare_states();
        return 0;
    }
    if (phase == 2) {
        if (!create_spare_obj(c, N)) {
            log_printf(stderr, "\nSpare drive initialization failed, device: %s, inst: %d\n", c.cur_device, N);
            return -1;
        }
        return 0;
    }
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_SPARE, ".%d.%d", s, N);
    if (!o) {
        log_printf(stderr, "\nCan't find spare drive obj: %s for device: %s\n", name, c.cur_device);
        return -1;
    }
    if (!drive_ok(d)) return -1;
    slot_state& rec = arx_slot(slot);
    const logdrv_status_rec st = decode_logdrv_status(c.logdrv_status);
    obj_set_u32(o, S_CNTLR, static_cast<uint32_t>(s));
    obj_set_u32(o, S_DRIVE, static_cast<uint32_t>(N));
    trap_batch traps;
    const int status = set_spare_status(c, o, rec, st, d, N, i, traps);
    set_replaced(c, o, rec, st, d, status);
    const int cond = spare_condition(c, d, status);
    obj_set_u32(o, S_CONDITION, static_cast<uint32_t>(cond));
    rec.spare_condition = static_cast<uint8_t>(cond);
    obj_set_i32(o, S_PERCENT_REBUILD, (status == 4 || status == 3) ? -1 : spare_rebuild_percent(c, slot, d));
    write_if_changed(o);
    traps.flush(o);
    return 0;
}

// The spares of logical drive i, whose status was just read: without big maps those of the
// slot's spare map; with big maps those of each bus, in the create pass all of them and later
// only those that are exactly the logical drive's spare word.
int poll_logdrv_spares(ctlr_context& c, uint8_t phase, int i) {
    const int slot = c.cur_slot;
    slot_state& rec = arx_slot(slot);
    const uint8_t spare_status_byte = le8(c.logdrv_status, LDS_SPARE_STATUS);
    if (!(spare_status_byte & 1)) return 0;
    // One spare: the calls of both map layouts; false when poll_spare failed.
    auto visit = [&](int d) {
        const int N = drive_id(c, d);
        if (rec.last_listed_spare[i] == 0) return poll_spare(c, phase, d, N, i) == 0;
        if (d != rec.last_listed_spare[i]) return true;
        put_spare_status(slot, i, d, spare_status_byte);
        return poll_spare(c, phase, d, N, i) == 0;
    };
    // Without big maps a spare that fails ends the loop; with them the other buses go on.
    const bool go_on = has_big_maps(c);
    const bool done = for_each_listed_spare(c, rec, i, phase <= 2, [&](int d) {
        if (visit(d)) return true;
        log_printf(stderr, "\nCan't get spare drive status, device: %s, slot: %d\n", c.cur_device, slot);
        return go_on;
    });
    return done ? 0 : -1;
}

}  // namespace

int poll_spare_all(ctlr_context& c, uint8_t phase) {
    if (configured_logdrvs(c) == 0 || !slot_ok(c.cur_slot)) return 0;
    return for_each_logdrv(c, [&](int i) {
        if (read_logdrv_status(c, i) < 0) return -1;
        return poll_logdrv_spares(c, phase, i);
    });
}

// ---- the spare status map ------------------------------------------------------------------

int put_spare_status(int slot, int logdrv, int spare, int status) {
    arx_state& a = arx();
    for (int i = 0; i < a.spare_status_count; ++i) {
        spare_status_rec& r = a.spare_status_map[i];
        if (r.slot == slot && r.logdrv == logdrv && r.spare == spare) {
            r.status = static_cast<uint8_t>(status);
            return 0;
        }
    }
    if (a.spare_status_count >= ARX_MAX_SPARE_RECS) {
        // It stays full (records are never removed): told once, not at every pass.
        tell_lasting(false, "Spare status map full: slot %d logic drive id %d spare id %d not kept\n", slot, logdrv,
                     spare);
        return -1;
    }
    a.spare_status_map[a.spare_status_count++] = {static_cast<uint8_t>(slot), static_cast<uint8_t>(logdrv),
                                                  static_cast<uint8_t>(spare), static_cast<uint8_t>(status)};
    return 0;
}

int GetSpareStatus(int slot, int logdrv, int spare) {
    const arx_state& a = arx();
    for (int k = 0; k < a.spare_status_count && k < ARX_MAX_SPARE_RECS; ++k) {
        const spare_status_rec& r = a.spare_status_map[k];
        if (r.slot == slot && r.logdrv == logdrv && r.spare == spare) return r.status;
    }
    // A record that is missing stays missing until its spare is listed again: told once.
    tell_lasting(true, "GetSpareStatus Error: slot %d logic drive id %d spare id %d \n", slot, logdrv, spare);
    return -1;
}

int spare_usage(int spare) {
    const arx_state& a = arx();
    std::vector<uint8_t> statuses;
    for (int k = 0; k < a.spare_status_count && k < ARX_MAX_SPARE_RECS; ++k)
        if (a.spare_status_map[k].spare == spare) statuses.push_back(a.spare_status_map[k].status);
    return spare_usage_of(statuses);
}

int spare_rebuild_percent(const ctlr_context& c, int slot, int drive) {
    if (!slot_ok(slot) || drive < 0) return -1;
    const slot_state& s = arx_slot(slot);
    int best = -1;
    for (int j = 0; j < ARX_MAX_LOGDRVS; ++j) {
        uint16_t word, bit;
        if (has_big_maps(c)) {
            if (c.drives_per_bus <= 0) return -1;
            int b = drive / c.drives_per_bus;
            if (b >= ARX_MAX_BUSES) return -1;
            word = s.bus_spare_word[b][j];
            bit = static_cast<uint16_t>(1u << (drive % c.drives_per_bus));
        } else {
            if (drive >= 16) return -1;
            word = s.logdrv_spare_word[j];
            bit = static_cast<uint16_t>(1u << drive);
        }
        if (word == bit && s.logdrv_rebuild_percent[j] > best) best = s.logdrv_rebuild_percent[j];
    }
    return best;
}
