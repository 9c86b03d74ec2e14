/*
 * Turns each logical drive's status reply, its configuration and the slot's saved state into the
 * values of its objects. For each drive the loop reads the status into the context first, then
 * runs the status object and, on a performance-capable controller, the performance object with the
 * same phase byte. Phase 1 resets saved state, phase 2 creates the objects, and later phases look
 * them up and update them. Saved state is indexed by the controller's own slot, while objects are
 * named by its object slot. The performance figures come from a buffer shared by all controllers,
 * so it must already hold this controller's data.
 */
#include "agents/array/logdrv_poll.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "agent/agent.h"
#include "agents/array/arxstate.h"
#include "agents/array/ctlr_decode.h"
#include "agents/array/drive_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/poll_common.h"
#include "common/bytes.h"
#include "common/log.h"

namespace {

// Logical-drive object attributes.
enum : int {
    L_CNTLR = 0, L_INDEX, L_FAULT_TOL, L_STATUS, L_AUTO_REL, L_REBUILD_BLKS, L_HAS_ACCEL, L_AVAIL_SPARES, L_SIZE,
    L_DRIVE_IDS, L_CONDITION, L_PERCENT_REBUILD, L_STRIPE,
};

// The previous-state tables of every slot, as the first phase sets them.
void reset_logdrv_states() {
    for (slot_state& r : arx().slots) {
        for (int j = 0; j < ARX_MAX_LOGDRVS; ++j) {
            // With 2 as the previous status, a drive whose first update gives 2 raises no trap,
            // while one with another status raises it at once.
            r.prev_logdrv_status[j] = 2;
            r.logdrv_condition[j] = 0;
            r.logdrv_rebuild_percent[j] = -1;
        }
        r.rebuilding_spare_word = -1;
    }
}

// Status (trap 3008 when it changed), auto-reliability, the rebuild and its percentage (which
// marks the spare that rebuilds), and whether the logical drive uses the accelerator. The
// status.
int set_logdrv_status(const ctlr_context& c, reg_obj* o, slot_state& rec, const logdrv_status_rec& st, int i, int L,
                      trap_batch& traps) {
    const char* text;
    const int status = logdrv_status_of(st.unit_status, &text);
    obj_set_u32(o, L_STATUS, static_cast<uint32_t>(status));
    // The comparison must come before the new status is saved below, or a change would never be
    // seen.
    if (status != rec.prev_logdrv_status[i])
        traps.add({L_STATUS}, 3008, "Logical Drive Status Change, device: %s, slot number: %d, drive: %d.\nStatus is now %s\n",
                  c.cur_device, c.cur_slot, L, text);
    rec.prev_logdrv_status[i] = static_cast<uint8_t>(status);
    const char* release = arx().os_release;
    // Seven characters are compared, the whole length of each literal, so this is a prefix test: a
    // release text that continues after "3.2v4.1" still counts as old.
    const bool old_release = std::strncmp(release, "3.2v4.0", 7) == 0 || std::strncmp(release, "3.2v4.1", 7) == 0;
    obj_set_i32(o, L_AUTO_REL, old_release ? -1 : 0);
    const bool moving = st.unit_status == 5 || st.unit_status == 10;
    obj_set_i32(o, L_REBUILD_BLKS, moving ? static_cast<int32_t>(st.blocks_left) : -1);
    int32_t percent = -1;
    // The two unit states measure the blocks left against different totals: state 5 against the
    // total from the configuration, state 10 against the one from the identify data. In other
    // states the percentage stays -1.
    if (st.unit_status == 5) percent = rebuild_percent(st.blocks_left, rec.logdrv_geom[i].config_blocks);
    else if (st.unit_status == 10) percent = rebuild_percent(st.blocks_left, rec.logdrv_geom[i].id_blocks);
    obj_set_i32(o, L_PERCENT_REBUILD, percent);
    rec.logdrv_rebuild_percent[i] = percent;
    // Without a percentage the slot's word is left alone, so a later logical drive that is not
    // rebuilding does not wipe the mark set by an earlier one.
    if (percent != -1) rec.rebuilding_spare_word = rec.logdrv_spare_word[i];
    if (c.cur_multibus || model_low(c) == 2)
        obj_set_u32(o, L_HAS_ACCEL, (le32(c.posted_write, PW_MAP) & (1u << i)) ? 4 : 3);
    else
        obj_set_u32(o, L_HAS_ACCEL, 2);
    return status;
}

// The spares a fault-tolerant logical drive can take, by drive id; the last one listed is kept
// for the spare loop.
void set_avail_spares(const ctlr_context& c, reg_obj* o, slot_state& rec, int i, int fault_tol) {
    std::vector<uint8_t> spares;
    // With fault tolerance 1 the search is skipped, but the empty list is still set below, which
    // replaces a list from an earlier pass.
    if (fault_tol != 1)
        for_each_listed_spare(c, rec, i, false, [&](int d) {
            spares.push_back(static_cast<uint8_t>(drive_id(c, d)));
            // Spares come in ascending drive order, so the highest listed drive remains here. When
            // none is listed, the value of the earlier pass stays.
            rec.last_listed_spare[i] = d;
            return true;
        });
    obj_set_raw(o, L_AVAIL_SPARES, spares);
}

// The drive ids of the logical drive's drives (not its spares, with big maps); whether one of
// them is marked failed or, without big maps, past a threshold.
bool set_drive_ids(const ctlr_context& c, reg_obj* o, const slot_state& rec, std::span<const uint8_t> cfg) {
    std::vector<uint8_t> ids;
    bool degraded = false;
    if (!has_big_maps(c)) {
        // One word covers the whole controller: a map of 0x0005 names drives 0 and 2. The ids stop
        // at drive 13, while the threshold test below looks at all 32 bits and ends at the first
        // hit.
        const uint32_t m = le32(cfg, CFG_DRIVE_MAP);
        for (int d = 0; d < 14; ++d)
            if (m & (1u << d)) ids.push_back(static_cast<uint8_t>(drive_id(c, d)));
        degraded = (c.failed_map[0] & m) != 0;
        for (int d = 0; d < 32 && !degraded; ++d)
            if ((m & (1u << d)) && threshold_passed(c.thresh_status, d)) degraded = true;
    } else {
        const int P = per_bus(c);
        for (int b = 0; b < ARX_MAX_BUSES; ++b) {
            const uint16_t m = le16(cfg, CFG_DRIVE_MAP_PER_BUS + 2 * b);
            // The failed test uses the bus's map as it stands, before spares are left out of the
            // ids, so a failed spare in this map degrades the logical drive too.
            if (m & c.failed_map[b]) degraded = true;
            for (int t = 0; t < bus_positions(c); ++t)
                if ((m & (1u << t)) && !(rec.spare_map[b] & (1u << t)))
                    ids.push_back(static_cast<uint8_t>(drive_id(c, b * P + t)));
        }
    }
    obj_set_raw(o, L_DRIVE_IDS, ids);
    return degraded;
}

// Logical drive i, published as L, of the logical-drive status just read.
int poll_logdrv(ctlr_context& c, uint8_t phase, int i, int L) {
    // The two slots must not be mixed up: slot selects the saved state, s goes into object names
    // and the published controller number.
    const int slot = c.cur_slot, s = object_slot(c.cur_slot);
    if (phase == 1) {
        reset_logdrv_states();
        return 0;
    }
    if (phase == 2) {
        if (!create_logdrv_obj(c, L)) {
            log_printf(stderr, "\nLogical drive initialization failed, device: %s, slot: %d, inst: %d\n", c.cur_device, s,
                       L);
            return -1;
        }
        return 0;
    }
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_LOG, ".%d.%d", s, L);
    if (!o) {
        log_printf(stderr, "\nCan't find logical drive obj: %s for device: %s\n", name, c.cur_device);
        return -1;
    }
    slot_state& rec = arx_slot(slot);
    const std::span<const uint8_t> cfg = c.logdrv_config[i];
    // Traps are collected here and flushed only after the object is written, so they go out when
    // it holds this pass's values.
    trap_batch traps;
    obj_set_u32(o, L_CNTLR, static_cast<uint32_t>(s));
    obj_set_u32(o, L_INDEX, static_cast<uint32_t>(L));
    const int fault_tol = logdrv_fault_tol(le16(cfg, CFG_FAULT_TOL));
    obj_set_u32(o, L_FAULT_TOL, static_cast<uint32_t>(fault_tol));
    // Decodes the reply in the context, which is that of logical drive i only because
    // poll_logdrv_all has just read it.
    const int status = set_logdrv_status(c, o, rec, decode_logdrv_status(c.logdrv_status), i, L, traps);
    set_avail_spares(c, o, rec, i, fault_tol);
    obj_set_u32(o, L_SIZE, logdrv_size_mb(cfg));
    const bool degraded = set_drive_ids(c, o, rec, cfg);
    const int cond = logdrv_condition(status, degraded);
    obj_set_u32(o, L_CONDITION, static_cast<uint32_t>(cond));
    // Kept in the slot state as well as in the object, beside the other saved values of this
    // logical drive.
    rec.logdrv_condition[i] = static_cast<uint8_t>(cond);
    obj_set_u32(o, L_STRIPE, rec.logdrv_geom[i].stripe_kb);
    write_if_changed(o);
    traps.flush(o);
    return 0;
}

int poll_logdrv_perf(ctlr_context& c, uint8_t phase, int i, int L) {
    const int s = object_slot(c.cur_slot);
    if (phase == 1) return 0;
    if (phase == 2) {
        if (!create_logdrv_perf_obj(c, L)) {
            log_printf(stderr,
                       "\nLogical drive performance monitoring initialization failed, device: %s, slot: %d, inst: %d\n",
                       c.cur_device, s, L);
            return -1;
        }
        return 0;
    }
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_LOGPF, ".%d.%d.1", s, L);
    if (!o) {
        log_printf(stderr, "\nCan't find logical drive performance monitoring obj: %s for device: %s\n", name,
                   c.cur_device);
        return -1;
    }
    const std::span<const uint8_t> p = arx().perf_buffer;
    const uint32_t T = le32(p, PERF_SAMPLE_TIME);
    const size_t rec = perf_logdrv_record(i);
    // Scales a counter by the sample time in 32-bit integer arithmetic, dropping the fraction: a
    // count of 600 with T 50 gives 6000 / 50 = 120. A sample time of 0 gives 0 instead of dividing
    // by zero.
    auto rate = [&](size_t word) { return T ? le32(p, rec + word) * 10u / T : 0u; };
    obj_set_u32(o, 0, static_cast<uint32_t>(s));
    obj_set_u32(o, 1, static_cast<uint32_t>(L));
    obj_set_u32(o, 2, 1);
    obj_set_u32(o, 3, poll_time);
    obj_set_u32(o, 4, le32(p, rec + PERF_LD_QUEUE_DEPTH));
    // Both rates are rounded down before they are added, so the published total always equals the
    // sum of the two published parts.
    const uint32_t reads = rate(PERF_LD_READS), writes = rate(PERF_LD_WRITES);
    obj_set_u32(o, 5, reads);
    obj_set_u32(o, 6, writes);
    obj_set_u32(o, 7, reads + writes);
    obj_set_u32(o, 8, rate(PERF_LD_CACHE_HITS));
    obj_set_u32(o, 9, rate(PERF_LD_CACHE_MISSES));
    obj_set_u32(o, 10, rate(PERF_LD_READ_AHEAD));
    obj_set_u32(o, 11, rate(PERF_LD_SECTORS_READ));
    obj_set_u32(o, 12, rate(PERF_LD_SECTORS_WRITTEN));
    write_if_changed(o);
    return 0;
}

}  // namespace

int read_logdrv_status(ctlr_context& c, int i) {
    if (arx_cmd(c, BMIC_LOGDRV_STATUS, c.logdrv_status, static_cast<uint8_t>(i), 0) < 0) {
        log_printf(stderr, "\nCan't identify logical drive status, device: %s, slot: %d\n", c.cur_device, c.cur_slot);
        return -1;
    }
    return 0;
}

int poll_logdrv_all(ctlr_context& c, uint8_t phase) {
    if (configured_logdrvs(c) == 0 || !slot_ok(c.cur_slot)) return 0;
    return for_each_logdrv(c, [&](int i) {
        // A failed read ends the loop and the family's pass with -1, because the context would
        // hold no status for this drive. Failures of the object polls below are only logged, and
        // the next logical drive still gets its turn.
        if (read_logdrv_status(c, i) < 0) return -1;
        if (poll_logdrv(c, phase, i, i + 1) != 0)
            log_printf(stderr, "\nCan't get logical drive info., device: %s, slot: %d\n", c.cur_device, c.cur_slot);
        if (c.cur_perf && poll_logdrv_perf(c, phase, i, i + 1) != 0)
            log_printf(stderr, "\nCan't get logical drive performance monitoring info., device: %s, slot: %d\n",
                       c.cur_device, c.cur_slot);
        return 0;
    });
}
