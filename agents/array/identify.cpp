/*
 * Turns one opened controller into a filled context: it sends identify and sense commands through
 * the driver and keeps the results in the context and in the per-slot state behind arx().
 * identify_ctlr sets the order: the identify block first, since the board id comes out of it, then
 * the slot, which indexes the shared tables, then the pairing, which may still change that slot,
 * and last the drives, logical drives and status blocks. The pair lookups answer from the table
 * note_pair fills, so they depend on which controllers have been through identification since the
 * last identify_pass_reset.
 */
#include "agents/array/identify.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "agent/devices/healthpci.h"
#include "agents/array/blink.h"
#include "agents/array/ctlr.h"
#include "agents/array/drive_decode.h"
#include "agents/array/vivedaru.h"
#include "common/bytes.h"

namespace {

// A buffer or record allocated zero-filled unless it is there already; false when out of memory.
bool alloc_buf(std::unique_ptr<uint8_t[]>& p, size_t n) {
    // A buffer that exists is kept with its contents, so data from an earlier pass survives. Its
    // size is not compared with n, so a given pointer must be used with the same size on each
    // call.
    if (!p) p.reset(new (std::nothrow) uint8_t[n]());
    return p != nullptr;
}
template <class T>
bool alloc_rec(std::unique_ptr<T>& p) {
    if (!p) p.reset(new (std::nothrow) T());
    return p != nullptr;
}

// The slot from the driver's PCI information: the routing table, else the health table.
int slot_from_pci(const nciss_pci_info& info) {
    // dev_fn packs the device number above a three-bit function number: 0x1A gives device 3,
    // function 2.
    return controller_slot(arx().health_table, info.bus, info.dev_fn >> 3, info.dev_fn & 7);
}

// fmt_ok must take three integers (major, minor, patch) and fmt_fail one, the return code.
void tell_version(const char* fmt_ok, const char* fmt_fail, int r, uint32_t v) {
    if (r == 0)
        fprintf(stderr, fmt_ok, nciss_version_major(v), nciss_version_minor(v), nciss_version_patch(v));
    else
        fprintf(stderr, fmt_fail, r);
}

// Step 3/4 of identification: board id and slot from the driver.
void learn_slot(ctlr_context& c) {
    arx_state& a = arx();
    nciss_pci_info info{};
    if (c.cur_driver == DRIVER_NCISS) {
        int r = nciss_get_pci_info(c.cur_fd, &info);
        if (r == 0) {
            // The driver's board word replaces the id that take_identify read from the controller;
            // when the ioctl fails, that earlier id stands.
            c.cur_board = board_id_from_word(info.board_id);
            c.cur_slot = slot_from_pci(info);
            set_ctlr_slot(c.cur_fd, c.cur_slot);
        } else {
            printf("Status = %d\n", r);
            // Without PCI information the controller gets the next number from a counter: 1 for
            // the first such controller since identify_pass_reset, 2 for the second. Both drivers
            // draw on the same counter, so two controllers never share a substitute number within
            // a pass.
            c.cur_slot = ++a.substitute_slots;
            set_ctlr_slot(c.cur_fd, c.cur_slot);
        }
        if (!a.nciss_version_told) {
            // The flag is set before the ioctl, so a failing version query is not repeated for the
            // next controller either.
            a.nciss_version_told = true;
            uint32_t v = 0;
            int rv = nciss_get_driver_version(c.cur_fd, &v);
            tell_version("Norvex CISS Driver version %d.%d.%d\n", "NCISS_GETDRIVVER ioctl return code = %d\n", rv, v);
        }
        return;
    }
    int r = vivedaru_get_pci_info(c.cur_fd, &info);
    if (r == 0) {
        c.cur_board = board_id_from_word(info.board_id);
        c.cur_slot = slot_from_pci(info);
        set_ctlr_slot(c.cur_fd, c.cur_slot);
        // For this driver the version is asked for only after the PCI query has worked; a failure
        // leaves the flag clear, and a later controller can still report it.
        if (!a.arx_version_told) {
            a.arx_version_told = true;
            uint32_t v = 0;
            int rv = vivedaru_get_driver_version(c.cur_fd, &v);
            tell_version("Norvex VANTA2 Driver  version %d.%d.%d\n", "ARXDRIVERVERSION ioctl return code = %d\n", rv,
                         v);
        }
    } else {
        if (!a.arx_pciinfo_told) {
            a.arx_pciinfo_told = true;
            printf("ARXGETPCIINFO ioctl return code = %d\n", r);
        }
        c.cur_slot = ++a.substitute_slots;
        set_ctlr_slot(c.cur_fd, c.cur_slot);
    }
}

// Leaves cur_red_failure at -1 and the pair table untouched when the low two bits of RED_MODES are
// clear. Otherwise it passes the controller's status and the pair's two slots to note_pair.
void learn_redundancy(ctlr_context& c) {
    c.cur_red_failure = -1;
    if ((le8(c.id_ctlr, id_ctlr_off::RED_MODES) & 3) == 0) {
        c.cur_red_mode = 0;
        return;
    }
    c.cur_red_mode = le8(c.id_ctlr, id_ctlr_off::RED_MODE);
    c.cur_red_failure = le8(c.id_ctlr, id_ctlr_off::RED_FAILURE);
    std::array<uint8_t, RED_CNTL_PARM_SIZE> red{};
    if (arx_cmd(c, BMIC_RED_CNTL_PARM, red) != 0) {
        // Without the controller's A and B there is nothing to pair it by.
        fprintf(stderr, "SENSE_RED_CNTL_PARM failed \n");
        return;
    }
    int before = c.cur_slot;
    note_pair(c, le8(c.id_ctlr, id_ctlr_off::RED_STATUS), le8(red, red_parm_off::SLOT_A),
              le8(red, red_parm_off::SLOT_B));
    // note_pair may have moved the controller to another slot; the number learn_slot set for this
    // descriptor is then out of date and has to be set again.
    if (c.cur_slot != before) set_ctlr_slot(c.cur_fd, c.cur_slot);
}

// One drive command into the drive's buffer; a failed command leaves the buffer as it was.
bool read_drive_data(const ctlr_context& c, uint8_t command, uint8_t* buf, size_t size, uint32_t block) {
    if (!buf) return false;
    // The scratch area holds the larger of the two sizes named here, so size must not exceed it.
    // It starts as a copy of buf, so bytes the command does not write keep their old values after
    // the copy back.
    uint8_t tmp[PHYS_STAT_SIZE > MON_CONTROLS_SIZE ? PHYS_STAT_SIZE : MON_CONTROLS_SIZE];
    std::memcpy(tmp, buf, size);
    // Only a negative result counts as failure here; the callers of arx_cmd on a context elsewhere
    // in this code test for nonzero.
    if (arx_cmd(link_of(c), command, tmp, size, 0, block) < 0) return false;
    std::memcpy(buf, tmp, size);
    return true;
}

}  // namespace

// Sets drives_per_bus and drive_count, which bound the later drive loops, so it has to run before
// read_phys_drive_info and add_logdrv_maps.
void prepare_drive_tables(ctlr_context& c) {
    if (!slot_ok(c.cur_slot)) return;
    int buses = bus_count(c);
    if (has_big_maps(c)) {
        c.drives_per_bus = le8(c.id_ctlr, id_ctlr_off::DRIVES_PER_BUS);
        // The per-bus maps are 16-bit words, one bit per drive, so a bus cannot have more than 16.
        // With two buses reporting 20 each, the count becomes 2 * 16 = 32. A report of 0 gives a
        // drive_count of 0, which also keeps add_logdrv_maps from dividing by it.
        if (c.drives_per_bus > 16) {
            fprintf(stderr, "Controller reports %d drives per bus, device: %s, slot: %d; using 16\n", c.drives_per_bus,
                    c.cur_device, c.cur_slot);
            c.drives_per_bus = 16;
        }
        c.drive_count = buses * c.drives_per_bus;
        if (c.drive_count > ARX_MAX_DRIVES) {
            fprintf(stderr, "Controller reports %d drives, device: %s, slot: %d; watching the first %d\n",
                    c.drive_count, c.cur_device, c.cur_slot, ARX_MAX_DRIVES);
            c.drive_count = ARX_MAX_DRIVES;
        }
    } else {
        // Without the big maps a single 16-bit word covers the whole controller, as two groups of
        // seven drives.
        c.drives_per_bus = 7;
        c.drive_count = 14;
    }
    // Buffers are made for present drives only. When memory runs out the walk goes on, and
    // read_drive_data later refuses the missing buffers one by one.
    for (int d = 0; d < c.drive_count; ++d)
        if (drive_present(c, d) && !alloc_drive_buffers(c.cur_slot, d))
            fprintf(stderr, "Out of memory for drive %d, device: %s, slot: %d\n", d, c.cur_device, c.cur_slot);
}

// Refreshes the buffers of each present drive. The commands are independent: one that fails is
// reported, its buffer keeps the previous reading, and the next is still tried.
void read_phys_drive_info(const ctlr_context& c) {
    const int slot = c.cur_slot;
    if (!slot_ok(slot)) return;
    for (int d = 0; d < c.drive_count && d < ARX_MAX_DRIVES; ++d) {
        if (!drive_present(c, d)) continue;
        // Marked before the first command, so a drive that answers none of them still counts as
        // seen.
        mark_drive_seen(slot, d);
        drive_bufs* b = drive_buffers(slot, d);
        if (!b) continue;
        const uint8_t a = static_cast<uint8_t>(drive_address(c, d));
        if (c.cur_perf) {
            if (!read_drive_data(c, BMIC_ID_PDRIVE, b->id_pdrive.get(), ID_PDRIVE_SIZE, drive_block(a)))
                fprintf(stderr, "ID_PDRIVE passthru failed: slot %d, drive %d\n", slot, d);
            // Called once for each present drive that has a buffer entry, whether or not the
            // identify command worked.
            blink_countdown_step(c);
        }
        // The two monitor blocks come from the same command and differ only in the block address;
        // they go to mon[0] and mon[1].
        if (!read_drive_data(c, BMIC_RET_PHYS_STAT, b->mon[0].get(), PHYS_STAT_SIZE, monitor_block1(a))) {
            fprintf(stdout, " slot %d drive %d RET_PHYS_STAT passthru failed\n", slot, d);
            fflush(stdout);
        }
        if (!read_drive_data(c, BMIC_RET_PHYS_STAT, b->mon[1].get(), PHYS_STAT_SIZE, monitor_block2(a)))
            fprintf(stderr, " slot %d drive %d RET_PHYS_STAT passthru failed\n", slot, d);
        if (!read_drive_data(c, BMIC_MON_THRESHOLDS, b->thresholds.get(), MON_THRESHOLDS_SIZE, drive_block(a)))
            fprintf(stderr, "\nslot %d drive %d  return M & P thresholds failed!\n", slot, d);
        if (!read_drive_data(c, BMIC_MON_CONTROLS, b->controls.get(), MON_CONTROLS_SIZE, drive_block(a)))
            fprintf(stderr, "\nslot %d drive %d  return M & P controls failed!\n", slot, d);
    }
}

namespace {

// On a board with cur_perf the state is 3 when the drive's identify data has the PD_MONITORED bit
// and 2 when it does not; other boards use 1. Runs after read_phys_drive_info so that the bit is
// current.
void set_monitoring_state(const ctlr_context& c) {
    auto put_state = [](drive_bufs* db, uint32_t v) {
        if (db && db->record) db->record->mon_state = v;
    };
    if (c.cur_perf) {
        for (int d = 0; d < c.drive_count; ++d) {
            if (!drive_present(c, d)) continue;
            drive_bufs* db = drive_buffers(c.cur_slot, d);
            // A block that was allocated but never read is still zero-filled, which gives state 2.
            if (!db || !db->id_pdrive) continue;
            const std::span<const uint8_t> id(db->id_pdrive.get(), ID_PDRIVE_SIZE);
            put_state(db, (le8(id, PD_MONITORING) & PD_MONITORED) ? 3 : 2);
        }
        return;
    }
    for (int s = 0; s < ARX_MAX_SLOTS; ++s)
        for (int d = 0; d < 14; ++d) put_state(drive_buffers(s, d), 1);
}

}  // namespace

// Merges logical drive j into the controller's maps. c.logdrv_status is one buffer reused for each
// logical drive, so it must hold j's status at the time of the call, and logdrv_config[j] must
// have been read.
void add_logdrv_maps(ctlr_context& c, int j) {
    if (!slot_ok(c.cur_slot) || j < 0 || j >= ARX_MAX_LOGDRVS) return;
    std::span<const uint8_t> cfg = c.logdrv_config[j];
    std::span<const uint8_t> st = c.logdrv_status;
    slot_state& s = arx_slot(c.cur_slot);
    for (int d = 0; d < c.drive_count; ++d) {
        if (!drive_present(c, d)) continue;
        if (!has_big_maps(c)) {
            // These words do not depend on d: the OR gives the same result for each present drive,
            // and one present drive is enough to merge them.
            c.configured_map[0] |= le16(cfg, CFG_DRIVE_MAP);
            if (c.cur_multibus || model_low(c) == 0x10) c.configured_map[0] |= le16(cfg, CFG_SPARE_MAP);
            c.failed_map[0] |= le16(st, LDS_FAILED);
            s.spare_map[0] |= le16(cfg, CFG_SPARE_MAP);
            s.logdrv_spare_word[j] = le16(cfg, CFG_SPARE_MAP);
            continue;
        }
        // With 14 drives per bus, drive 17 is on bus 1 at bit 3, and its bus's map word starts 2
        // bytes into each per-bus table.
        int b = d / c.drives_per_bus;
        // b never falls as d grows, so no later drive could be in range either.
        if (b >= ARX_MAX_BUSES) break;
        const size_t word = 2 * static_cast<size_t>(b);
        c.configured_map[b] |= le16(cfg, CFG_DRIVE_MAP_PER_BUS + word) | le16(cfg, CFG_SPARE_MAP_PER_BUS + word);
        c.failed_map[b] |= le16(st, LDS_FAILED_PER_BUS + word);
        uint16_t w = le16(cfg, CFG_SPARE_MAP_PER_BUS + word);
        // The spare word is recorded only when the bit of a present drive is set in it.
        // logdrv_spare_word[j] ends with the last such bus, while bus_spare_word keeps one word
        // per bus.
        if (w >> (d % c.drives_per_bus) & 1) {
            s.spare_map[b] |= w;
            s.logdrv_spare_word[j] = w;
            s.bus_spare_word[b][j] = w;
        }
    }
}

void store_logdrv_geometry(const ctlr_context& c, int j, std::span<const uint8_t> idl) {
    if (!slot_ok(c.cur_slot) || j < 0 || j >= ARX_MAX_LOGDRVS) return;
    logdrv_geometry& g = arx_slot(c.cur_slot).logdrv_geom[j];
    uint32_t block_size = le16(idl, IDL_BLOCK_SIZE);
    // The stripe in kilobytes: 512-byte blocks times 128 blocks is 65536, or 64 KB. The division
    // drops any remainder, so a single 512-byte block gives 0.
    g.stripe_kb = static_cast<uint32_t>(uint64_t{block_size} * le16(c.logdrv_config[j], CFG_STRIPE_BLOCKS) / 1024);
    g.id_blocks = le32(idl, IDL_BLOCKS);
    g.config_blocks = le32(c.logdrv_config[j], CFG_BLOCK_TOTAL);
}

namespace {

// Returns -1 as soon as a status or configuration command fails, which ends the identification. A
// failed identify of one logical drive only leaves that drive's geometry as it was.
int read_logical_drives(ctlr_context& c) {
    int configured = configured_logdrvs(c);
    int counted = 0;
    for (int j = 0; j < ARX_MAX_LOGDRVS; ++j) {
        if (arx_cmd(c, BMIC_LOGDRV_STATUS, c.logdrv_status, static_cast<uint8_t>(j)) != 0) {
            fprintf(stderr, "\nCan't identify logical drive status, device: %s, slot: %d\n", c.cur_device, c.cur_slot);
            return -1;
        }
        // A unit with status 2 is not counted but still has its configuration read. With two
        // configured drives and statuses 0, 2, 0, 0, units 0 and 2 give the map 0x5, and unit 3
        // ends the loop.
        if (le8(c.logdrv_status, LDS_UNIT_STATUS) != 2) {
            // The count is checked first, so the map holds only the configured drives.
            if (counted >= configured) break;
            c.logdrv_map |= 1u << j;
            ++counted;
        }
        if (arx_cmd(c, BMIC_SENSE_CONFIG, c.logdrv_config[j], static_cast<uint8_t>(j)) != 0) {
            fprintf(stderr, "\nSense configuration cmd failed, device: %s, slot: %d\n", c.cur_device, c.cur_slot);
            return -1;
        }
        add_logdrv_maps(c, j);
        std::array<uint8_t, ID_LOGDRV_SIZE> idl{};
        int r = arx_cmd(c, BMIC_ID_LOGDRV, idl, static_cast<uint8_t>(j));
        // No such logical drive is an expected answer, so it is passed over without a message.
        if (r == ARX_NO_LOGDRV) continue;
        if (r != 0) {
            fprintf(stderr, "\n Identify Logical Drive firmware cmd failed, device:");
            fprintf(stderr, "%s, slot num: %d", c.cur_device, c.cur_slot);
            fprintf(stderr, " log drive %d \n", j);
            continue;
        }
        store_logdrv_geometry(c, j, idl);
    }
    return 0;
}

void read_status_blocks(ctlr_context& c) {
    int slot = c.cur_slot;
    slot_state& s = arx_slot(slot);
    if (c.cur_multibus || model_low(c) == 2) {
        if (arx_cmd(c, BMIC_POSTED_WRITE, c.posted_write) != 0) {
            fprintf(stderr,
                    "\nCan't return posted write status for device: %s, slot: %d\nThe Accel attributes for this "
                    "device will not be monitored.\n",
                    c.cur_device, slot);
            // identify_ctlr clears this flag before the drive reads on each full pass, so a
            // failure holds only until the controller is identified again.
            s.accel_off = 1;
        }
    }
    if (c.cur_multibus) {
        int buses = bus_count(c);
        // The bus number travels in the command's block argument; the drive argument stays 0.
        for (int b = 0; b < buses; ++b)
            if (arx_cmd(c, BMIC_BUS_PARAMS, c.bus_params[b], 0, static_cast<uint32_t>(b)) != 0)
                fprintf(stderr, "\nCan't sense bus parameter for device: %s, slot: %d, bus number: %d\n", c.cur_device,
                        slot, b);
    }
    // Cleared first, so a controller that is not asked, or whose command fails, shows zeros and
    // not an earlier reading.
    c.thresh_status.fill(0);
    s.thresh_read_failed = 0;
    // Only the primary of a pair is asked, which requires that note_pair has already run for this
    // pass.
    if (!s.thresh_unreadable && is_primary_ctlr(slot)) {
        if (arx_cmd(c, BMIC_THRESH_STATUS, c.thresh_status) != 0) {
            fprintf(stderr,
                    "\nCan't return threshold violation status, device: %s, slot: %d\nRun NORVEX Diagnostic Utility "
                    "to stamp the drives.\n",
                    c.cur_device, slot);
            s.thresh_read_failed = 1;
        }
    }
}

}  // namespace

// ---- pairs -------------------------------------------------------------------------------

void note_pair(ctlr_context& c, uint8_t red_status, uint8_t a, uint8_t b) {
    // Records the controller in the pair that the controllers report as slots a and b. Bit 0x04 of
    // red_status puts it in first_slot, a clear bit in partner_slot. With slots 3 and 5, the
    // controller in 3 with the bit set gives first_slot 3 and partner_slot 5; the one in 5 with
    // the bit clear then confirms partner_slot 5.
    arx_state& st = arx();
    int k = -1;
    for (int i = 0; i < st.pair_count; ++i)
        if (st.pairs[i].slot_a == a) {
            k = i;
            break;
        }
    if (k < 0) {
        // When the table is full the controller keeps its slot and, being in no pair, is treated
        // as a primary.
        if (st.pair_count >= ARX_MAX_PAIRS) {
            fprintf(stderr, "More than %d redundant controller pairs, device: %s, slot: %d: not paired\n",
                    ARX_MAX_PAIRS, c.cur_device, c.cur_slot);
            return;
        }
        // The entry just past the counted ones is filled in place. Zero stands for a half not yet
        // seen, so the first controller sets its own half and pair_count rises only when both are
        // there.
        k = st.pair_count;
        redundant_pair& p = st.pairs[k];
        if (c.cur_slot == a)
            p.slot_a = a;
        else if (c.cur_slot == b)
            p.slot_b = b;
        if (p.slot_a && p.slot_b) ++st.pair_count;
    }
    redundant_pair& p = st.pairs[k];
    bool mine = c.cur_slot == a || c.cur_slot == b;
    if (red_status & 0x04) {
        if (mine) {
            p.first_slot = static_cast<uint8_t>(c.cur_slot);
            p.partner_slot = c.cur_slot == a ? b : a;
        } else if (p.partner_slot == a) {
            p.first_slot = b;
            c.cur_slot = b;
        } else if (p.partner_slot == b) {
            p.first_slot = a;
            c.cur_slot = a;
        }
    } else {
        if (mine) {
            p.partner_slot = static_cast<uint8_t>(c.cur_slot);
        } else if (p.first_slot == a) {
            p.partner_slot = b;
            c.cur_slot = b;
        } else if (p.first_slot == b) {
            p.partner_slot = a;
            c.cur_slot = a;
        }
    }
}

// Looks at counted pairs only, so a slot in an entry still waiting for its second half is not
// reported as a partner.
int is_partner_ctlr(int slot) {
    const arx_state& a = arx();
    for (int i = 0; i < a.pair_count; ++i)
        if (a.pairs[i].partner_slot == slot) return 1;
    return 0;
}

int is_primary_ctlr(int slot) { return !is_partner_ctlr(slot); }

// Works from either role. 0 means no partner: the slot is in no counted pair, or the other role is
// not filled in yet.
int partner_slot(int slot) {
    const arx_state& a = arx();
    for (int i = 0; i < a.pair_count; ++i) {
        if (a.pairs[i].first_slot == slot) return a.pairs[i].partner_slot;
        if (a.pairs[i].partner_slot == slot) return a.pairs[i].first_slot;
    }
    return 0;
}

int pair_index(int slot) {
    const arx_state& a = arx();
    for (int i = 0; i < a.pair_count; ++i)
        if (a.pairs[i].first_slot == slot || a.pairs[i].partner_slot == slot) return i;
    return -1;
}

// The lower slot of a complete pair, whichever controller has which role: first_slot 5 and
// partner_slot 3 give 3 for both, and the name stays the same when the roles change. A slot
// without a complete pair stands for itself.
int object_slot(int slot) {
    const arx_state& a = arx();
    for (int i = 0; i < a.pair_count; ++i) {
        const redundant_pair& p = a.pairs[i];
        if ((p.first_slot == slot || p.partner_slot == slot) && p.first_slot && p.partner_slot)
            return p.first_slot < p.partner_slot ? p.first_slot : p.partner_slot;
    }
    return slot;
}

// ---- drive buffers -----------------------------------------------------------------------

drive_bufs* drive_buffers(int slot, int drive) {
    // The entry belongs to the shared state and must not be freed by the caller. Its buffers and
    // record may still be null, as they are allocated separately.
    if (!slot_ok(slot) || !drive_ok(drive)) return nullptr;
    return &arx_slot(slot).drives[drive];
}

bool alloc_drive_buffers(int slot, int drive) {
    drive_bufs* db = drive_buffers(slot, drive);
    if (!db) return false;
    bool ok = alloc_buf(db->id_pdrive, ID_PDRIVE_SIZE);
    // The call stands before "&& ok" so that each allocation is tried even after an earlier one
    // has failed.
    ok = alloc_buf(db->mon[0], PHYS_STAT_SIZE) && ok;
    ok = alloc_buf(db->mon[1], PHYS_STAT_SIZE) && ok;
    ok = alloc_buf(db->thresholds, MON_THRESHOLDS_SIZE) && ok;
    ok = alloc_buf(db->controls, MON_CONTROLS_SIZE) && ok;
    ok = alloc_rec(db->state) && ok;
    ok = alloc_rec(db->record) && ok;
    return ok;
}

// Only the state and the record, without the command buffers that alloc_drive_buffers adds.
bool alloc_drive_state(int slot, int drive) {
    drive_bufs* db = drive_buffers(slot, drive);
    if (!db) return false;
    bool ok = alloc_rec(db->state);
    return alloc_rec(db->record) && ok;
}

char* box_text(int slot) { return slot_ok(slot) ? arx_slot(slot).box_text : nullptr; }

void mark_drive_seen(int slot, int drive) {
    if (slot_ok(slot) && drive_ok(drive)) arx_slot(slot).drive_seen[drive] = 1;
}

int drive_was_seen(int slot, int drive) { return slot_ok(slot) && drive_ok(drive) ? arx_slot(slot).drive_seen[drive] : 0; }

// ---- identification ----------------------------------------------------------------------

void identify_pass_reset() {
    // Only the count goes back; the entries keep their slots. When the controllers come round in
    // the same order, note_pair finds both halves already set and counts the pair at its first
    // controller.
    arx().pair_count = 0;
    arx().substitute_slots = 0;
}

// Empties the pair entries themselves and the seen marks of all slots. The drive buffers stay
// allocated, and pair_count is left to identify_pass_reset.
void identify_first_reset() {
    arx_state& a = arx();
    for (redundant_pair& p : a.pairs) p = {};
    for (slot_state& s : a.slots)
        for (uint8_t& seen : s.drive_seen) seen = 0;
}

// Needs a freshly read id_ctlr block. Nondisk devices count whether they show in the
// controller-wide map or in the map of any one bus.
void take_identify(ctlr_context& c) {
    c.cur_board = board_id_from_word(le32(c.id_ctlr, id_ctlr_off::BOARD_ID));
    if (nondisk_map(c) != 0) c.cur_nondisk = 1;
    for (int b = 0; b < ARX_MAX_BUSES; ++b)
        if (bus_nondisk_map(c, b) != 0) c.cur_nondisk = 1;
}

// Returns 0 when done, -1 when a required command failed, and IDENTIFY_SKIP when the slot lies
// outside the watched range.
int identify_ctlr(ctlr_context& c) {
    // The logical drive walk only ORs bits into these maps, so without the reset, drives that are
    // gone would stay configured or failed.
    memset(c.configured_map, 0, sizeof c.configured_map);
    memset(c.failed_map, 0, sizeof c.failed_map);
    c.logdrv_map = 0;

    if (arx_cmd(c, BMIC_ID_CTLR, c.id_ctlr) != 0) {
        fprintf(stderr, "\nCan't identify controller, device: %s, slot: %d\n", c.cur_device, c.cur_slot);
        return -1;
    }
    take_identify(c);

    learn_slot(c);
    // Must come before anything that indexes the per-slot state with cur_slot.
    if (!slot_ok(c.cur_slot)) {
        fprintf(stderr, "Controller slot %d is beyond the slots watched (0 to %d), device: %s: not monitored\n",
                c.cur_slot, ARX_MAX_SLOTS - 1, c.cur_device);
        return IDENTIFY_SKIP;
    }
    learn_redundancy(c);
    // Checked again because pairing may have replaced the slot with one the controller reported.
    if (!slot_ok(c.cur_slot)) return IDENTIFY_SKIP;

    // The first pass stops once slots and pairs are known, so both controllers of a pair can be on
    // record before a later pass asks which one is primary.
    if (arx().pass_count == 1) return 0;

    // Derived only now because learn_slot may have replaced cur_board with the driver's board id.
    c.cur_multibus = is_multibus_board(c.cur_board);
    c.cur_perf = is_perf_board(c.cur_board);
    arx_slot(c.cur_slot).accel_off = 0;
    if (le8(c.id_ctlr, id_ctlr_off::BUS_COUNT) > ARX_MAX_BUSES)
        fprintf(stderr, "Controller reports %d buses, device: %s, slot: %d; watching the first %d\n",
                le8(c.id_ctlr, id_ctlr_off::BUS_COUNT), c.cur_device, c.cur_slot, ARX_MAX_BUSES);
    prepare_drive_tables(c);
    // The partner of a pair does not read the drives itself; its buffers are allocated above all
    // the same.
    if (is_primary_ctlr(c.cur_slot)) read_phys_drive_info(c);
    set_monitoring_state(c);
    if (read_logical_drives(c) != 0) return -1;
    read_status_blocks(c);
    return 0;
}
