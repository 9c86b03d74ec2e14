/*
 * Turns model records into the byte images that agent.cpp hands to update_obj_table, one image per
 * registry object. Each builder keeps one static area, clears it with begin() and fills columns by
 * their position in the family's table, so the column numbers used here must follow that table's
 * order. Columns whose filled length varies also report it in bytes through a size_list. The
 * physical-drive builder alone also reads the registry, to carry a failed drive's earlier values
 * forward.
 */
#include "agents/fca/builders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agents/fca/families.h"
#include "common/bytes.h"

namespace {

// The output area of one family and the value offsets of its table.
struct area {
    // Lives as a static inside each builder, so the offsets are worked out once, on that builder's
    // first call, and the buffer is reused afterwards. It keeps a reference to the family, which
    // must outlive it.
    const fca_family& fam;
    std::vector<uint8_t> bytes;
    std::vector<int> off;
    explicit area(const fca_family& f) : fam(f), bytes(static_cast<size_t>(f.data_size)) {
        // The table ends at the entry whose size is 0. Column numbers must stay below that entry,
        // since the writers below index off and the table without a check.
        for (int j = 0; f.table[j].size; ++j) off.push_back(attr_table_offset(f.table, j));
    }
    // Must run before any column is written: columns a builder skips, the tail behind a short raw
    // value and the flags word are zero only because of this clearing. Without it they would show
    // the previous record's bytes.
    uint8_t* begin() {
        std::fill(bytes.begin(), bytes.end(), 0);
        return bytes.data();
    }
    // Writes four bytes whatever size the table gives the column, so it suits 4-byte columns only.
    void num(int j, uint32_t v) { put_le32(bytes.data() + off[static_cast<size_t>(j)], v); }
    // A text of at most max characters, cut at its NUL.
    void text(int j, const char* s, size_t field, size_t max) {
        // One byte is held back for the NUL, so a max equal to the column size is still cut: in a
        // 5-byte column, max 5 copies at most 4 characters. The subtraction cannot wrap, because a
        // size of 0 ends the table.
        size_t room = std::min<size_t>(max, fam.table[j].size - 1u);
        // The source field may lack a NUL; the bound by its own size keeps the scan inside it.
        size_t n = strnlen(s, std::min(field, room));
        memcpy(bytes.data() + off[static_cast<size_t>(j)], s, n);
        memset(bytes.data() + off[static_cast<size_t>(j)] + n, 0, fam.table[j].size - n);
    }
    // Exactly n bytes as they are; never more than the field holds.
    void raw(int j, const void* p, size_t field, size_t n) {
        // No NUL is added, so a value that fills the column ends without one.
        size_t k = std::min({n, field, static_cast<size_t>(fam.table[j].size)});
        memcpy(bytes.data() + off[static_cast<size_t>(j)], p, k);
    }
};

// Takes the array by reference so that N is the source field's real size; a plain pointer does not
// match this overload.
template <size_t N>
void text(area& a, int j, const char (&s)[N], size_t max) {
    a.text(j, s, N, max);
}
template <size_t N>
void raw(area& a, int j, const char (&s)[N], size_t n) {
    a.raw(j, s, N, n);
}

// Widens the all-ones marker to 32 bits so it reads as -1 at the published width: 255 becomes
// 0xFFFFFFFF, while 254 stays 254.
uint32_t m1_8(uint8_t v) { return v == 255 ? 0xFFFFFFFFu : v; }
// The same for 16-bit fields, where only 0xFFFF is the marker; a count of 255 passes through
// unchanged.
uint32_t m1_16(uint16_t v) { return v == 0xFFFF ? 0xFFFFFFFFu : v; }

// Records how much of RAW column j the object serves (its current size, not the field's room).
void current_size(size_list* sizes, int slot, int j, uint32_t n) {
    sizes->attr_num[slot] = static_cast<uint32_t>(j);
    sizes->cur_size[slot] = n;
}

// list[0] holds the count and the values start at list[1]. The count is limited both by the
// source's capacity and by max, which must fit the column at two bytes a value. With a count of
// 40, max 36 and a cap no smaller, 36 values are written and the current size is 72 bytes.
void list16(area& a, int j, const uint16_t* list, unsigned cap, unsigned max, size_list* sizes, int slot) {
    unsigned n = std::min<unsigned>({list[0], cap, max});
    uint8_t* p = a.bytes.data() + a.off[static_cast<size_t>(j)];
    for (unsigned i = 0; i < n; ++i) put_le16(p + 2 * i, list[1 + i]);
    current_size(sizes, slot, j, 2 * n);
}

}  // namespace

const uint8_t* build_misc_data(const fca_list* list, uint32_t poll_seconds) {
    static area a(FAM_MISC);
    uint8_t* d = a.begin();
    a.num(0, 1);
    a.num(1, 11);
    a.num(2, list->condition);
    // The time goes to byte 12 directly and not through the column offsets, so a change to the
    // table's layout does not move it.
    put_le32(d + 12, poll_seconds);
    return d;
}

const uint8_t* build_host_data(const fca_host* h, size_list* sizes) {
    static area a(FAM_HOST);
    // Leaves before the area or sizes is touched, so the caller's size_list stays as it was passed
    // in.
    if (h->info.no_data) return nullptr;
    uint8_t* d = a.begin();
    a.num(0, h->index);
    a.num(1, h->slot);
    a.num(2, h->info.model);
    a.num(3, h->info.status);
    a.num(4, h->condition);
    text(a, 5, h->info.wwn, 18);
    sizes->count = 2;
    list16(a, 6, h->box_list, HOST_BOX_LIST, 36, sizes, 0);
    a.num(7, h->overall_condition);
    list16(a, 8, h->tape_list, HOST_TAPE_LIST, 31, sizes, 1);
    return d;
}

const uint8_t* build_array_data(const array_ctlr* c) {
    static area a(FAM_ARRAY);
    uint8_t* d = a.begin();
    a.num(0, c->box_index);
    a.num(1, c->slot);
    a.num(2, c->model);
    text(a, 3, c->fw_rev, 5);
    a.num(4, c->status);
    a.num(5, c->condition);
    // Two raw bytes, published without looking for a NUL, unlike the firmware revision above.
    raw(a, 6, c->product_rev, 2);
    text(a, 7, c->wwn, 17);
    text(a, 8, c->serial, 32);
    a.num(9, c->current_role);
    a.num(10, c->redundancy_type);
    a.num(11, c->redundancy_error);
    return d;
}

const uint8_t* build_accel_data(const accel_info* x) {
    static area a(FAM_ACCEL);
    uint8_t* d = a.begin();
    a.num(0, x->box_index);
    a.num(1, x->slot);
    a.num(2, x->status);
    a.num(3, x->bad_data);
    a.num(4, x->error_code);
    a.num(5, x->battery_status);
    a.num(6, x->read_errors);
    a.num(7, x->write_errors);
    a.num(8, x->condition);
    a.num(9, x->write_cache);
    a.num(10, x->read_cache);
    text(a, 11, x->serial, 32);
    a.num(12, x->total_memory);
    return d;
}

const uint8_t* build_log_data(const log_drive* l, size_list* sizes) {
    static area a(FAM_LOG);
    uint8_t* d = a.begin();
    a.num(0, l->box_index);
    a.num(1, l->number);
    a.num(2, l->fault_tol);
    a.num(3, l->status);
    a.num(4, static_cast<uint32_t>(l->auto_rel));
    a.num(5, m1_8(l->percent_rebuild));
    a.num(6, l->has_accel);
    // The whole id array is copied here; how much of it counts is told only by the current size
    // set at the end.
    a.raw(7, l->spare_ids, sizeof l->spare_ids, sizeof l->spare_ids);
    a.num(8, l->size_mb);
    a.raw(9, l->drive_ids, sizeof l->drive_ids, sizeof l->drive_ids);
    a.num(10, l->condition);
    a.num(11, l->stripe_size);
    sizes->count = 2;
    // One byte per id, so the drive count is also the byte count. A count above the array's size
    // is cut to it, so the size never claims more than the source array holds.
    current_size(sizes, 0, 7, std::min<uint32_t>(l->spare_count, sizeof l->spare_ids));
    current_size(sizes, 1, 9, std::min<uint32_t>(l->drive_count, sizeof l->drive_ids));
    return d;
}

// Columns fall into two groups: identity and similar values, which a failed drive takes from its
// published object, and status, counters and condition, which are taken from the model in both
// cases.
const uint8_t* build_phy_data(const phys_drive* p, const char* path) {
    static area a(FAM_PHY);
    uint8_t* d = a.begin();
    const reg_obj* old = nullptr;
    if (p->status == 6) {
        // The object's name is taken from a copy, because the caller still needs path intact to
        // write the object. The copy is zeroed and one byte longer than the copied limit, so it
        // stays terminated. If no name or object is found, old stays null and the model's values
        // are used.
        char scratch[OBJ_PATH_LEN + 1] = {};
        strncpy(scratch, path, OBJ_PATH_LEN);
        if (const char* name = path_component(scratch, 1)) old = find_fca_obj(name);
    }
    // The copy stops four bytes short of the end, so the flags word keeps the zero from begin()
    // instead of the published object's flags.
    if (old) {
        // A failed drive no longer answers for its identity: keep what was last published.
        memcpy(d, obj_data(const_cast<reg_obj*>(old)), static_cast<size_t>(FAM_PHY.data_size - 4));
        // The hours are the exception among the kept columns: they are marked as all ones instead
        // of repeating the last published figure.
        a.num(7, 0xFFFFFFFFu);
    } else {
        text(a, 2, p->model, 41);
        text(a, 3, p->fw_rev, 9);
        a.num(4, p->bay);
        a.num(7, p->ref_hours);
        a.num(37, p->size_mb);
        a.num(40, p->placement);
        a.num(41, p->bus_number);
        text(a, 42, p->serial, 41);
        a.num(44, p->current_width);
        a.num(45, p->current_speed);
        a.num(46, p->failure_code);
        a.num(47, static_cast<uint32_t>(p->blink_time));
        a.num(48, 0);
    }
    // These writes must follow the copy above, or the old object's values would replace them. A
    // drive that has just failed thus shows status 6 and current counters beside its earlier model
    // and serial.
    a.num(0, p->box_index);
    a.num(1, p->drive_id);
    a.num(5, p->status);
    a.num(6, p->used_reallocs);
    // The order is the table's order for columns 8 to 19: entry 0, high_reads, goes to column 8
    // and entry 6, hard_read_errs, to column 14. Moving an entry publishes it under another
    // column.
    const uint32_t counters[] = {p->high_reads,      p->low_reads,       p->high_writes,    p->low_writes,
                                 p->high_seeks,      p->low_seeks,       p->hard_read_errs, p->recv_read_errs,
                                 p->hard_write_errs, p->recv_write_errs, p->high_seek_errs, p->low_seek_errs};
    for (int k = 0; k < 12; ++k) a.num(8 + k, counters[k]);
    a.num(20, m1_16(p->spinup_time));
    for (int k = 0; k < 3; ++k) a.num(21 + k, m1_8(p->functest[k]));
    a.num(24, m1_16(p->other_timeouts));
    a.num(25, m1_16(p->bad_recv_reads));
    a.num(26, m1_16(p->bad_recv_writes));
    a.num(27, m1_16(p->format_errs));
    a.num(28, p->not_ready_errs);
    a.num(29, p->has_monitor);
    a.num(30, p->condition);
    a.num(31, p->hot_plugs);
    a.num(32, m1_16(p->media_errs));
    a.num(33, p->hardware_errs);
    a.num(34, m1_16(p->aborted_cmds));
    a.num(35, m1_16(p->spinup_errs));
    a.num(36, m1_16(p->bad_target_errs));
    a.num(38, p->bus_faults);
    a.num(39, p->hot_plug);
    a.num(43, p->prefail_monitoring);
    return d;
}

// The limits come from t but the five flags from the drive, so both must describe the same drive;
// the caller passes the drive's own thresh member.
const uint8_t* build_threshold_data(const thresh_info* t, const phys_drive* p) {
    static area a(FAM_THRESHOLD);
    uint8_t* d = a.begin();
    a.num(0, t->box_index);
    a.num(1, t->drive_id);
    a.num(2, t->used_reallocs);
    a.num(3, m1_16(t->spinup));
    for (int k = 0; k < 3; ++k) a.num(4 + k, m1_8(t->functest[k]));
    for (int k = 0; k < 5; ++k) a.num(7 + k, p->thr_flags[k]);
    return d;
}

const uint8_t* build_spare_data(const spare_drive* s) {
    static area a(FAM_SPARE);
    uint8_t* d = a.begin();
    a.num(0, s->box_index);
    a.num(1, s->drive_id);
    a.num(2, s->status);
    // 255 in the replaced bay, the rebuild percentage or the replaced bus is published as all
    // ones; the spare's own bus and bay go out as they are.
    a.num(3, m1_8(s->replaced_bay));
    a.num(4, m1_8(s->percent_rebuild));
    a.num(5, s->condition);
    a.num(6, s->bus_number);
    a.num(7, s->bay);
    a.num(8, m1_8(s->replaced_bus));
    return d;
}

const uint8_t* build_chassis_data(const storage_box* b) {
    static area a(FAM_CHASSIS);
    // A box without a serial gets no chassis object, but the caller still goes on to its slots,
    // supplies, fan and sensors if its update accepts the null.
    if (!b->serial[0]) {
        fprintf(stderr, "illegal storage box\n");
        return nullptr;
    }
    uint8_t* d = a.begin();
    a.num(0, b->index);
    a.num(1, b->conn_type);
    text(a, 2, b->serial, 32);
    text(a, 3, b->name, 32);
    text(a, 4, b->sysboard_serial, 24);
    text(a, 5, b->sysboard_rev, 8);
    text(a, 6, b->pwrboard_serial, 24);
    text(a, 7, b->pwrboard_rev, 8);
    text(a, 8, b->scsiboard_serial, 24);
    text(a, 9, b->scsiboard_rev, 8);
    a.num(10, b->overall_condition);
    a.num(11, b->pwr_condition);
    a.num(12, b->fan_condition);
    a.num(13, b->temp_condition);
    a.num(14, b->ctlr_condition);
    a.num(15, b->log_condition);
    a.num(16, b->phys_condition);
    a.num(17, b->time);
    a.num(18, b->model);
    a.num(19, b->backplane_condition);
    return d;
}

const uint8_t* build_ioslot_data(const io_slot* s) {
    static area a(FAM_IOSLOT);
    uint8_t* d = a.begin();
    a.num(0, s->box_index);
    a.num(1, s->index);
    a.num(2, s->ctlr_type);
    return d;
}

const uint8_t* build_pwrbay_data(const pwr_supply* p) {
    static area a(FAM_PWRBAY);
    uint8_t* d = a.begin();
    a.num(0, p->box_index);
    a.num(1, p->index);
    a.num(2, p->bay);
    a.num(3, p->status);
    a.num(4, p->ups_status);
    a.num(5, p->condition);
    // Copied by length, so bytes behind an early NUL are published too; the fan's serial and board
    // revision are cut at the NUL instead.
    raw(a, 6, p->serial, 24);
    raw(a, 7, p->board_rev, 8);
    raw(a, 8, p->fw_rev, 8);
    return d;
}

const uint8_t* build_fan_data(const fan_module* f) {
    static area a(FAM_FAN);
    uint8_t* d = a.begin();
    a.num(0, f->box_index);
    a.num(1, f->index);
    a.num(2, f->status);
    a.num(3, f->condition);
    a.num(4, f->location);
    text(a, 5, f->serial, 24);
    text(a, 6, f->board_rev, 8);
    return d;
}

const uint8_t* build_temp_data(const temp_sensor* t) {
    static area a(FAM_TEMP);
    uint8_t* d = a.begin();
    a.num(0, t->box_index);
    a.num(1, t->index);
    a.num(2, t->status);
    a.num(3, t->condition);
    a.num(4, t->location);
    a.num(5, t->current);
    a.num(6, t->limit);
    a.num(7, t->hysteresis);
    return d;
}

// Does not look at the absent flag; the caller skips absent backplanes before calling.
const uint8_t* build_backplane_data(const backplane_info* b) {
    static area a(FAM_BACKPLANE);
    uint8_t* d = a.begin();
    a.num(0, b->box_index);
    a.num(1, b->index);
    text(a, 2, b->fw_rev, 8);
    a.num(3, b->drive_bays);
    a.num(4, b->duplex);
    a.num(5, b->condition);
    a.num(6, b->version);
    raw(a, 7, b->vendor, 10);
    raw(a, 8, b->model, 18);
    a.num(9, b->fan_status);
    a.num(10, b->temp_status);
    a.num(11, b->power_status);
    raw(a, 12, b->serial, 25);
    a.num(13, b->placement);
    a.num(14, b->board_rev);
    return d;
}

// number must be the one the caller put in the object's path, as it is also published as column 0.
const uint8_t* build_scsattach_data(const scsi_attach* s, uint32_t number) {
    static area a(FAM_SCSATTACH);
    uint8_t* d = a.begin();
    a.num(0, number);
    a.num(1, s->host_index);
    // Ports are published counting from 1, so port 0 in the model appears as 1.
    a.num(2, s->port + 1u);
    a.num(3, s->target);
    a.num(4, s->lun);
    a.num(5, s->box_index);
    a.num(6, s->slot);
    return d;
}
