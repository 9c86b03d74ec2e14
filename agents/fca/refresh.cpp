/*
 * Refreshes the model's live state on each poll and watches the nodes' event queues for changes
 * that call for a rebuild. update_fca_list drops the old attachments, then goes host by host and
 * node by node through update_box, which reads the controller first, then logical drives, physical
 * drives and enclosure parts, and folds their conditions into the box, the host and at last the
 * list. The steps share state through the box record: its time, accelerator map and drive lists.
 * check_events and the logical-drive and name checks only set list->change; nothing here rebuilds
 * the model or clears that flag.
 */
#include "agents/fca/refresh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "agents/fca/bmic.h"
#include "agents/fca/conditions.h"
#include "agents/fca/devices.h"
#include "agents/fca/enclosure.h"
#include "common/bytes.h"

namespace {

using reply = std::span<const uint8_t>;

// The accumulators for failed and active drives start from this map rather than from a plain
// zeroed one, so that they have the box's geometry when reply maps are merged into them.
drv_map empty_map(const storage_box* box) {
    drv_map m{};
    drvmap_init(box->extended, box->buses, box->bays, 0, nullptr, &m);
    return m;
}

// A map of the box's geometry from a reply's plain word and extended masks.
drv_map reply_map(const storage_box* box, reply r, size_t plain, size_t ext) {
    drv_map m{};
    uint8_t masks[16] = {};
    // A reply too short to hold all 16 extended bytes leaves the masks zero, so nothing is read
    // past its end.
    if (ext + 16 <= r.size()) memcpy(masks, r.data() + ext, 16);
    drvmap_init(box->extended, box->buses, box->bays, le32(r, plain), masks, &m);
    return m;
}

// Keeps the earliest failure while the caller carries on with its remaining steps: results 0, -1,
// 5 leave r at -1.
void first_failure(int& r, int rc) {
    if (r == 0 && rc != 0) r = rc;
}

// One node's event queue, read until it is empty, a request fails, or the per-poll bound.
int drain_node_events(ctlr_handle* h, bool* rebuild) {
    // The buffer is cleared before each request, so an event never shows bytes of the one before
    // it. When a request fails, a rebuild already asked for by an earlier event in the queue still
    // stands.
    uint8_t buf[BMIC_D0H_LEN];
    for (int n = 0; n < MAX_EVENTS_PER_NODE; ++n) {
        memset(buf, 0, sizeof buf);
        int rc = node_get_event(h, buf);
        if (rc != 0) return rc;
        reply r(buf, sizeof buf);
        uint16_t cls = le16(r, 4), sub = le16(r, 6), detail = le16(r, 8);
        // An event whose class, subclass and detail are all zero marks the end of the queue.
        if (cls == 0 && sub == 0 && detail == 0) return 0;
        if (event_requests_rebuild(cls, sub, detail, buf[12], buf[13])) *rebuild = true;
    }
    // Events keep coming: what they say is not known, so the model is built again.
    *rebuild = true;
    return 0;
}

// Adds the node's SCSI address to the list's attachments. The node must already have its box, as
// the box index is read without a check. When memory runs out the attachment is simply left out
// and the poll goes on.
void add_attachment(fca_list* list, const fca_host* host, const fca_node* node) {
    // Allocated as every model record is, so the model's release frees it the same way.
    auto* a = new (std::nothrow) scsi_attach{};
    if (!a) return;
    node_scsi_address(node->handle, &a->port, &a->target, &a->lun);
    a->host_index = static_cast<uint8_t>(host->index);
    // The address fields are packed so that plain number order sorts by host, then port, target
    // and LUN: host 1, port 0, target 3, LUN 2 gives 0x01000302.
    a->key = uint32_t(a->host_index) << 24 | uint32_t(a->port) << 16 | uint32_t(a->target) << 8 | a->lun;
    a->box_index = node->box->index;
    a->slot = static_cast<uint8_t>(node->slot + 1);
    // The walk stops at the first larger key, which keeps the list ascending and puts an equal key
    // after those already there.
    scsi_attach** p = &list->attachments;
    while (*p && (*p)->key <= a->key) p = &(*p)->next;
    a->next = *p;
    *p = a;
}

// Must run before the hosts are refreshed: add_attachment does not look for duplicates, so without
// this every poll would add the same addresses again.
void release_attachments(fca_list* list) {
    while (scsi_attach* a = list->attachments) {
        list->attachments = a->next;
        delete a;
    }
}

// The controller and its accelerator through the node; also the box name check.
int update_ctlr_accel(fca_list* list, ctlr_handle* h, storage_box* box, array_ctlr* c) {
    // A failed command does not end the function; the later ones are still tried and the first
    // failure is returned. The status starts at 2 on every poll, so a controller that answers
    // again recovers from an earlier 4.
    accel_info* a = &c->accel;
    int r = 0;
    c->status = 2;
    uint8_t buf[BMIC_C1H_LEN];

    memset(buf, 0, sizeof buf);
    int rc = bmic_id_ctlr(h, buf);
    if (rc == 0) {
        reply id(buf, BMIC_ID_CTLR_LEN);
        // This stamp goes into box->time, which the drives, spares and backplanes copy later in
        // the same pass, so the controller has to be read before them. If the command fails they
        // copy the previous stamp.
        uint32_t t = le32(id, 49);
        c->time = a->time = box->time = t;
        c->redundancy_type = redundancy_type(buf[106]);
        c->redundancy_error = redundancy_error(buf[108]);
        // The controller counts as active when the two low bits of byte 105 are clear or bit 2 of
        // byte 107 is set. With 1 and 0 it is standby, role 4; with 1 and 4 it is active, role 3.
        // update_box reads the drives only through an active one.
        bool active = (buf[105] & 3) == 0 || (buf[107] & 4) != 0;
        c->standby = active ? 0 : 1;
        c->current_role = active ? 3 : 4;
    } else {
        // A controller that cannot identify itself has failed; its drives are not read.
        c->status = 4;
        first_failure(r, rc);
    }

    // Cleared first, so that when the command fails or byte 8 is not zero, no logical drive is
    // shown as using the accelerator.
    box->accel_map = 0;
    memset(buf, 0, sizeof buf);
    rc = bmic_c1h(h, buf);
    if (rc == 0) {
        reply acc(buf, BMIC_C1H_LEN);
        uint32_t flags = le32(acc, 32);
        a->write_cache = le16(acc, 6);
        a->read_cache = le16(acc, 4);
        a->total_memory = le16(acc, 38);
        a->status = accel_status(buf[8] == 0, flags);
        // The reply's word has a bit set for each unit that does not use the accelerator, hence
        // the inversion: 0xFFFFFFFE becomes 1, which is unit 0 alone.
        if (buf[8] == 0) box->accel_map = ~le32(acc, 0);
        a->bad_data = accel_bad_data(flags);
        a->error_code = accel_error_code(flags, le16(acc, 36));
        a->read_errors = le16(acc, 44);
        a->write_errors = le16(acc, 46);
        a->battery_status = battery_status(le16(acc, 40), le16(acc, 42), le16(acc, 208));
        a->condition = accel_condition(a->battery_status, a->status, a->bad_data);
    } else {
        first_failure(r, rc);
    }

    memset(buf, 0, sizeof buf);
    rc = bmic_64h(h, buf);
    if (rc == 0) {
        const uint8_t* text = buf + 82;
        size_t len = BMIC_64H_LEN - 82;
        uint8_t serial[BMIC_66H_LEN];
        // An empty name is replaced by the serial from 66h, the same rule decode_box_name follows.
        // Comparing the empty text itself would report a change on every poll for a box named by
        // its serial.
        if (text[0] == 0) {
            memset(serial, 0, sizeof serial);
            rc = bmic_66h(h, serial, nullptr);
            text = serial + 4;
            len = FCA_NAME_LEN;
        }
        if (rc == 0 && fca_text_differs(box->name, sizeof box->name, text, len)) list->change = 1;
    }
    first_failure(r, rc);

    c->condition = ctlr_condition(c->status, a->condition);
    // With two controllers the box takes both into account. The other one's condition is whatever
    // its own node's last refresh stored, which may be from the previous poll.
    array_ctlr* c0 = box->ctlrs[0];
    array_ctlr* c1 = box->ctlrs[1];
    box->ctlr_condition = (c0 && c1) ? pair_condition(c0->condition, c1->condition) : c->condition;
    return r;
}

phys_drive* phys_by_id(storage_box* box, uint8_t id) {
    for (phys_drive* d = box->phys_drives; d; d = d->next)
        if (d->drive_id == id) return d;
    return nullptr;
}

// Works out one spare's state from a logical drive's 12h reply. Failed (3) is tested before
// anything else, then not in use (2); a spare in use is 4 while the reply names it as the rebuild
// target and a percentage is known, else 5. The replaced drive's bus and bay are filled only for a
// spare in use and are 255 otherwise.
void update_spare(spare_drive* s, reply r12, uint8_t percent, const drv_map* failed_l, const drv_map* active_l,
                  storage_box* box) {
    if (s->refreshed && s->status == 4) return;
    s->replaced_bay = s->percent_rebuild = s->replaced_bus = 255;
    uint8_t id = s->drive_id;
    if (drvmap_test(failed_l, id)) {
        s->status = 3;
    } else if (!drvmap_test(active_l, id)) {
        s->status = 2;
    } else if (!active_l->extended) {
        if (r12[425] == id && percent != 255) {
            s->status = 4;
            s->percent_rebuild = percent;
        } else {
            s->status = 5;
        }
        // Without extended maps the reply gives the replaced drive's id, which splits directly
        // into bus and bay.
        uint8_t rep = r12[499 + id];
        s->replaced_bus = drive_id_bus(rep);
        s->replaced_bay = drive_id_bay(rep);
    } else {
        if (r12[987] == id && percent != 255) {
            s->status = 4;
            s->percent_rebuild = percent;
        } else {
            s->status = 5;
        }
        // With extended maps, bus and bay are taken from the drive's own record; if the box has no
        // drive with that id, both stay 255.
        if (phys_drive* p = phys_by_id(box, r12[843 + (id & 0x7F)])) {
            s->replaced_bus = p->bus_number;
            s->replaced_bay = p->bay;
        }
    }
    s->condition = spare_condition(s->status);
    s->refreshed = 1;
}

// Refreshes the box's logical drives and, on the way, merges their failed and active-spare maps
// into the two accumulators. Those must be complete before update_phys_drvs and logical_conditions
// use them. A unit whose 12h request fails adds nothing to them and keeps its last status.
int update_log_drvs(fca_list* list, ctlr_handle* h, storage_box* box, drv_map* failed, drv_map* active) {
    int r = 0;
    std::vector<uint8_t> buf(BMIC_12H_LEN);
    for (log_drive* l = box->log_drives; l; l = l->next) {
        uint8_t unit = static_cast<uint8_t>(l->number - 1);
        l->time = box->time;
        // The map has only 32 bits, so the range test comes before the shift; units from 32 up are
        // reported as not using the accelerator.
        l->has_accel = (unit < 32 && (box->accel_map >> unit) & 1) ? 3 : 4;

        std::fill(buf.begin(), buf.end(), 0);
        int rc = bmic_12h(h, unit, BMIC_12H_LEN, buf.data());
        if (rc == 0) {
            reply st(buf.data(), BMIC_12H_LEN);
            // Only bit 0 is compared with the last poll's value. The 255 set at creation means
            // there is nothing to compare yet, so a new record does not report a change on its
            // first poll.
            if (l->last_spare_bit != 255 && ((buf[498] ^ l->last_spare_bit) & 1)) list->change = 1;
            l->last_spare_bit = buf[498];
            l->status = log_status(buf[0]);
            l->percent_rebuild = percent_rebuild(l->status, le32(st, 421), l->rebuild_blocks, l->blocks);
            drv_map failed_l = reply_map(box, st, 1, 539);
            l->active_spares = reply_map(box, st, 494, 827);
            // The merge comes before the spare loop below, which tests the accumulated active map
            // with this drive's spares already in it.
            drvmap_or(failed, &failed_l, failed);
            drvmap_or(active, &l->active_spares, active);
            for (spare_drive* s = box->spares; s; s = s->next) {
                if (!drvmap_test(&l->spare_map, s->drive_id)) continue;
                // A spare can be assigned to several logical drives, and the drive using it must
                // have the last word. If spare 5 is active on the second of three drives, the
                // first sets it to 2 while the active map is still empty, the second sets it to 4
                // or 5, and the third skips it.
                if (drvmap_test(&l->active_spares, s->drive_id) || drvmap_empty(active))
                    update_spare(s, st, l->percent_rebuild, &failed_l, &l->active_spares, box);
            }
        } else {
            first_failure(r, rc);
        }

        std::fill(buf.begin(), buf.end(), 0);
        rc = bmic_50h(h, unit, buf.data());
        if (rc == 0) {
            reply cfg(buf.data(), BMIC_50H_LEN);
            l->fault_tol = fca_fault_tolerance(le16(cfg, 12));
            // Blocks are turned into kilobytes: 512-byte blocks and a count of 128 give 64. The
            // cast keeps the product of two 16-bit values out of signed arithmetic, where it could
            // overflow.
            l->stripe_size = uint32_t(l->block_size) * le16(cfg, 50) / 1024;
        } else {
            first_failure(r, rc);
        }
    }
    return r;
}

// Runs after update_log_drvs, because it needs the active map of the whole box and the spares' new
// conditions.
void logical_conditions(storage_box* box, const drv_map* active) {
    uint8_t worst_box = 1;
    for (log_drive* l = box->log_drives; l; l = l->next) {
        // A spare is available to this drive if it is assigned to it and not in use by another.
        // With spares 5 and 6 assigned and 5 active elsewhere, the XOR gives 5, its inverse leaves
        // 5 out, and the AND with the assigned map leaves 6. A spare active on this very drive
        // cancels out in the XOR and stays available.
        drv_map x{}, n{}, avail{};
        bool ok =
            drvmap_xor(&l->active_spares, active, &x) && drvmap_not(&x, &n) && drvmap_and(&n, &l->spare_map, &avail);
        // If the maps cannot be combined, the drive is treated as having no available spare.
        if (!ok) avail = empty_map(box);
        uint8_t first[2] = {};
        drvmap_list(first, &avail, 1, 0);
        l->spare_count = first[0];
        l->spare_ids[0] = first[0] ? first[1] : 0;
        uint8_t worst = 1;
        for (spare_drive* s = box->spares; s; s = s->next) {
            s->time = box->time;
            if (drvmap_test(&avail, s->drive_id)) worst = std::max(worst, s->condition);
        }
        l->condition = log_condition(l->status, worst);
        worst_box = std::max(worst_box, l->condition);
    }
    box->log_condition = worst_box;
}

void read_counters(phys_drive* d, reply m0) {
    // The reply counts minutes; the division drops the rest, so 150 becomes 2 hours.
    d->ref_hours = le32(m0, 68) / 60;
    d->low_reads = le32(m0, 72);
    d->high_reads = le32(m0, 76);
    d->hard_read_errs = le32(m0, 80);
    d->recv_read_errs = le32(m0, 84);
    d->low_writes = le32(m0, 96);
    d->high_writes = le32(m0, 100);
    d->hard_write_errs = le32(m0, 104);
    d->recv_write_errs = le32(m0, 108);
    d->low_seeks = le32(m0, 112);
    d->high_seeks = le32(m0, 116);
    d->low_seek_errs = le32(m0, 120);
    d->high_seek_errs = le32(m0, 124);
    d->used_reallocs = le32(m0, 146);
    d->other_timeouts = le16(m0, 152);
    d->bad_recv_reads = le16(m0, 158);
    d->bad_recv_writes = le16(m0, 160);
    d->format_errs = le16(m0, 162);
    d->not_ready_errs = le32(m0, 166);
    d->bus_faults = le32(m0, 178);
    d->hot_plugs = le32(m0, 182);
    d->media_errs = le16(m0, 198);
    d->hardware_errs = le16(m0, 200);
    d->aborted_cmds = le16(m0, 202);
    d->spinup_errs = le16(m0, 204);
    d->bad_target_errs = le16(m0, 206);
    // Texts already in the record are kept; the monitor data only fills those that are still
    // empty.
    if (!d->serial[0]) fca_copy_text(d->serial, m0.data() + 0, 20);
    if (!d->model[0]) fca_copy_text(d->model, m0.data() + 28, 40);
    if (!d->fw_rev[0]) fca_copy_text(d->fw_rev, m0.data() + 20, 8);
}

// All ones in a counter stands for no value, which keeps an unread counter apart from a true zero.
void no_counters(phys_drive* d) {
    uint32_t* c32[] = {&d->ref_hours,  &d->low_reads,     &d->high_reads,      &d->hard_read_errs,  &d->recv_read_errs,
                       &d->low_writes, &d->high_writes,   &d->hard_write_errs, &d->recv_write_errs, &d->low_seeks,
                       &d->high_seeks, &d->low_seek_errs, &d->high_seek_errs,  &d->used_reallocs,   &d->not_ready_errs,
                       &d->bus_faults, &d->hot_plugs};
    for (uint32_t* p : c32) *p = 0xFFFFFFFF;
    uint16_t* c16[] = {&d->other_timeouts, &d->bad_recv_reads, &d->bad_recv_writes, &d->format_errs,    &d->media_errs,
                       &d->hardware_errs,  &d->aborted_cmds,   &d->spinup_errs,     &d->bad_target_errs};
    for (uint16_t* p : c16) *p = 0xFFFF;
}

// Reads a drive's monitor data when has_monitor is 2; otherwise no command is sent and the record
// gets the no-value settings. It marks the drive as read either way, even when a request failed,
// so update_phys_drvs does not repeat these requests until the mark is cleared.
void read_monitor_data(ctlr_handle* h, phys_drive* d) {
    uint8_t m0[BMIC_A0H_LEN], m1[BMIC_A0H_LEN], a4[BMIC_A4H_LEN];
    memset(m0, 0xFF, sizeof m0);
    memset(m1, 0xFF, sizeof m1);
    memset(a4, 0, sizeof a4);
    bool ok0 = false, ok1 = false, ok4 = false;
    if (d->has_monitor == 2) {
        ok0 = bmic_a0h(h, d->drive_id, 0, m0) == 0;
        ok1 = bmic_a0h(h, d->drive_id, 1, m1) == 0;
        ok4 = bmic_a4h(h, d->drive_id, a4) == 0;
    }
    reply r0(m0, sizeof m0), r1(m1, sizeof m1);
    for (int k = 0; k < 3; ++k) {
        // The three functional tests lie two bytes apart, at 136, 138 and 140 in both replies, and
        // their flag bytes at 33, 35 and 37 of the A4h reply.
        size_t off = 136 + 2 * static_cast<size_t>(k);
        d->functest[k] = (ok1 && ok4) ? functest_percent(le16(r1, off), le16(r0, off), d->thresh.raw_functest[k],
                                                         (a4[33 + 2 * k] >> 5) & 1)
                                      : 255;
    }
    if (ok1) d->spinup_time = le16(r1, 132);
    if (ok0) read_counters(d, r0);
    else no_counters(d);
    // The offsets follow the order of thr_flags: used reallocations, spin-up time, then functional
    // tests 1 to 3. Reordering one without the other would mix up the flags.
    const size_t thr[5] = {41, 29, 33, 35, 37};
    for (int k = 0; k < 5; ++k) d->thr_flags[k] = threshold_flag(ok4, a4[thr[k]]);
    d->monitor_read = 1;
}

// Needs the complete failed map from update_log_drvs. Failed commands are not returned; they only
// leave a drive's values at the defaults set before each request.
int update_phys_drvs(ctlr_handle* h, storage_box* box, const drv_map* failed) {
    uint8_t worst = 1;
    uint8_t buf[BMIC_17H_LEN];
    for (phys_drive* d = box->phys_drives; d; d = d->next) {
        d->time = box->time;
        if (!d->monitor_read) read_monitor_data(h, d);

        bool is_failed = drvmap_test(failed, d->drive_id);
        d->failure_code = 0;
        d->prefail_flag = 1;
        memset(buf, 0, sizeof buf);
        if (bmic_id_pdrive(h, d->drive_id, buf) == 0) {
            if (d->prefail_monitoring == 3) d->prefail_flag = (buf[104] & 0x0A) ? 3 : 2;
            if (is_failed) d->failure_code = buf[102];
        }

        // Blink time is -1 when the request fails, 0 when the drive's bit is clear, -2 when it is
        // set with a total of 0, and otherwise the time left: total 100 and elapsed 30 give 70.
        d->blink_time = -1;
        memset(buf, 0, sizeof buf);
        if (bmic_17h(h, buf) == 0) {
            reply b(buf, sizeof buf);
            uint32_t total = le32(b, 0), elapsed = le32(b, 4);
            if (!(buf[8 + d->drive_id] & 1)) d->blink_time = 0;
            else d->blink_time = total == 0 ? -2 : static_cast<int32_t>(total - elapsed);
        }

        // One threshold flag equal to 2 is enough; which of the five it was does not matter for
        // the status.
        bool passed = std::find(std::begin(d->thr_flags), std::end(d->thr_flags), 2) != std::end(d->thr_flags);
        d->status = phys_status(is_failed, passed, d->prefail_flag, drvmap_test(&box->used_map, d->drive_id));
        d->condition = phys_condition(d->status);
        worst = std::max(worst, d->condition);
    }
    box->phys_condition = worst;
    return 0;
}

int update_enclosure(ctlr_handle* h, storage_box* box) {
    int r = 0;
    uint8_t p1[ENCLOSURE_PAGE_LEN], p2[ENCLOSURE_PAGE_LEN];
    memset(p1, 0, sizeof p1);
    memset(p2, 0, sizeof p2);
    int r1 = fca_enclosure_receive(h, 1, 0x84, ENCLOSURE_PAGE_LEN, p1);
    int r2 = fca_enclosure_receive(h, 2, 0x84, ENCLOSURE_PAGE_LEN, p2);
    first_failure(r, r1);
    first_failure(r, r2);
    // A view stays empty when its page could not be read, so the power supplies are decoded from
    // whichever page arrived.
    page_view v1, v2;
    if (r1 == 0) v1 = std::span<const uint8_t>(p1, sizeof p1);
    if (r2 == 0) v2 = std::span<const uint8_t>(p2, sizeof p2);
    if (v1 || v2) decode_power(box, v1, v2);

    // The first view above points into this buffer, so the power data must be decoded before it is
    // cleared and reused.
    memset(p1, 0, sizeof p1);
    int rc = fca_enclosure_receive(h, 1, 0x83, ENCLOSURE_PAGE_LEN, p1);
    if (rc == 0) decode_fan(box, std::span<const uint8_t>(p1, sizeof p1));
    first_failure(r, rc);

    memset(p1, 0, sizeof p1);
    rc = fca_enclosure_receive(h, 1, 0x85, ENCLOSURE_PAGE_LEN, p1);
    if (rc == 0) decode_temperature(box, std::span<const uint8_t>(p1, sizeof p1));
    first_failure(r, rc);
    return r;
}

// Absent backplanes and those that do not answer are passed over without a failure. The box's
// backplane condition is replaced only if at least one answered, so a poll without replies keeps
// the last one.
int update_backplanes(ctlr_handle* h, storage_box* box) {
    uint8_t buf[BMIC_65H_LEN];
    bool any = false;
    uint8_t worst = 1;
    for (int b = 0; b < box->buses && b < BOX_BACKPLANES; ++b) {
        backplane_info* bp = &box->backplanes[b];
        if (bp->absent) continue;
        bp->time = box->time;
        memset(buf, 0, sizeof buf);
        if (bmic_65h(h, static_cast<uint8_t>(b), buf) != 0) continue;
        if (buf[36] != 0) backplane_status(bp, buf[109], buf[107], buf[108], buf[131]);
        any = true;
        worst = std::max(worst, bp->condition);
    }
    if (any) box->backplane_condition = worst;
    return 0;
}

// Refreshes a box through one of its nodes. The order matters: the controller sets the time and
// accelerator map, the logical drives fill the failed and active maps, and the later steps read
// them.
int update_box(fca_list* list, fca_node* node) {
    storage_box* box = node->box;
    if (!box || node->slot > 1) return -1;
    array_ctlr* c = box->ctlrs[node->slot];
    if (!c) return -1;
    drv_map failed = empty_map(box), active = empty_map(box);
    int r = update_ctlr_accel(list, node->handle, box, c);
    // Through a failed or standby controller the drives and enclosure are not read; they keep what
    // an earlier refresh stored, and the overall condition below is still worked out from those
    // values.
    if (c->status != 4 && !c->standby) {
        first_failure(r, update_log_drvs(list, node->handle, box, &failed, &active));
        first_failure(r, update_phys_drvs(node->handle, box, &failed));
        logical_conditions(box, &active);
        if (!box->backplane_from_65h) first_failure(r, update_enclosure(node->handle, box));
        else first_failure(r, update_backplanes(node->handle, box));
    }
    uint8_t overall = std::max({box->pwr_condition, box->fan_condition, box->temp_condition, box->ctlr_condition,
                                box->log_condition, box->backplane_condition});
    // Physical drives can make the box degraded but not failed by themselves: with a drive at 4
    // and all else at 2, the 4 is cut to 3 and the box becomes 3.
    box->overall_condition = std::max(overall, std::min<uint8_t>(box->phys_condition, 3));
    return r;
}

// Box indexes are collected afresh each time, as same_storage later compares them between hosts. A
// failure of update_box is dropped, so one bad node does not keep the host's other nodes from
// being refreshed.
void refresh_host(fca_list* list, fca_host* host) {
    get_host_info(host->handle, &host->info, 0);
    host->condition = host_condition(host->info.status);
    uint8_t overall = 1;
    host->box_list[0] = 0;
    for (fca_node* n = host->nodes; n; n = n->next) {
        if (!n->box) continue;
        insert_sorted_short(host->box_list, HOST_BOX_LIST, n->box->index);
        if (n->box->conn_type == 3) add_attachment(list, host, n);
        update_box(list, n);
        overall = std::max(overall, n->box->overall_condition);
    }
    host->overall_condition = overall;
}

}  // namespace

// Goes on to the other nodes after a failure, so one silent node does not hold up their queues,
// and returns the first failure.
int check_events(fca_list* list) {
    int result = 0;
    bool rebuild = false;
    for (fca_host* h = list->hosts; h; h = h->next)
        for (fca_node* n = h->nodes; n; n = n->next) first_failure(result, drain_node_events(n->handle, &rebuild));
    if (rebuild) list->change = 1;
    return result;
}

// Two different hosts match when they list the same boxes and tapes. As the lists are ascending,
// comparing them place by place is enough.
bool same_storage(const fca_host* a, const fca_host* b) {
    if (!a || !b || a == b) return false;
    auto same = [](const uint16_t* x, const uint16_t* y, unsigned cap) {
        // The count is checked against the capacity before the entries are compared, so a bad
        // count cannot lead past the array.
        if (x[0] != y[0] || x[0] > cap) return false;
        return std::equal(x + 1, x + 1 + x[0], y + 1);
    };
    return same(a->box_list, b->box_list, HOST_BOX_LIST) && same(a->tape_list, b->tape_list, HOST_TAPE_LIST);
}

int update_fca_list(fca_list* list) {
    release_attachments(list);
    for (fca_host* h = list->hosts; h; h = h->next) refresh_host(list, h);
    // Needs a second pass, since a host can be matched with a partner only after both box lists
    // and conditions are fresh. Pairing uses the adapters' own conditions, which this loop does
    // not change, so the hosts' order does not affect what a partner contributes.
    for (fca_host* h = list->hosts; h; h = h->next) {
        uint8_t combined = h->condition;
        for (fca_host* b = list->hosts; b; b = b->next)
            if (same_storage(b, h)) combined = pair_condition(h->condition, b->condition);
        h->overall_condition = std::max(h->overall_condition, combined);
    }
    uint8_t cond = 1;
    for (fca_host* h = list->hosts; h; h = h->next) cond = std::max(cond, h->overall_condition);
    list->condition = cond;
    return 0;
}
