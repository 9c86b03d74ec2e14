#include "agents/fca/traps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agent/publish.h"
#include "agent/traps.h"
#include "agents/fca/families.h"
#include "agents/fca/model.h"
#include "common/bytes.h"

namespace {

constexpr attr_spec T(const char* n) { return {n, 256, STRING_TYPE, ACCESS_RD, 1}; }
constexpr attr_spec N(const char* n) { return {n, 4, SIGNED_TYPE, ACCESS_RD, 1}; }
constexpr attr_spec END = {"", 0, 0, 0, 0};

const attr_spec ctlr_trap_attrs[] = {
    T("nvxSsChassisName"), N("nvxSsChassisTime"),        N("nvxFcaCntlrBoxIoSlot"),   N("nvxFcaCntlrStatus"),
    N("nvxFcaCntlrModel"), T("nvxFcaCntlrSerialNumber"), N("nvxFcaAccelTotalMemory"), END};
const attr_spec accel_trap_attrs[] = {T("nvxSsChassisName"),       N("nvxSsChassisTime"),   N("nvxFcaAccelBoxIoSlot"),
                                     N("nvxFcaAccelStatus"),      N("nvxFcaCntlrModel"),   T("nvxFcaAccelSerialNumber"),
                                     N("nvxFcaAccelTotalMemory"), N("nvxFcaAccelErrCode"), END};
const attr_spec accel_loss_trap_attrs[] = {T("nvxSsChassisName"),
                                          N("nvxSsChassisTime"),
                                          N("nvxFcaAccelBoxIoSlot"),
                                          N("nvxFcaCntlrModel"),
                                          T("nvxFcaAccelSerialNumber"),
                                          N("nvxFcaAccelTotalMemory"),
                                          END};
const attr_spec log_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxFcaLogDrvIndex"),
                                   N("nvxFcaLogDrvStatus"), END};
const attr_spec spare_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"),  N("nvxFcaSpareBusNumber"),
                                     N("nvxFcaSpareBay"),   N("nvxFcaSpareStatus"), END};
const attr_spec phys_trap_attrs[] = {T("nvxSsChassisName"),        N("nvxSsChassisTime"),
                                    N("nvxFcaPhyDrvBusNumber"),   N("nvxFcaPhyDrvBay"),
                                    N("nvxFcaPhyDrvStatus"),      T("nvxFcaPhyDrvModel"),
                                    T("nvxFcaPhyDrvSerialNum"),   T("nvxFcaPhyDrvFWRev"),
                                    N("nvxFcaPhyDrvFailureCode"), END};
const attr_spec power_trap_attrs[] = {T("nvxSsChassisName"),
                                     N("nvxSsChassisTime"),
                                     N("nvxSsPowerSupplyBay"),
                                     N("nvxSsPowerSupplyStatus"),
                                     T("nvxSsPowerSupplySerialNumber"),
                                     T("nvxSsPowerSupplyBoardRevision"),
                                     T("nvxSsPowerSupplyFirmwareRevision"),
                                     END};
const attr_spec ups_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxSsPowerSupplyBay"),
                                   N("nvxSsPowerSupplyUpsStatus"), END};
const attr_spec fan_trap_attrs[] = {T("nvxSsChassisName"),
                                   N("nvxSsChassisTime"),
                                   N("nvxSsFanModuleLocation"),
                                   N("nvxSsFanModuleStatus"),
                                   T("nvxSsFanModuleSerialNumber"),
                                   T("nvxSsFanModuleBoardRevision"),
                                   END};
const attr_spec temp_trap_attrs[] = {T("nvxSsChassisName"),
                                    N("nvxSsChassisTime"),
                                    N("nvxSsTempSensorLocation"),
                                    N("nvxSsTempSensorStatus"),
                                    N("nvxSsTempSensorCurrentValue"),
                                    END};

// Next file number of each counted kind. It is 16 bits wide, so after 65535 the numbering starts
// again at 0 and old file names come round again.
uint16_t counters[TC_COUNT];
// Ids of the fixed-file kinds that have fired since the last begin_ss_trap_poll.
std::set<int> ss_fired;

}  // namespace

// The ids and file names differ for some kinds; both are what the peer and the mail expect.
const fca_trap_kind TRAP_CTLR = {16020, "%s/trap16007.%d", 3, ctlr_trap_attrs, TC_CTLR};
// The three accelerator kinds draw on one counter, so their numbers interleave: a status trap in
// trap16004.0 is followed by a battery trap in trap16006.1.
const fca_trap_kind TRAP_ACCEL = {16017, "%s/trap16004.%d", 4, accel_trap_attrs, TC_ACCEL};
const fca_trap_kind TRAP_ACCEL_BAD_DATA = {16018, "%s/trap16005.%d", 3, accel_loss_trap_attrs, TC_ACCEL};
const fca_trap_kind TRAP_ACCEL_BATTERY = {16019, "%s/trap16006.%d", 4, accel_loss_trap_attrs, TC_ACCEL};
const fca_trap_kind TRAP_LOG = {16001, "%s/trap16001.%d", 3, log_trap_attrs, TC_LOG};
const fca_trap_kind TRAP_SPARE = {16002, "%s/trap16002.%d", 3, spare_trap_attrs, TC_SPARE};
const fca_trap_kind TRAP_PHYS = {16016, "%s/trap16003.%d", 4, phys_trap_attrs, TC_PHYS};
// With TC_NONE the format must hold the directory alone and no %d, since raise_fca_trap passes no
// number for these kinds.
const fca_trap_kind TRAP_SS_POWER = {8021, "%s/trap8017", 4, power_trap_attrs, TC_NONE};
const fca_trap_kind TRAP_SS_UPS = {8018, "%s/trap8018", 4, ups_trap_attrs, TC_NONE};
const fca_trap_kind TRAP_SS_FAN = {8020, "%s/trap8016", 4, fan_trap_attrs, TC_NONE};
const fca_trap_kind TRAP_SS_TEMP = {8019, "%s/trap8019", 3, temp_trap_attrs, TC_NONE};

// A last status of 0 stands for nothing recorded yet. With level 3, a first status of 2 is held
// back and a first status of 3 is sent; after that 3 to 2 is sent as well, because the level no
// longer counts once last is nonzero. A change back to 0 is sent too, and if the caller then
// records the 0, the level applies again.
bool passes_send_rule(uint8_t status, uint8_t last, uint8_t level) {
    return status != last && (last != 0 || status >= level);
}

int trap_data_size(const fca_trap_kind& k) { return attr_table_values(k.attrs); }

// The range test also covers TC_NONE, which is -1 and would otherwise index before the array.
uint16_t trap_counter(int kind) { return kind >= 0 && kind < TC_COUNT ? counters[kind] : 0; }

void reset_trap_counters() {
    for (auto& c : counters) c = 0;
    ss_fired.clear();
}

void begin_ss_trap_poll() { ss_fired.clear(); }

// Counted kinds are never put in the set, so for them this is true at any time.
bool ss_trap_slot_free(const fca_trap_kind& k) { return ss_fired.count(k.id) == 0; }

int raise_fca_trap(const fca_trap_kind& k, std::span<const trap_value> values, const char* text) {
    char path[OBJ_PATH_LEN + 1];
    if (k.counter >= 0) snprintf(path, sizeof path, k.file, fca_dir(), static_cast<int>(counters[k.counter]));
    else snprintf(path, sizeof path, k.file, fca_dir());
    if (k.counter >= 0) ++counters[k.counter];

    int rows = attr_table_rows(k.attrs);
    // A trap object is never on the object list: it is written once, sent and released.
    reg_obj* o = create_obj(nullptr, next_obj_id(), path, 1, trap_data_size(k), rows);
    if (!o) {
        printf("can't create trap obj  path=%s\n", path);
        fflush(stdout);
        return -1;
    }
    uint8_t* data = obj_data(o);
    obj_attr* attrs = obj_attrs(o);
    std::vector<int32_t> idx(static_cast<size_t>(rows));
    int off = 0;
    for (int j = 0; j < rows; ++j) {
        init_attr(j, &attrs[j], k.attrs[j].name, k.attrs[j].size, k.attrs[j].type, ACCESS_RD, 1, data + off, nullptr);
        if (static_cast<size_t>(j) < values.size()) {
            const trap_value& v = values[static_cast<size_t>(j)];
            if (k.attrs[j].type == STRING_TYPE) {
                if (v.text) memcpy(data + off, v.text, std::min<size_t>(v.len, k.attrs[j].size - 1u));
            } else {
                put_le32(data + off, static_cast<uint32_t>(v.num));
            }
        }
        idx[static_cast<size_t>(j)] = j;
        off += k.attrs[j].size;
    }
    write_once(o);
    send_trap(o, idx.data(), rows, text, k.id);
    release_obj(o);
    if (k.counter < 0) ss_fired.insert(k.id);
    return 0;
}

// ---- the checks over the model ----------------------------------------------------------------

namespace {

// Until the first physical-drive check has run to its end, a drive reports a first status only
// from the kind's level on; afterwards every change, a new record's first status included.
bool phys_check_done = false;

// The second argument may be left out when the format uses one number, as printf functions ignore
// surplus arguments. Results over 159 characters are cut.
std::string fmt(const char* f, int a, int b = 0) {
    char buf[160];
    snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

// A failed drive's trap carries what was last published for it, as far as the object exists.
struct phys_trap_texts {
    int32_t bus, bay, failure_code;
    std::string model, serial, fw;
};

// The text ends at the first NUL or at the attribute's full length, so an unterminated value is
// not read past its end. A missing attribute gives an empty string.
std::string obj_text(const reg_obj* o, int idx) {
    size_t len = 0;
    const uint8_t* v = obj_attr_value(o, idx, &len);
    if (!v) return {};
    return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), len));
}

// Starts from the drive's record and, for status 6 only, puts the values of the drive's published
// object over it. If that object can't be found, the record's values go out, so the trap is sent
// either way. The strings are copies and must outlive the trap_value array that points into them.
phys_trap_texts phys_values(const phys_drive* d) {
    phys_trap_texts t{d->bus_number,
                      d->bay,
                      d->failure_code,
                      std::string(d->model, strnlen(d->model, sizeof d->model)),
                      std::string(d->serial, strnlen(d->serial, sizeof d->serial)),
                      std::string(d->fw_rev, strnlen(d->fw_rev, sizeof d->fw_rev))};
    if (d->status != 6) return t;
    char path[OBJ_PATH_LEN + 1];
    snprintf(path, sizeof path, "%s/%s.%d.%d", fca_dir(), "phy", d->box_index, d->drive_id);
    // path_component gets a copy, so that path is still whole for the message below.
    char scratch[OBJ_PATH_LEN + 1];
    memcpy(scratch, path, sizeof scratch);
    const char* name = path_component(scratch, 1);
    const reg_obj* o = name ? find_fca_obj(name) : nullptr;
    if (!o) {
        printf("can't find the object path = %s\n", path);
        fflush(stdout);
        return t;
    }
    uint32_t v = 0;
    // A number that can't be read keeps the record's value. The three texts below are replaced in
    // any case, so a missing one becomes empty.
    if (obj_attr_u32(o, 41, &v)) t.bus = static_cast<int32_t>(v);
    if (obj_attr_u32(o, 4, &v)) t.bay = static_cast<int32_t>(v);
    if (obj_attr_u32(o, 46, &v)) t.failure_code = static_cast<int32_t>(v);
    t.model = obj_text(o, 2);
    t.serial = obj_text(o, 42);
    t.fw = obj_text(o, 3);
    return t;
}

}  // namespace

// Afterwards the first-report level for physical drives counts again until a check gets through
// without a failed trap.
void reset_phys_trap_check() { phys_check_done = false; }

namespace {

// The kinds of array trap still to be raised in this check: a kind whose trap could not be
// raised is left for the next check, its last-reported states as they were.
struct array_trap_kinds {
    bool ctlr = true, accel = true, bad_data = true, battery = true, log = true, phys = true, spare = true;
};

void check_ctlr_traps(storage_box* box, array_trap_kinds& ok) {
    for (array_ctlr* c : box->ctlrs) {
        if (!c || !ok.ctlr) continue;
        if (passes_send_rule(c->status, c->last_status, TRAP_CTLR.level)) {
            trap_value v[] = {tv_text(c->box_name),
                              tv_num(c->time),
                              tv_num(c->slot),
                              tv_num(c->status),
                              tv_num(c->model),
                              tv_text(c->serial),
                              tv_num(c->accel.total_memory)};
            if (raise_fca_trap(TRAP_CTLR, v, fmt("Array Controller Status Change. Status is now: %d\n", c->status).c_str()) !=
                0) {
                ok.ctlr = false;
                continue;
            }
        }
        c->last_status = c->status;
    }
}

// The accelerator's status, its lost data and its battery, each a kind of its own.
void check_accel_traps(storage_box* box, array_trap_kinds& ok) {
    for (array_ctlr* c : box->ctlrs) {
        if (!c) continue;
        accel_info* a = &c->accel;
        trap_value loss[] = {tv_text(a->box_name), tv_num(a->time),    tv_num(a->slot),
                             tv_num(c->model),     tv_text(a->serial), tv_num(a->total_memory)};
        if (ok.accel) {
            bool sent = true;
            if (passes_send_rule(a->status, a->last_status, TRAP_ACCEL.level)) {
                trap_value v[] = {tv_text(a->box_name),    tv_num(a->time),      tv_num(a->slot),
                                  tv_num(a->status),       tv_num(c->model),     tv_text(a->serial),
                                  tv_num(a->total_memory), tv_num(a->error_code)};
                sent = raise_fca_trap(TRAP_ACCEL, v,
                                      fmt("Accelerator Board Status Change, Status is now %d\n", a->status).c_str()) == 0;
                ok.accel = sent;
            }
            if (sent) a->last_status = a->status;
        }
        if (ok.bad_data) {
            bool sent = true;
            if (a->bad_data != a->last_bad_data && a->bad_data == 3)
                ok.bad_data = sent =
                    raise_fca_trap(TRAP_ACCEL_BAD_DATA, loss, "Accelerator lost battery power.  Data Loss possible.\n") == 0;
            if (sent) a->last_bad_data = a->bad_data;
        }
        if (ok.battery) {
            bool sent = true;
            if (a->battery_status != a->last_battery_status && a->battery_status == 4)
                ok.battery = sent = raise_fca_trap(TRAP_ACCEL_BATTERY, loss, "Array Accelerator Battery Failed\n") == 0;
            if (sent) a->last_battery_status = a->battery_status;
        }
    }
}

void check_log_traps(storage_box* box, array_trap_kinds& ok) {
    for (log_drive* l = box->log_drives; l && ok.log; l = l->next) {
        if (passes_send_rule(l->status, l->last_status, TRAP_LOG.level)) {
            trap_value v[] = {tv_text(l->box_name), tv_num(l->time), tv_num(l->number), tv_num(l->status)};
            if (raise_fca_trap(TRAP_LOG, v, fmt("Logical drive status changes. Status is now %d\n", l->status).c_str()) !=
                0) {
                ok.log = false;
                break;
            }
        }
        l->last_status = l->status;
    }
}

// Until one check has gone through, a drive reports by the send rule; afterwards any change.
void check_phys_traps(storage_box* box, array_trap_kinds& ok) {
    for (phys_drive* d = box->phys_drives; d && ok.phys; d = d->next) {
        bool report = phys_check_done ? d->status != d->last_status
                                      : passes_send_rule(d->status, d->last_status, TRAP_PHYS.level);
        if (report) {
            phys_trap_texts t = phys_values(d);
            trap_value v[] = {tv_text(d->box_name),
                              tv_num(d->time),
                              tv_num(t.bus),
                              tv_num(t.bay),
                              tv_num(d->status),
                              tv_text(t.model.c_str()),
                              tv_text(t.serial.c_str()),
                              tv_text(t.fw.c_str()),
                              tv_num(t.failure_code)};
            std::string text =
                fmt("Physical Drive Status Change. Status is now %d for physical drive on bus %d\n", d->status, t.bus);
            if (raise_fca_trap(TRAP_PHYS, v, text.c_str()) != 0) {
                ok.phys = false;
                break;
            }
        }
        d->last_status = d->status;
        d->monitor_read = 0;
    }
}

void check_spare_traps(storage_box* box, array_trap_kinds& ok) {
    for (spare_drive* s = box->spares; s && ok.spare; s = s->next) {
        if (passes_send_rule(s->status, s->last_status, TRAP_SPARE.level)) {
            trap_value v[] = {tv_text(s->box_name), tv_num(s->time), tv_num(s->bus_number), tv_num(s->bay),
                              tv_num(s->status)};
            if (raise_fca_trap(TRAP_SPARE, v, fmt("Spare Drive Status Change. Status is now %d\n", s->status).c_str()) !=
                0) {
                ok.spare = false;
                break;
            }
        }
        s->last_status = s->status;
        s->refreshed = 0;
    }
}

}  // namespace

void check_array_traps(fca_list*) {
    array_trap_kinds ok;
    for (storage_box* box = box_list_head(1); box; box = box->next) {
        check_ctlr_traps(box, ok);
        check_accel_traps(box, ok);
        check_log_traps(box, ok);
        check_phys_traps(box, ok);
        check_spare_traps(box, ok);
    }
    if (ok.phys) phys_check_done = true;
}

// Meant to be called once per poll, since it opens a new poll for the fixed-file kinds itself: a
// second call would let each kind fire again and rewrite its file. The one-trap limit holds over
// all boxes together, not per box.
void check_ss_traps(storage_box* head) {
    begin_ss_trap_poll();
    // A kind whose trap object could not be made is checked again at the next poll.
    bool power_ok = true, ups_ok = true, fan_ok = true, temp_ok = true;
    // False means not reported, and the caller then leaves the last status alone. If two supplies
    // go from 2 to 3 and from 2 to 4 in one poll, the first is sent and the second keeps last 2,
    // so it is sent at the next poll. Should it be back at 2 by then, nothing is sent for it.
    auto fire = [](bool& ok, const fca_trap_kind& k, std::span<const trap_value> v, const std::string& text) {
        // One trap of a kind per poll: the next change waits, unreported, for the next poll.
        if (!ok || !ss_trap_slot_free(k)) return false;
        if (raise_fca_trap(k, v, text.c_str()) != 0) {
            ok = false;
            return false;
        }
        return true;
    };
    for (storage_box* box = head; box; box = box->next) {
        for (pwr_supply& p : box->power) {
            if (passes_send_rule(p.status, p.last_status, TRAP_SS_POWER.level)) {
                trap_value v[] = {tv_text(box->name), tv_num(box->time),    tv_num(p.bay),    tv_num(p.status),
                                  tv_text(p.serial),  tv_text(p.board_rev), tv_text(p.fw_rev)};
                if (fire(power_ok, TRAP_SS_POWER, v,
                         fmt("Storage system power supply status changed to %d.\n", p.status)))
                    p.last_status = p.status;
            } else {
                // Nothing to send: either no change, or a first status below the level, which is
                // recorded so that the next change counts as one.
                p.last_status = p.status;
            }
            // The UPS status has its own last value and its own kind, so one supply can raise both
            // traps in the same poll.
            if (passes_send_rule(p.ups_status, p.last_ups_status, TRAP_SS_UPS.level)) {
                trap_value v[] = {tv_text(box->name), tv_num(box->time), tv_num(p.bay), tv_num(p.ups_status)};
                if (fire(ups_ok, TRAP_SS_UPS, v,
                         fmt("Storage system power supply UPS status changed to %d.\n", p.ups_status)))
                    p.last_ups_status = p.ups_status;
            } else {
                p.last_ups_status = p.ups_status;
            }
        }
        // A box has a single fan record, but the fans of all boxes compete for the one fan trap of
        // the poll; boxes earlier in the list go first.
        fan_module& f = box->fan;
        if (passes_send_rule(f.status, f.last_status, TRAP_SS_FAN.level)) {
            trap_value v[] = {tv_text(box->name), tv_num(box->time), tv_num(f.location),
                              tv_num(f.status),   tv_text(f.serial), tv_text(f.board_rev)};
            if (fire(fan_ok, TRAP_SS_FAN, v, fmt("Storage system fan status changed to %d.\n", f.status)))
                f.last_status = f.status;
        } else {
            f.last_status = f.status;
        }
        for (temp_sensor& t : box->temps) {
            // The temperature level is 3, where the other storage-system kinds use 4, so a sensor
            // first seen at 3 is already reported.
            if (passes_send_rule(t.status, t.last_status, TRAP_SS_TEMP.level)) {
                trap_value v[] = {tv_text(box->name), tv_num(box->time), tv_num(t.location), tv_num(t.status),
                                  tv_num(t.current)};
                if (fire(temp_ok, TRAP_SS_TEMP, v,
                         fmt("Storage system temperature sensor status changed to %d.\n", t.status)))
                    t.last_status = t.status;
            } else {
                t.last_status = t.status;
            }
        }
    }
}
