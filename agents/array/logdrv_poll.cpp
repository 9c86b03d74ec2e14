#include "agents/array/logdrv_poll.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "agent/agent.h"
#include "agents/array/ctlr.h"
#include "agents/array/ctlr_decode.h"
#include "agents/array/drive_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/lasting.h"
#include "agents/array/poll_common.h"
#include "agents/array/arxstate.h"
#include "common/bytes.h"
#include "common/log.h"

namespace {

// Logical-drive object attributes.
enum : int {
    L_CNTLR = 0, L_INDEX, L_FAULT_TOL, L_STATUS, L_AUTO_REL, L_REBUILD_BLKS, L_HAS_ACCEL, L_AVAIL_SPARES, L_SIZE,
    L_DRIVE_IDS, L_CONDITION, L_PERCENT_REBUILD, L_STRIPE,
};
// Spare object attributes.
enum : int {
    S_CNTLR = 0, S_DRIVE, S_STATUS, S_REPLACED, S_REBUILD_BLKS, S_CONDITION, S_BUS, S_BAY, S_REPLACED_BUS,
    S_REPLACED_BAY, S_PERCENT_REBUILD,
};

int per_bus(const ctlr_context& c) { return c.drives_per_bus > 0 ? c.drives_per_bus : 7; }
// Positions on one bus that a 16-bit map word can name.
int bus_positions(const ctlr_context& c) { return per_bus(c) < 16 ? per_bus(c) : 16; }

int read_logdrv_status(ctlr_context& c, int i) {
    if (arx_cmd(c, BMIC_LOGDRV_STATUS, c.logdrv_status, static_cast<uint8_t>(i), 0) < 0) {
        log_printf(stderr, "\nCan't identify logical drive status, device: %s, slot: %d\n", c.cur_device, c.cur_slot);
        return -1;
    }
    return 0;
}

// The logical drives of the map, in order, no more than the configured count.
template <class F>
int for_each_logdrv(const ctlr_context& c, F&& f) {
    int handled = 0;
    for (int i = 0; i < ARX_MAX_LOGDRVS && handled < configured_logdrvs(c); ++i) {
        if (!(c.logdrv_map & (1u << i))) continue;
        ++handled;
        if (f(i) < 0) return -1;
    }
    return 0;
}

bool marked_failed(const ctlr_context& c, int d) { return map_bit(c, d, c.failed_map) != 0; }

int poll_logdrv(ctlr_context& c, uint8_t phase, int i, int L) {
    const int slot = c.cur_slot, s = object_slot(c.cur_slot);
    if (phase == 1) {
        for (slot_state& r : arx().slots) {
            for (int j = 0; j < ARX_MAX_LOGDRVS; ++j) {
                r.prev_logdrv_status[j] = 2;
                r.logdrv_condition[j] = 0;
                r.logdrv_rebuild_percent[j] = -1;
            }
            r.rebuilding_spare_word = -1;
        }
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
    reg_obj* o = find_named_obj(name, "%s/%s.%d.%d", "arx", "log", s, L);
    if (!o) {
        log_printf(stderr, "\nCan't find logical drive obj: %s for device: %s\n", name, c.cur_device);
        return -1;
    }
    slot_state& rec = arx_slot(slot);
    const std::span<const uint8_t> cfg = c.logdrv_config[i];
    const logdrv_status_rec st = decode_logdrv_status(c.logdrv_status);
    trap_batch traps;
    obj_set_u32(o, L_CNTLR, static_cast<uint32_t>(s));
    obj_set_u32(o, L_INDEX, static_cast<uint32_t>(L));
    const int fault_tol = logdrv_fault_tol(le16(cfg, CFG_FAULT_TOL));
    obj_set_u32(o, L_FAULT_TOL, static_cast<uint32_t>(fault_tol));
    const char* text;
    const int status = logdrv_status_of(st.unit_status, &text);
    obj_set_u32(o, L_STATUS, static_cast<uint32_t>(status));
    if (status != rec.prev_logdrv_status[i])
        traps.add({L_STATUS}, 3008, "Logical Drive Status Change, device: %s, slot number: %d, drive: %d.\nStatus is now %s\n",
                  c.cur_device, slot, L, text);
    rec.prev_logdrv_status[i] = static_cast<uint8_t>(status);
    const bool old_release = std::strncmp(arx().os_release, "3.2v4.0", 7) == 0 || std::strncmp(arx().os_release, "3.2v4.1", 7) == 0;
    obj_set_i32(o, L_AUTO_REL, old_release ? -1 : 0);
    const bool moving = st.unit_status == 5 || st.unit_status == 10;
    obj_set_i32(o, L_REBUILD_BLKS, moving ? static_cast<int32_t>(st.blocks_left) : -1);
    int32_t percent = -1;
    if (st.unit_status == 5) percent = rebuild_percent(st.blocks_left, rec.logdrv_geom[i].config_blocks);
    else if (st.unit_status == 10) percent = rebuild_percent(st.blocks_left, rec.logdrv_geom[i].id_blocks);
    obj_set_i32(o, L_PERCENT_REBUILD, percent);
    rec.logdrv_rebuild_percent[i] = percent;
    if (percent != -1) rec.rebuilding_spare_word = rec.logdrv_spare_word[i];
    if (c.cur_multibus || model_low(c) == 2)
        obj_set_u32(o, L_HAS_ACCEL, (le32(c.posted_write, PW_MAP) & (1u << i)) ? 4 : 3);
    else
        obj_set_u32(o, L_HAS_ACCEL, 2);

    std::vector<uint8_t> spares;
    const int P = per_bus(c);
    if (fault_tol != 1) {
        if (!has_big_maps(c)) {
            const uint16_t m = rec.spare_map[0];
            for (int d = 0; m && d < 14; ++d)
                if (m & (1u << d)) {
                    spares.push_back(static_cast<uint8_t>(drive_id(c, d)));
                    rec.last_listed_spare[i] = d;
                }
        } else {
            for (int b = 0; b < ARX_MAX_BUSES; ++b) {
                const uint16_t m = rec.spare_map[b];
                if (!m) continue;
                for (int t = 0; t < bus_positions(c); ++t) {
                    const uint16_t w = rec.bus_spare_word[b][i];
                    if (w != 0 && w == (m & (1u << t))) {
                        spares.push_back(static_cast<uint8_t>(drive_id(c, b * P + t)));
                        rec.last_listed_spare[i] = b * P + t;
                    }
                }
            }
        }
    }
    obj_set_raw(o, L_AVAIL_SPARES, spares);
    obj_set_u32(o, L_SIZE, logdrv_size_mb(cfg));

    std::vector<uint8_t> ids;
    bool degraded = false;
    if (!has_big_maps(c)) {
        const uint32_t m = le32(cfg, CFG_DRIVE_MAP);
        for (int d = 0; d < 14; ++d)
            if (m & (1u << d)) ids.push_back(static_cast<uint8_t>(drive_id(c, d)));
        degraded = (c.failed_map[0] & m) != 0;
        for (int d = 0; d < 32 && !degraded; ++d)
            if ((m & (1u << d)) && threshold_passed(c.thresh_status, d)) degraded = true;
    } else {
        for (int b = 0; b < ARX_MAX_BUSES; ++b) {
            const uint16_t m = le16(cfg, CFG_DRIVE_MAP_PER_BUS + 2 * b);
            if (m & c.failed_map[b]) degraded = true;
            for (int t = 0; t < bus_positions(c); ++t)
                if ((m & (1u << t)) && !(rec.spare_map[b] & (1u << t))) ids.push_back(static_cast<uint8_t>(drive_id(c, b * P + t)));
        }
    }
    obj_set_raw(o, L_DRIVE_IDS, ids);
    const int cond = logdrv_condition(status, degraded);
    obj_set_u32(o, L_CONDITION, static_cast<uint32_t>(cond));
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
    reg_obj* o = find_named_obj(name, "%s/%s.%d.%d.1", "arx", "logpf", s, L);
    if (!o) {
        log_printf(stderr, "\nCan't find logical drive performance monitoring obj: %s for device: %s\n", name,
                   c.cur_device);
        return -1;
    }
    const std::span<const uint8_t> p = arx().perf_buffer;
    const uint32_t T = le32(p, PERF_SAMPLE_TIME);
    const size_t rec = perf_logdrv_record(i);
    auto rate = [&](size_t word) { return T ? le32(p, rec + word) * 10u / T : 0u; };
    obj_set_u32(o, 0, static_cast<uint32_t>(s));
    obj_set_u32(o, 1, static_cast<uint32_t>(L));
    obj_set_u32(o, 2, 1);
    obj_set_u32(o, 3, poll_time);
    obj_set_u32(o, 4, le32(p, rec + PERF_LD_QUEUE_DEPTH));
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

int poll_spare(ctlr_context& c, uint8_t phase, int d, int N, int i) {
    const int slot = c.cur_slot, s = object_slot(c.cur_slot);
    if (phase == 1) {
        for (slot_state& r : arx().slots) {
            std::memset(r.prev_spare_status, 4, sizeof r.prev_spare_status);
            r.spare_condition = 0;
        }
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
    reg_obj* o = find_named_obj(name, "%s/%s.%d.%d", "arx", "spare", s, N);
    if (!o) {
        log_printf(stderr, "\nCan't find spare drive obj: %s for device: %s\n", name, c.cur_device);
        return -1;
    }
    if (!drive_ok(d)) return -1;
    slot_state& rec = arx_slot(slot);
    const logdrv_status_rec st = decode_logdrv_status(c.logdrv_status);
    const int P = per_bus(c);
    obj_set_u32(o, S_CNTLR, static_cast<uint32_t>(s));
    obj_set_u32(o, S_DRIVE, static_cast<uint32_t>(N));
    GetSpareStatus(slot, i, d);
    const int usage = spare_usage(d);
    const bool failed = marked_failed(c, d);
    const char* text;
    const int status = spare_status(failed, usage, &text);
    obj_set_u32(o, S_STATUS, static_cast<uint32_t>(status));
    if (status == 4 || status == 6) obj_set_i32(o, S_REBUILD_BLKS, -1);
    else if (status == 5) obj_set_u32(o, S_REBUILD_BLKS, st.blocks_left);
    trap_batch traps;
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
    int cond;
    if (failed || status == 3) {
        cond = 4;
    } else {
        const drive_bufs* b = drive_buffers(slot, d);
        const uint8_t dc = b && b->record ? b->record->condition : 0;
        cond = dc == 3 ? 3 : dc == 1 ? 1 : 2;
    }
    obj_set_u32(o, S_CONDITION, static_cast<uint32_t>(cond));
    rec.spare_condition = static_cast<uint8_t>(cond);
    obj_set_i32(o, S_PERCENT_REBUILD, (status == 4 || status == 3) ? -1 : spare_rebuild_percent(c, slot, d));
    write_if_changed(o);
    traps.flush(o);
    return 0;
}

}  // namespace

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

int poll_logdrv_all(ctlr_context& c, uint8_t phase) {
    if (configured_logdrvs(c) == 0 || !slot_ok(c.cur_slot)) return 0;
    return for_each_logdrv(c, [&](int i) {
        if (read_logdrv_status(c, i) < 0) return -1;
        if (poll_logdrv(c, phase, i, i + 1) != 0)
            log_printf(stderr, "\nCan't get logical drive info., device: %s, slot: %d\n", c.cur_device, c.cur_slot);
        if (c.cur_perf && poll_logdrv_perf(c, phase, i, i + 1) != 0)
            log_printf(stderr, "\nCan't get logical drive performance monitoring info., device: %s, slot: %d\n",
                       c.cur_device, c.cur_slot);
        return 0;
    });
}

int poll_spare_all(ctlr_context& c, uint8_t phase) {
    if (configured_logdrvs(c) == 0 || !slot_ok(c.cur_slot)) return 0;
    const int slot = c.cur_slot;
    slot_state& rec = arx_slot(slot);
    return for_each_logdrv(c, [&](int i) {
        if (read_logdrv_status(c, i) < 0) return -1;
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
        if (!has_big_maps(c)) {
            const uint16_t m = rec.spare_map[0];
            for (int d = 0; m && d < 14; ++d) {
                if (!(m & (1u << d))) continue;
                if (!visit(d)) {
                    log_printf(stderr, "\nCan't get spare drive status, device: %s, slot: %d\n", c.cur_device, slot);
                    return -1;
                }
            }
            return 0;
        }
        const int P = per_bus(c);
        for (int b = 0; b < ARX_MAX_BUSES; ++b) {
            const uint16_t m = rec.spare_map[b];
            if (!m) continue;
            for (int t = 0; t < bus_positions(c); ++t) {
                const uint16_t w = rec.bus_spare_word[b][i];
                const bool take = phase <= 2 ? (m & (1u << t)) != 0 : (w != 0 && w == (m & (1u << t)));
                if (take && !visit(b * P + t))
                    log_printf(stderr, "\nCan't get spare drive status, device: %s, slot: %d\n", c.cur_device, slot);
            }
        }
        return 0;
    });
}
