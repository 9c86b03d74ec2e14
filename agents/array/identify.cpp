#include "agents/array/identify.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "agent/devices/healthpci.h"
#include "agents/array/blink.h"
#include "agents/array/ctlr.h"
#include "agents/array/drive_decode.h"
#include "agents/array/lasting.h"
#include "agents/array/passes.h"
#include "agents/array/vivedaru.h"
#include "common/bytes.h"
#include "vxa_config.h"

std::array<uint8_t, ID_CTLR_SIZE> id_ctlr{};

board_id cur_board{};
bool cur_multibus = false;
bool cur_perf = false;
int cur_red_mode = 0;
int cur_red_failure = -1;
int drives_per_bus = 7;
int drive_count = 14;

redundant_pair pairs[ARX_MAX_PAIRS];
int pair_count = 0;

uint32_t logdrv_map = 0;
std::array<uint8_t, LOGDRV_STATUS_SIZE> logdrv_status{};
std::array<std::array<uint8_t, CONFIG_SIZE>, ARX_MAX_LOGDRVS> logdrv_config{};
uint16_t configured_map[ARX_MAX_BUSES];
uint16_t failed_map[ARX_MAX_BUSES];
logdrv_geometry logdrv_geom[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
uint16_t spare_map[ARX_MAX_SLOTS][ARX_MAX_BUSES];
uint16_t logdrv_spare_word[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];
uint16_t bus_spare_word[ARX_MAX_SLOTS][ARX_MAX_BUSES][ARX_MAX_LOGDRVS];
int32_t logdrv_rebuild_percent[ARX_MAX_SLOTS][ARX_MAX_LOGDRVS];

spare_status_rec spare_status_map[ARX_MAX_SPARE_RECS];
int spare_status_count = 0;

std::array<uint8_t, POSTED_WRITE_SIZE> posted_write{};
uint8_t accel_off[ARX_MAX_SLOTS];
std::array<std::array<uint8_t, BUS_PARAMS_SIZE>, ARX_MAX_BUSES> bus_params{};
std::array<uint8_t, THRESH_STATUS_SIZE> thresh_status{};
uint8_t thresh_unreadable[ARX_MAX_SLOTS];
uint8_t thresh_read_failed[ARX_MAX_SLOTS];

namespace {

drive_bufs drive_tab[ARX_MAX_SLOTS][ARX_MAX_DRIVES];
char box_texts[ARX_MAX_SLOTS][ARX_BOX_TEXT_LEN];
uint8_t slot_seen_before[ARX_MAX_SLOTS];
uint8_t drive_seen[ARX_MAX_SLOTS][ARX_MAX_DRIVES];
int substitute_slots = 0;
bool nciss_version_told = false;
bool arx_version_told = false;
bool arx_pciinfo_told = false;
health_pci_table health_table{HEALTH_ARRAY, {}};

std::span<const uint8_t> id_bytes() { return id_ctlr; }

// Board ids as the lists write them: vendor:model.
constexpr uint16_t V = static_cast<uint16_t>(MAKER_PCI_VENDOR);
constexpr board_id B(uint16_t model) { return {V, model}; }

constexpr board_id MULTIBUS[] = {B(0x4020), B(0x4030), {0x4030, V}, B(0xAE10), B(0x4031), B(0x4033), B(0x4032),
                                 B(0x4034), B(0xE001), B(0x4040), B(0x4058), B(0x4060), B(0x4048), B(0x4070),
                                 B(0x4080), B(0x4083), B(0x4082), B(0x4051), B(0x4050), {0x1011, 0x0046}};
constexpr board_id PERF[] = {B(0x4030), {0x4030, V}, B(0xAE10), B(0x4031), B(0x4034), B(0x4032), B(0x4040), B(0x4058),
                             B(0x4048), B(0x4070), B(0x4080), B(0x4082), B(0x4050), B(0x4051), B(0x4033)};
constexpr board_id SUBSYS[] = {B(0x4032), B(0x4051), B(0x4050), B(0x4040), B(0x4058),
                               B(0x4048), B(0x4070), B(0x4080), B(0x4082), B(0x4033)};

template <size_t N>
bool in_list(const board_id (&list)[N], board_id b) {
    for (const board_id& x : list)
        if (x == b) return true;
    return false;
}

bool alloc_buf(std::unique_ptr<uint8_t[]>& p, size_t n) {
    if (!p) p.reset(new (std::nothrow) uint8_t[n]());
    return p != nullptr;
}

// The slot from the driver's PCI information: the routing table, else the health table.
int slot_from_pci(const nciss_pci_info& info) {
    return controller_slot(health_table, info.bus, info.dev_fn >> 3, info.dev_fn & 7);
}

void tell_version(const char* fmt_ok, const char* fmt_fail, int r, uint32_t v) {
    if (r == 0)
        fprintf(stderr, fmt_ok, nciss_version_major(v), nciss_version_minor(v), nciss_version_patch(v));
    else
        fprintf(stderr, fmt_fail, r);
}

// Step 3/4 of identification: board id and slot from the driver.
void learn_slot() {
    nciss_pci_info info{};
    if (cur_driver == DRIVER_NCISS) {
        int r = nciss_get_pci_info(cur_fd, &info);
        if (r == 0) {
            cur_board = board_id_from_word(info.board_id);
            cur_slot = slot_from_pci(info);
            set_ctlr_slot(cur_fd, cur_slot);
        } else {
            printf("Status = %d\n", r);
            cur_slot = ++substitute_slots;
            set_ctlr_slot(cur_fd, cur_slot);
        }
        if (!nciss_version_told) {
            nciss_version_told = true;
            uint32_t v = 0;
            int rv = nciss_get_driver_version(cur_fd, &v);
            tell_version("Norvex CISS Driver version %d.%d.%d\n", "NCISS_GETDRIVVER ioctl return code = %d\n", rv, v);
        }
        return;
    }
    int r = vivedaru_get_pci_info(cur_fd, &info);
    if (r == 0) {
        cur_board = board_id_from_word(info.board_id);
        cur_slot = slot_from_pci(info);
        set_ctlr_slot(cur_fd, cur_slot);
        if (!arx_version_told) {
            arx_version_told = true;
            uint32_t v = 0;
            int rv = vivedaru_get_driver_version(cur_fd, &v);
            tell_version("Norvex VANTA2 Driver  version %d.%d.%d\n", "ARXDRIVERVERSION ioctl return code = %d\n", rv,
                         v);
        }
    } else {
        if (!arx_pciinfo_told) {
            arx_pciinfo_told = true;
            printf("ARXGETPCIINFO ioctl return code = %d\n", r);
        }
        cur_slot = ++substitute_slots;
        set_ctlr_slot(cur_fd, cur_slot);
    }
}

void learn_redundancy() {
    cur_red_failure = -1;
    if ((le8(id_bytes(), id_ctlr_off::RED_MODES) & 3) == 0) {
        cur_red_mode = 0;
        return;
    }
    cur_red_mode = le8(id_bytes(), id_ctlr_off::RED_MODE);
    cur_red_failure = le8(id_bytes(), id_ctlr_off::RED_FAILURE);
    std::array<uint8_t, RED_CNTL_PARM_SIZE> red{};
    if (arx_cmd(cur_fd, BMIC_RED_CNTL_PARM, red) != 0) {
        // Without the controller's A and B there is nothing to pair it by.
        fprintf(stderr, "SENSE_RED_CNTL_PARM failed \n");
        return;
    }
    int before = cur_slot;
    note_pair(le8(id_bytes(), id_ctlr_off::RED_STATUS), red[red_parm_off::SLOT_A], red[red_parm_off::SLOT_B]);
    if (cur_slot != before) set_ctlr_slot(cur_fd, cur_slot);
}

// One drive command into the drive's buffer; a failed command leaves the buffer as it was.
bool read_drive_data(uint8_t command, uint8_t* buf, size_t size, uint32_t block) {
    if (!buf) return false;
    uint8_t tmp[PHYS_STAT_SIZE > MON_CONTROLS_SIZE ? PHYS_STAT_SIZE : MON_CONTROLS_SIZE];
    std::memcpy(tmp, buf, size);
    if (arx_cmd(cur_fd, command, tmp, size, 0, block) < 0) return false;
    std::memcpy(buf, tmp, size);
    return true;
}

}  // namespace

void prepare_drive_tables() {
    if (!slot_ok(cur_slot)) return;
    int buses = bus_count();
    if (has_big_maps()) {
        drives_per_bus = le8(id_bytes(), id_ctlr_off::DRIVES_PER_BUS);
        if (drives_per_bus > 16) {
            fprintf(stderr, "Controller reports %d drives per bus, device: %s, slot: %d; using 16\n", drives_per_bus,
                    cur_device, cur_slot);
            drives_per_bus = 16;
        }
        drive_count = buses * drives_per_bus;
        if (drive_count > ARX_MAX_DRIVES) {
            fprintf(stderr, "Controller reports %d drives, device: %s, slot: %d; watching the first %d\n",
                    drive_count, cur_device, cur_slot, ARX_MAX_DRIVES);
            drive_count = ARX_MAX_DRIVES;
        }
    } else {
        drives_per_bus = 7;
        drive_count = 14;
    }
    slot_seen_before[cur_slot] = 1;
    for (int d = 0; d < drive_count; ++d)
        if (drive_present(d) && !alloc_drive_buffers(cur_slot, d))
            fprintf(stderr, "Out of memory for drive %d, device: %s, slot: %d\n", d, cur_device, cur_slot);
}

void read_phys_drive_info() {
    const int slot = cur_slot;
    if (!slot_ok(slot)) return;
    for (int d = 0; d < drive_count && d < ARX_MAX_DRIVES; ++d) {
        if (!drive_present(d)) continue;
        mark_drive_seen(slot, d);
        drive_bufs* b = drive_buffers(slot, d);
        if (!b) continue;
        const uint8_t a = static_cast<uint8_t>(drive_address(d));
        if (cur_perf) {
            if (!read_drive_data(BMIC_ID_PDRIVE, b->id_pdrive.get(), ID_PDRIVE_SIZE, drive_block(a)))
                fprintf(stderr, "ID_PDRIVE passthru failed: slot %d, drive %d\n", slot, d);
            blink_countdown_step();
        }
        if (!read_drive_data(BMIC_RET_PHYS_STAT, b->mon[0].get(), PHYS_STAT_SIZE, monitor_block1(a))) {
            fprintf(stdout, " slot %d drive %d RET_PHYS_STAT passthru failed\n", slot, d);
            fflush(stdout);
        }
        if (!read_drive_data(BMIC_RET_PHYS_STAT, b->mon[1].get(), PHYS_STAT_SIZE, monitor_block2(a)))
            fprintf(stderr, " slot %d drive %d RET_PHYS_STAT passthru failed\n", slot, d);
        if (!read_drive_data(BMIC_MON_THRESHOLDS, b->thresholds.get(), MON_THRESHOLDS_SIZE, drive_block(a)))
            fprintf(stderr, "\nslot %d drive %d  return M & P thresholds failed!\n", slot, d);
        if (!read_drive_data(BMIC_MON_CONTROLS, b->controls.get(), MON_CONTROLS_SIZE, drive_block(a)))
            fprintf(stderr, "\nslot %d drive %d  return M & P controls failed!\n", slot, d);
    }
}

namespace {

void set_monitoring_state() {
    auto put_state = [](drive_bufs* db, uint32_t v) {
        if (db && db->record) put_le32(db->record.get() + DRIVE_RECORD_MON_STATE, v);
    };
    if (cur_perf) {
        for (int d = 0; d < drive_count; ++d) {
            if (!drive_present(d)) continue;
            drive_bufs* db = drive_buffers(cur_slot, d);
            if (!db || !db->id_pdrive) continue;
            put_state(db, (db->id_pdrive[PD_MONITORING] & PD_MONITORED) ? 3 : 2);
        }
        return;
    }
    for (int s = 0; s < ARX_MAX_SLOTS; ++s)
        for (int d = 0; d < 14; ++d) put_state(drive_buffers(s, d), 1);
}

}  // namespace

void add_logdrv_maps(int j) {
    if (!slot_ok(cur_slot) || j < 0 || j >= ARX_MAX_LOGDRVS) return;
    std::span<const uint8_t> cfg = logdrv_config[j];
    std::span<const uint8_t> st = logdrv_status;
    int slot = cur_slot;
    for (int d = 0; d < drive_count; ++d) {
        if (!drive_present(d)) continue;
        if (!has_big_maps()) {
            configured_map[0] |= le16(cfg, CFG_DRIVE_MAP);
            if (cur_multibus || model_low() == 0x10) configured_map[0] |= le16(cfg, CFG_SPARE_MAP);
            failed_map[0] |= le16(st, LDS_FAILED);
            spare_map[slot][0] |= le16(cfg, CFG_SPARE_MAP);
            logdrv_spare_word[slot][j] = le16(cfg, CFG_SPARE_MAP);
            continue;
        }
        int b = d / drives_per_bus;
        if (b >= ARX_MAX_BUSES) break;
        const size_t word = 2 * static_cast<size_t>(b);
        configured_map[b] |= le16(cfg, CFG_DRIVE_MAP_PER_BUS + word) | le16(cfg, CFG_SPARE_MAP_PER_BUS + word);
        failed_map[b] |= le16(st, LDS_FAILED_PER_BUS + word);
        uint16_t w = le16(cfg, CFG_SPARE_MAP_PER_BUS + word);
        if (w >> (d % drives_per_bus) & 1) {
            spare_map[slot][b] |= w;
            logdrv_spare_word[slot][j] = w;
            bus_spare_word[slot][b][j] = w;
        }
    }
}

void store_logdrv_geometry(int j, std::span<const uint8_t> idl) {
    if (!slot_ok(cur_slot) || j < 0 || j >= ARX_MAX_LOGDRVS) return;
    logdrv_geometry& g = logdrv_geom[cur_slot][j];
    uint32_t block_size = le16(idl, IDL_BLOCK_SIZE);
    g.stripe_kb = static_cast<uint32_t>(uint64_t{block_size} * le16(logdrv_config[j], CFG_STRIPE_BLOCKS) / 1024);
    g.id_blocks = le32(idl, IDL_BLOCKS);
    g.config_blocks = le32(logdrv_config[j], CFG_BLOCK_TOTAL);
}

namespace {

int read_logical_drives() {
    int configured = configured_logdrvs();
    int counted = 0;
    for (int j = 0; j < ARX_MAX_LOGDRVS; ++j) {
        if (arx_cmd(cur_fd, BMIC_LOGDRV_STATUS, logdrv_status, static_cast<uint8_t>(j)) != 0) {
            fprintf(stderr, "\nCan't identify logical drive status, device: %s, slot: %d\n", cur_device, cur_slot);
            return -1;
        }
        if (logdrv_status[LDS_UNIT_STATUS] != 2) {
            // The count is checked first, so the map holds only the configured drives.
            if (counted >= configured) break;
            logdrv_map |= 1u << j;
            ++counted;
        }
        if (arx_cmd(cur_fd, BMIC_SENSE_CONFIG, logdrv_config[j], static_cast<uint8_t>(j)) != 0) {
            fprintf(stderr, "\nSense configuration cmd failed, device: %s, slot: %d\n", cur_device, cur_slot);
            return -1;
        }
        add_logdrv_maps(j);
        std::array<uint8_t, ID_LOGDRV_SIZE> idl{};
        int r = arx_cmd(cur_fd, BMIC_ID_LOGDRV, idl, static_cast<uint8_t>(j));
        if (r == ARX_NO_LOGDRV) continue;
        if (r != 0) {
            fprintf(stderr, "\n Identify Logical Drive firmware cmd failed, device:");
            fprintf(stderr, "%s, slot num: %d", cur_device, cur_slot);
            fprintf(stderr, " log drive %d \n", j);
            continue;
        }
        store_logdrv_geometry(j, idl);
    }
    return 0;
}

void read_status_blocks() {
    int slot = cur_slot;
    if (cur_multibus || model_low() == 2) {
        if (arx_cmd(cur_fd, BMIC_POSTED_WRITE, posted_write) != 0) {
            fprintf(stderr,
                    "\nCan't return posted write status for device: %s, slot: %d\nThe Accel attributes for this "
                    "device will not be monitored.\n",
                    cur_device, slot);
            accel_off[slot] = 1;
        }
    }
    if (cur_multibus) {
        int buses = bus_count();
        for (int b = 0; b < buses; ++b)
            if (arx_cmd(cur_fd, BMIC_BUS_PARAMS, bus_params[b], 0, static_cast<uint32_t>(b)) != 0)
                fprintf(stderr, "\nCan't sense bus parameter for device: %s, slot: %d, bus number: %d\n", cur_device,
                        slot, b);
    }
    thresh_status.fill(0);
    thresh_read_failed[slot] = 0;
    if (!thresh_unreadable[slot] && is_primary_ctlr(slot)) {
        if (arx_cmd(cur_fd, BMIC_THRESH_STATUS, thresh_status) != 0) {
            fprintf(stderr,
                    "\nCan't return threshold violation status, device: %s, slot: %d\nRun NORVEX Diagnostic Utility "
                    "to stamp the drives.\n",
                    cur_device, slot);
            thresh_read_failed[slot] = 1;
        }
    }
}

}  // namespace

board_id maker_board(uint16_t model) { return B(model); }
bool is_multibus_board(board_id b) { return in_list(MULTIBUS, b); }
bool is_perf_board(board_id b) { return in_list(PERF, b); }
bool has_subsys_texts(board_id b) { return in_list(SUBSYS, b); }

int bus_count() {
    int n = le8(id_bytes(), id_ctlr_off::BUS_COUNT);
    return n > ARX_MAX_BUSES ? ARX_MAX_BUSES : n;
}

int configured_logdrvs() { return le8(id_bytes(), id_ctlr_off::LOGDRV_COUNT); }

// ---- pairs -------------------------------------------------------------------------------

void note_pair(uint8_t red_status, uint8_t a, uint8_t b) {
    int k = -1;
    for (int i = 0; i < pair_count; ++i)
        if (pairs[i].slot_a == a) {
            k = i;
            break;
        }
    if (k < 0) {
        if (pair_count >= ARX_MAX_PAIRS) {
            fprintf(stderr, "More than %d redundant controller pairs, device: %s, slot: %d: not paired\n",
                    ARX_MAX_PAIRS, cur_device, cur_slot);
            return;
        }
        k = pair_count;
        redundant_pair& p = pairs[k];
        if (cur_slot == a)
            p.slot_a = a;
        else if (cur_slot == b)
            p.slot_b = b;
        if (p.slot_a && p.slot_b) ++pair_count;
    }
    redundant_pair& p = pairs[k];
    bool mine = cur_slot == a || cur_slot == b;
    if (red_status & 0x04) {
        if (mine) {
            p.first_slot = static_cast<uint8_t>(cur_slot);
            p.partner_slot = cur_slot == a ? b : a;
        } else if (p.partner_slot == a) {
            p.first_slot = b;
            cur_slot = b;
        } else if (p.partner_slot == b) {
            p.first_slot = a;
            cur_slot = a;
        }
    } else {
        if (mine) {
            p.partner_slot = static_cast<uint8_t>(cur_slot);
        } else if (p.first_slot == a) {
            p.partner_slot = b;
            cur_slot = b;
        } else if (p.first_slot == b) {
            p.partner_slot = a;
            cur_slot = a;
        }
    }
}

int is_partner_ctlr(int slot) {
    for (int i = 0; i < pair_count; ++i)
        if (pairs[i].partner_slot == slot) return 1;
    return 0;
}

int is_primary_ctlr(int slot) { return !is_partner_ctlr(slot); }

int partner_slot(int slot) {
    for (int i = 0; i < pair_count; ++i) {
        if (pairs[i].first_slot == slot) return pairs[i].partner_slot;
        if (pairs[i].partner_slot == slot) return pairs[i].first_slot;
    }
    return 0;
}

int pair_index(int slot) {
    for (int i = 0; i < pair_count; ++i)
        if (pairs[i].first_slot == slot || pairs[i].partner_slot == slot) return i;
    return -1;
}

int object_slot(int slot) {
    for (int i = 0; i < pair_count; ++i) {
        const redundant_pair& p = pairs[i];
        if ((p.first_slot == slot || p.partner_slot == slot) && p.first_slot && p.partner_slot)
            return p.first_slot < p.partner_slot ? p.first_slot : p.partner_slot;
    }
    return slot;
}

// ---- drive buffers -----------------------------------------------------------------------

drive_bufs* drive_buffers(int slot, int drive) {
    if (!slot_ok(slot) || drive < 0 || drive >= ARX_MAX_DRIVES) return nullptr;
    return &drive_tab[slot][drive];
}

bool alloc_drive_buffers(int slot, int drive) {
    drive_bufs* db = drive_buffers(slot, drive);
    if (!db) return false;
    bool ok = alloc_buf(db->id_pdrive, ID_PDRIVE_SIZE);
    ok = alloc_buf(db->mon[0], PHYS_STAT_SIZE) && ok;
    ok = alloc_buf(db->mon[1], PHYS_STAT_SIZE) && ok;
    ok = alloc_buf(db->thresholds, MON_THRESHOLDS_SIZE) && ok;
    ok = alloc_buf(db->controls, MON_CONTROLS_SIZE) && ok;
    ok = alloc_buf(db->state, DRIVE_STATE_SIZE) && ok;
    ok = alloc_buf(db->record, DRIVE_RECORD_SIZE) && ok;
    return ok;
}

bool alloc_drive_state(int slot, int drive) {
    drive_bufs* db = drive_buffers(slot, drive);
    if (!db) return false;
    bool ok = alloc_buf(db->state, DRIVE_STATE_SIZE);
    return alloc_buf(db->record, DRIVE_RECORD_SIZE) && ok;
}

char* box_text(int slot) { return slot_ok(slot) ? box_texts[slot] : nullptr; }

void mark_drive_seen(int slot, int drive) {
    uint8_t s = static_cast<uint8_t>(slot), d = static_cast<uint8_t>(drive);
    if (s < ARX_MAX_SLOTS && d < ARX_MAX_DRIVES) drive_seen[s][d] = 1;
}

int drive_was_seen(int slot, int drive) {
    uint8_t s = static_cast<uint8_t>(slot), d = static_cast<uint8_t>(drive);
    return (s < ARX_MAX_SLOTS && d < ARX_MAX_DRIVES) ? drive_seen[s][d] : 0;
}

// ---- maps --------------------------------------------------------------------------------

int has_big_maps() { return (le8(id_bytes(), id_ctlr_off::FLAGS) & ID_FLAG_BIG_MAPS) ? 1 : 0; }

int drive_present(int drive) {
    if (drive < 0) return 0;
    if (!has_big_maps()) return drive < 32 && (le32(id_bytes(), id_ctlr_off::DRIVE_MAP) >> drive & 1);
    if (drives_per_bus <= 0) return 0;
    int b = drive / drives_per_bus, t = drive % drives_per_bus;
    if (b >= ARX_MAX_BUSES || t >= 16) return 0;
    return le16(id_bytes(), id_ctlr_off::BUS_DRIVE_MAPS + 2 * b) >> t & 1;
}

int map_bit(int drive, const uint16_t* map) {
    if (drive < 0) return 0;
    if (!has_big_maps()) return drive < 16 && (map[0] >> drive & 1);
    if (drives_per_bus <= 0) return 0;
    int b = drive / drives_per_bus, t = drive % drives_per_bus;
    if (b >= ARX_MAX_BUSES || t >= 16) return 0;
    return map[b] >> t & 1;
}

int drive_configured(int drive) { return map_bit(drive, configured_map); }

int any_configured_drive() {
    if (!has_big_maps()) return 1;
    int words = (drives_per_bus * bus_count() + 15) / 16;
    if (words > ARX_MAX_BUSES) words = ARX_MAX_BUSES;
    for (int i = 0; i < words; ++i)
        if (configured_map[i]) return 1;
    return 0;
}

int drive_bus(int drive) {
    if (has_big_maps()) return drives_per_bus > 0 ? drive / drives_per_bus : 0;
    return (cur_multibus && drive > 6) ? 1 : 0;
}

uint32_t drive_address(int drive) {
    return static_cast<uint32_t>(has_big_maps() ? (drive | 0x80) : drive) & 0xFF;
}

// ---- spare status map --------------------------------------------------------------------

int put_spare_status(int slot, int logdrv, int spare, int status) {
    for (int i = 0; i < spare_status_count; ++i) {
        spare_status_rec& r = spare_status_map[i];
        if (r.slot == slot && r.logdrv == logdrv && r.spare == spare) {
            r.status = static_cast<uint8_t>(status);
            return 0;
        }
    }
    if (spare_status_count >= ARX_MAX_SPARE_RECS) {
        // It stays full (records are never removed): told once, not at every pass.
        tell_lasting(false, "Spare status map full: slot %d logic drive id %d spare id %d not kept\n", slot, logdrv,
                     spare);
        return -1;
    }
    spare_status_map[spare_status_count++] = {static_cast<uint8_t>(slot), static_cast<uint8_t>(logdrv),
                                              static_cast<uint8_t>(spare), static_cast<uint8_t>(status)};
    return 0;
}

int spare_rebuild_percent(int slot, int drive) {
    if (!slot_ok(slot) || drive < 0) return -1;
    int best = -1;
    for (int j = 0; j < ARX_MAX_LOGDRVS; ++j) {
        uint16_t word, bit;
        if (has_big_maps()) {
            if (drives_per_bus <= 0) return -1;
            int b = drive / drives_per_bus;
            if (b >= ARX_MAX_BUSES) return -1;
            word = bus_spare_word[slot][b][j];
            bit = static_cast<uint16_t>(1u << (drive % drives_per_bus));
        } else {
            if (drive >= 16) return -1;
            word = logdrv_spare_word[slot][j];
            bit = static_cast<uint16_t>(1u << drive);
        }
        if (word == bit && logdrv_rebuild_percent[slot][j] > best) best = logdrv_rebuild_percent[slot][j];
    }
    return best;
}

// ---- identification ----------------------------------------------------------------------

void identify_pass_reset() {
    pair_count = 0;
    substitute_slots = 0;
}

void identify_first_reset() {
    memset(pairs, 0, sizeof pairs);
    memset(drive_seen, 0, sizeof drive_seen);
}

void take_identify() {
    cur_board = board_id_from_word(le32(id_bytes(), id_ctlr_off::BOARD_ID));
    if (le32(id_bytes(), id_ctlr_off::NONDISK_MAP) != 0) cur_nondisk = 1;
    for (int b = 0; b < ARX_MAX_BUSES; ++b)
        if (le16(id_bytes(), id_ctlr_off::BUS_NONDISK_MAPS + 2 * b) != 0) cur_nondisk = 1;
}

int identify_ctlr() {
    memset(configured_map, 0, sizeof configured_map);
    memset(failed_map, 0, sizeof failed_map);
    logdrv_map = 0;

    if (arx_cmd(cur_fd, BMIC_ID_CTLR, id_ctlr) != 0) {
        fprintf(stderr, "\nCan't identify controller, device: %s, slot: %d\n", cur_device, cur_slot);
        return -1;
    }
    take_identify();

    learn_slot();
    if (!slot_ok(cur_slot)) {
        fprintf(stderr, "Controller slot %d is beyond the slots watched (0 to %d), device: %s: not monitored\n",
                cur_slot, ARX_MAX_SLOTS - 1, cur_device);
        return IDENTIFY_SKIP;
    }
    learn_redundancy();
    if (!slot_ok(cur_slot)) return IDENTIFY_SKIP;

    if (pass_count == 1) return 0;

    cur_multibus = is_multibus_board(cur_board);
    cur_perf = is_perf_board(cur_board);
    accel_off[cur_slot] = 0;
    if (le8(id_bytes(), id_ctlr_off::BUS_COUNT) > ARX_MAX_BUSES)
        fprintf(stderr, "Controller reports %d buses, device: %s, slot: %d; watching the first %d\n",
                le8(id_bytes(), id_ctlr_off::BUS_COUNT), cur_device, cur_slot, ARX_MAX_BUSES);
    prepare_drive_tables();
    if (is_primary_ctlr(cur_slot)) read_phys_drive_info();
    set_monitoring_state();
    if (read_logical_drives() != 0) return -1;
    read_status_blocks();
    return 0;
}
