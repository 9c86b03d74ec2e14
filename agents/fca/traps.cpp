#include "agents/fca/traps.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "agent/traps.h"
#include "agents/fca/families.h"

namespace {

constexpr attr_def T(const char* n) { return {n, 256, STRING_TYPE, ACCESS_RD, 1}; }
constexpr attr_def N(const char* n) { return {n, 4, SIGNED_TYPE, ACCESS_RD, 1}; }
constexpr attr_def END = {"", 0, 0, 0, 0};

const attr_def ctlr_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxFcaCntlrBoxIoSlot"),
                                    N("nvxFcaCntlrStatus"), N("nvxFcaCntlrModel"), T("nvxFcaCntlrSerialNumber"),
                                    N("nvxFcaAccelTotalMemory"), END};
const attr_def accel_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"),    N("nvxFcaAccelBoxIoSlot"),
                                     N("nvxFcaAccelStatus"), N("nvxFcaCntlrModel"),    T("nvxFcaAccelSerialNumber"),
                                     N("nvxFcaAccelTotalMemory"), N("nvxFcaAccelErrCode"), END};
const attr_def accel_loss_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxFcaAccelBoxIoSlot"),
                                          N("nvxFcaCntlrModel"), T("nvxFcaAccelSerialNumber"),
                                          N("nvxFcaAccelTotalMemory"), END};
const attr_def log_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxFcaLogDrvIndex"),
                                   N("nvxFcaLogDrvStatus"), END};
const attr_def spare_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxFcaSpareBusNumber"),
                                     N("nvxFcaSpareBay"), N("nvxFcaSpareStatus"), END};
const attr_def phys_trap_attrs[] = {T("nvxSsChassisName"),     N("nvxSsChassisTime"),  N("nvxFcaPhyDrvBusNumber"),
                                    N("nvxFcaPhyDrvBay"),      N("nvxFcaPhyDrvStatus"), T("nvxFcaPhyDrvModel"),
                                    T("nvxFcaPhyDrvSerialNum"), T("nvxFcaPhyDrvFWRev"), N("nvxFcaPhyDrvFailureCode"),
                                    END};
const attr_def power_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxSsPowerSupplyBay"),
                                     N("nvxSsPowerSupplyStatus"), T("nvxSsPowerSupplySerialNumber"),
                                     T("nvxSsPowerSupplyBoardRevision"), T("nvxSsPowerSupplyFirmwareRevision"), END};
const attr_def ups_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxSsPowerSupplyBay"),
                                   N("nvxSsPowerSupplyUpsStatus"), END};
const attr_def fan_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxSsFanModuleLocation"),
                                   N("nvxSsFanModuleStatus"), T("nvxSsFanModuleSerialNumber"),
                                   T("nvxSsFanModuleBoardRevision"), END};
const attr_def temp_trap_attrs[] = {T("nvxSsChassisName"), N("nvxSsChassisTime"), N("nvxSsTempSensorLocation"),
                                    N("nvxSsTempSensorStatus"), N("nvxSsTempSensorCurrentValue"), END};

uint16_t counters[TC_COUNT];
std::set<int> ss_fired;

}  // namespace

// The ids and file names differ for some kinds; both are what the peer and the mail expect.
const fca_trap_kind TRAP_CTLR = {16020, "%s/trap16007.%d", 3, ctlr_trap_attrs, TC_CTLR};
const fca_trap_kind TRAP_ACCEL = {16017, "%s/trap16004.%d", 4, accel_trap_attrs, TC_ACCEL};
const fca_trap_kind TRAP_ACCEL_BAD_DATA = {16018, "%s/trap16005.%d", 3, accel_loss_trap_attrs, TC_ACCEL};
const fca_trap_kind TRAP_ACCEL_BATTERY = {16019, "%s/trap16006.%d", 4, accel_loss_trap_attrs, TC_ACCEL};
const fca_trap_kind TRAP_LOG = {16001, "%s/trap16001.%d", 3, log_trap_attrs, TC_LOG};
const fca_trap_kind TRAP_SPARE = {16002, "%s/trap16002.%d", 3, spare_trap_attrs, TC_SPARE};
const fca_trap_kind TRAP_PHYS = {16016, "%s/trap16003.%d", 4, phys_trap_attrs, TC_PHYS};
const fca_trap_kind TRAP_SS_POWER = {8021, "%s/trap8017", 4, power_trap_attrs, TC_NONE};
const fca_trap_kind TRAP_SS_UPS = {8018, "%s/trap8018", 4, ups_trap_attrs, TC_NONE};
const fca_trap_kind TRAP_SS_FAN = {8020, "%s/trap8016", 4, fan_trap_attrs, TC_NONE};
const fca_trap_kind TRAP_SS_TEMP = {8019, "%s/trap8019", 3, temp_trap_attrs, TC_NONE};

bool passes_send_rule(uint8_t status, uint8_t last, uint8_t level) {
    return status != last && (last != 0 || status >= level);
}

int trap_data_size(const fca_trap_kind& k) { return attr_table_values(k.attrs); }

uint16_t trap_counter(int kind) { return kind >= 0 && kind < TC_COUNT ? counters[kind] : 0; }

void reset_trap_counters() {
    for (auto& c : counters) c = 0;
    ss_fired.clear();
}

void begin_ss_trap_poll() { ss_fired.clear(); }

bool ss_trap_slot_free(const fca_trap_kind& k) { return ss_fired.count(k.id) == 0; }

int raise_fca_trap(const fca_trap_kind& k, std::span<const trap_value> values, const char* text) {
    char path[OBJ_PATH_LEN + 1];
    if (k.counter >= 0)
        snprintf(path, sizeof path, k.file, fca_dir(), static_cast<int>(counters[k.counter]));
    else
        snprintf(path, sizeof path, k.file, fca_dir());
    if (k.counter >= 0) ++counters[k.counter];

    int rows = attr_table_rows(k.attrs);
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
                if (v.text) strncpy(reinterpret_cast<char*>(data + off), v.text, k.attrs[j].size - 1);
            } else {
                memcpy(data + off, &v.num, 4);
            }
        }
        idx[static_cast<size_t>(j)] = j;
        off += k.attrs[j].size;
    }
    log_data(o);
    send_trap(o, idx.data(), rows, text, k.id);
    release_obj(o);
    if (k.counter < 0) ss_fired.insert(k.id);
    return 0;
}
