// The drive-array agent's passes against controllers whose replies come from the input: the
// emulated machine of the system tests (sim/machines/array.json: a first-generation controller
// in slot 1 and a second-generation pair in slots 3 and 4, with drives, logical drives, spares,
// a storage box, an accelerator and a tape drive each) is served from this process, and each
// input patches what its controllers, their tape drives and the drivers answer. Per input the
// agent's whole state starts afresh (arx_reset) and runs the passes of its start-up: the first
// (identification), the pass that fills the previous-state tables, the create pass and the
// first update, with arx/misc; then the input's blink SETs and, with its later patches, one more
// full pass. So every poller reads every reply it asks for (controller, accelerator, storage box,
// logical drives and their performance, spares, physical drives and thresholds, tape drives
// and their counters, the blink countdown), and so do identification and the first-generation
// driver's requests. Whatever the replies, nothing is read or written outside a buffer or a
// record, and the agent's tables keep to their bounds.
//
// Input: records {sel, a, b, c, d, n, n bytes}, at most 64.
//   sel bit 7: the patch is for the later passes (else for the start-up ones); bits 0-1: the
//   controller (/dev/arx/c0d0, /dev/nciss/c0d0, /dev/nciss/c1d0; 3 is the first); bits 2-3:
//   0 a reply: a picks the command (REPLY_CODES), b its unit, drive, bus index or SCSI id
//     (255: any), c << 8 | d the offset; the bytes are laid over the reply there, and no
//     bytes make the command fail: the request with -1 when the offset is 0, else the
//     controller with the offset as its command status;
//   1 a field of the controller's entry: a picks it (FIELDS, whose %u is b % 8); the bytes are
//     its value (a number from up to 4 bytes, little-endian, or a text);
//   2 a LOG SENSE page of the controller's tape drive b % 2: a picks the page (LOG_PAGES),
//     c << 8 | d the offset; the bytes are laid over the page, and no bytes take the tape
//     drive offline;
//   3 a SET of nvxDaPhyDrvBlinkTime: a picks the physical-drive object (in the order of the
//     object list), the bytes are the value; the SETs run in order after the first update.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agents/array/arxstate.h"
#include "agents/array/blink.h"
#include "agents/array/schedule.h"
#include "sim/models/array_controller.h"
#include "sim/sim.h"
#include "tests/fuzz/array_pass/fresh_agent.h"
#include "tests/fuzz/shared/inproc_machine.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/fuzz/shared/quiet_output.h"

using fuzzshared::expect;

namespace {

const char* const NODES[3] = {"/devices/0", "/devices/1", "/devices/2"};
const uint8_t REPLY_CODES[] = {0x11, 0x12, 0x50, 0x10, 0x15, 0xA0, 0xA2, 0xA3, 0xA4, 0x65,
                               0xC1, 0x66, 0x82, 0x92, 0xA8, 0xA7, 0xA9, 0x16, 0x17};
const uint8_t LOG_PAGES[] = {0x02, 0x03, 0x3E, 0x00};

// Entry fields the drivers' own replies and the controller's state come from, and the kind of
// each value; %u is an index into the entry's list.
struct field {
    const char* pointer;
    enum { NUMBER, TEXT, FLAG } kind;
};
const field FIELDS[] = {
    {"/pci/bus", field::NUMBER},
    {"/pci/dev", field::NUMBER},
    {"/pci/fn", field::NUMBER},
    {"/board_id", field::NUMBER},
    {"/driver_version", field::TEXT},
    {"/fail_requests/0x32323333", field::NUMBER},  // ARXGETPCIINFO
    {"/fail_requests/0x31313232", field::NUMBER},  // ARXDRIVERVERSION
    {"/fail_requests/0x28282929", field::NUMBER},  // ARXPASSTHRU
    {"/fail_requests/0x80084201", field::NUMBER},  // NCISS_GETPCIINFO
    {"/fail_requests/0x80044209", field::NUMBER},  // NCISS_GETDRIVVER
    {"/present", field::FLAG},
    {"/drives/%u/present", field::FLAG},
    {"/drives/%u/failed", field::FLAG},
    {"/drives/%u/threshold_passed", field::FLAG},
    {"/logical_drives/%u/status", field::NUMBER},
    {"/logical_drives/%u/spare_status", field::NUMBER},
    {"/bus_devices/%u/present", field::FLAG},
    {"/bus_devices/%u/cleaning_required", field::FLAG},
    {"/bus_devices/%u/cleaning_tape_replace", field::FLAG},
    {"/bus_devices/%u/type", field::NUMBER},
    {"/buses/%u/box", field::FLAG},
    {"/identify/redundancy_status", field::NUMBER},
    {"/identify/redundancy_failure", field::NUMBER},
    {"/accelerator/flags", field::NUMBER},
    {"/accelerator/batteries", field::NUMBER},
    {"/accelerator/battery_map_b", field::NUMBER},
};

sim_json base;

void overlay(sim_json& list, size_t at, const uint8_t* bytes, size_t n) {
    list.push_back({{"at", at}, {"hex", arc_hex({bytes, n})}});
}

// LOG SENSE answers the tape drive's pages as the model makes them, then lays the entry's own
// "fuzz_pages" over them: {"0xNN": [{"at", "hex"}]}.
void hostile_log_sense(arc_scsi_ctx& x) {
    arc_scsi_builtin(x);
    if (x.result != 0 || x.status != 0 || x.cmd.cdb.size() < 3) return;
    const sim_json* dev = arc_bus_device(x.ctlr, x.cmd.bus, x.cmd.target);
    if (!dev || !dev->contains("fuzz_pages")) return;
    char key[8];
    std::snprintf(key, sizeof key, "0x%02X", x.cmd.cdb[2] & 0x3F);
    const sim_json& pages = (*dev)["fuzz_pages"];
    if (!pages.is_object() || !pages.contains(key) || !pages[key].is_array()) return;
    std::span<uint8_t> d = x.cmd.data;
    for (const sim_json& p : pages[key]) {
        const size_t at = p.value("at", size_t{0});
        std::vector<uint8_t> bytes;
        if (at >= d.size() || !sim_hex_bytes(p.value("hex", std::string()), bytes)) continue;
        for (size_t i = 0; i < bytes.size() && at + i < d.size(); ++i) d[at + i] = bytes[i];
    }
}
ARC_SCSI(0x4D, hostile_log_sense);

// Identification asks for the status of every logical drive up to the one past the configured
// count; a controller with only its configured ones is asked for all 32 on every pass, which
// would cost most of an input's time. So each controller gets one more logical drive than its
// identify data counts, as a controller with a logical drive it does not report would have.
void end_logical_drive_loop(sim_json& machine) {
    for (sim_json& dev : machine["devices"]) {
        if (!dev.is_object() || !dev.contains("logical_drives") || !dev["logical_drives"].is_array()) continue;
        dev["identify"]["logical_drives"] = dev["logical_drives"].size();
        dev["logical_drives"].push_back({{"status", 0}, {"drives", sim_json::array()}, {"spares", sim_json::array()}});
    }
}

bool setup() {
    std::string err;
    if (!sim_load_machine(ARRAY_MACHINE_FILE, base, &err)) {
        std::fprintf(stderr, "fuzz_array_pass: %s\n", err.c_str());
        return false;
    }
    end_logical_drive_loop(base);
    if (!inproc_machine_start(base)) return false;
    offline_array_agent();
    return true;
}

struct record {
    uint8_t sel, a, b;
    size_t at;
    const uint8_t* bytes;
    size_t n;
};

// The input's records, in order.
std::vector<record> records_of(const uint8_t* data, size_t size) {
    std::vector<record> out;
    while (size >= 6 && out.size() < 64) {
        record r{data[0], data[1], data[2], size_t(data[3]) << 8 | data[4], data + 6, std::min<size_t>(data[5], size - 6)};
        data += 6 + r.n;
        size -= 6 + r.n;
        out.push_back(r);
    }
    return out;
}

int kind_of(const record& r) { return r.sel >> 2 & 3; }
bool later(const record& r) { return (r.sel & 0x80) != 0; }

void patch_reply(sim_json& dev, const record& r) {
    char key[16];
    const uint8_t code = REPLY_CODES[r.a % std::size(REPLY_CODES)];
    if (r.b == 255) std::snprintf(key, sizeof key, "0x%02X", code);
    else std::snprintf(key, sizeof key, "0x%02X/%u", code, r.b);
    if (r.n == 0) dev["fail"][key] = r.at == 0 ? sim_json(-1) : sim_json({{"status", r.at}});
    else overlay(dev["overlay"][key], r.at, r.bytes, r.n);
}

void patch_field(sim_json& dev, const record& r) {
    const field& f = FIELDS[r.a % std::size(FIELDS)];
    char pointer[64];
    std::snprintf(pointer, sizeof pointer, f.pointer, r.b % 8u);
    uint32_t v = 0;
    for (size_t i = 0; i < r.n && i < 4; ++i) v |= uint32_t(r.bytes[i]) << (8 * i);
    sim_json value = f.kind == field::TEXT   ? sim_json(std::string(reinterpret_cast<const char*>(r.bytes), r.n))
                     : f.kind == field::FLAG ? sim_json(bool(v & 1))
                                             : sim_json(v);
    dev[sim_json::json_pointer(pointer)] = value;
}

void patch_log_page(sim_json& dev, const record& r) {
    if (!dev.contains("bus_devices") || !dev["bus_devices"].is_array() || dev["bus_devices"].empty()) return;
    sim_json& tape = dev["bus_devices"][r.b % dev["bus_devices"].size()];
    if (!tape.is_object()) return;
    if (r.n == 0) {
        tape["offline"] = true;
        return;
    }
    char key[8];
    std::snprintf(key, sizeof key, "0x%02X", LOG_PAGES[r.a % std::size(LOG_PAGES)]);
    overlay(tape["fuzz_pages"][key], r.at, r.bytes, r.n);
}

// The input's patches of one phase laid over the machine document.
void apply(sim_json& m, const std::vector<record>& recs, bool later_passes) {
    for (const record& r : recs) {
        if (later(r) != later_passes) continue;
        try {
            sim_json& dev = m[sim_json::json_pointer(NODES[(r.sel & 3) % 3])];
            switch (kind_of(r)) {
            case 0: patch_reply(dev, r); break;
            case 1: patch_field(dev, r); break;
            case 2: patch_log_page(dev, r); break;
            default: break;
            }
        } catch (const std::exception&) {
            // A field the entry's shape does not take: the patch is left out.
        }
    }
}

std::vector<reg_obj*> phys_objects() {
    std::vector<reg_obj*> out;
    for (queue_node* n = obj_Q; n;) {
        reg_obj* o = static_cast<reg_obj*>(n->data);
        if (std::strncmp(o->name, "arx/phys.", 9) == 0) out.push_back(o);
        n = n->next;
        if (n == obj_Q) break;
    }
    return out;
}

// The blink SETs, as mail dispatch runs them between passes: check, then commit.
void blink_sets(const std::vector<record>& recs) {
    for (const record& r : recs) {
        if (kind_of(r) != 3) continue;
        const std::vector<reg_obj*> phys = phys_objects();
        if (phys.empty()) return;
        reg_obj* o = phys[r.a % phys.size()];
        obj_attr* attr = &obj_attrs(o)[PHYS_BLINK_TIME];
        const int len = static_cast<int>(r.n);
        if (set_blink_time(SET_CHECK, o, attr, r.bytes, len) == 0) set_blink_time(SET_COMMIT, o, attr, r.bytes, len);
    }
}

// The agent's tables within their bounds.
void check_state() {
    expect_array_bounds(ARX_MAX_CTLRS);
    const arx_state& a = arx();
    expect(a.poll_divisor == 1 || a.poll_divisor == FULL_PASS_DIVISOR);
    expect(a.current.drives_per_bus >= 0 && a.current.drives_per_bus <= 16);
    for (const slot_state& s : a.slots) {
        fuzzshared::expect_terminated(s.subsys_text[0]);
        fuzzshared::expect_terminated(s.subsys_text[1]);
        expect(s.tapes.layout == 0 || s.tapes.layout == 1 || s.tapes.layout == TAPE_UNSET);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    if (!ready) return 0;
    fuzzshared::quiet_output quiet;
    const std::vector<record> recs = records_of(data, size);
    fresh_array_agent();
    inproc_machine_edit([&](sim_json& m) {
        m = base;
        apply(m, recs, false);
    });
    // Identification, the previous-state tables, the create pass and the first update; a pass
    // that fails ends the agent, and so the input.
    bool alive = first_poll() == 0;
    for (int pass = 2; pass <= 4 && alive; ++pass) alive = do_arx() == 0;
    check_state();
    if (!alive) return 0;
    blink_sets(recs);
    inproc_machine_edit([&](sim_json& m) { apply(m, recs, true); });
    if (do_arx() == 0) do_misc();
    check_state();
    return 0;
}
