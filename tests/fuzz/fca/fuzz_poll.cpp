// The fibre-channel agent's build, rebuild and refresh against controllers whose replies come
// from the input: the emulated machine of the system tests (sim/machines/fca.json: two
// controllers of one box behind the fibre-channel driver, a second-generation controller with
// one array) is served from this process, and each input patches what its controllers and the
// drivers answer. Per input the agent's whole state starts afresh: the devices are scanned,
// the model built, events drained and the model refreshed; then, with the input's second set
// of patches, events are drained again, the model rebuilt and refreshed, and every object's
// data built. Whatever the replies, nothing is read or written outside a buffer or a record,
// and the model keeps to its bounds.
//
// Input: records {sel, a, b, c, d, n, n bytes}, at most 64.
//   sel bit 7: the patch is for the rebuild (else for the first build); bits 0-1: the node
//   (sda, sdb, the second-generation array; 3 is sda); bit 2: a field of the device entry
//   (else a reply).
//   A reply: a picks the command (REPLY_CODES), b its unit, drive or bus (255: any), c << 8 | d
//   the offset; the bytes are laid over the reply there, and no bytes make the command fail.
//   A field: a picks it (FIELDS); the bytes are its value (a number from up to 4 bytes, little-
//   endian, or a text).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agents/fca/builders.h"
#include "agents/fca/devices.h"
#include "agents/fca/families.h"
#include "agents/fca/model.h"
#include "agents/fca/passthru.h"
#include "agents/fca/refresh.h"
#include "hw/hw.h"
#include "sim/models/array_controller.h"
#include "sim/sim.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/fuzz/shared/inproc_machine.h"

int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

using fuzzshared::expect;
using fuzzshared::expect_terminated;

const char* const NODES[3] = {"/devices/0", "/devices/1", "/devices/2/arrays/0"};
const uint8_t REPLY_CODES[] = {0x11, 0x12, 0x15, 0x17, 0x10, 0x50, 0x64, 0x65,
                               0x66, 0x70, 0xA0, 0xA2, 0xA4, 0xC1, 0xD0};
// Device entry fields the drivers' own replies come from, and the kind of each value.
struct field {
    const char* pointer;
    bool text;
};
const field FIELDS[] = {
    {"/scsi/host", false},  {"/scsi/channel", false}, {"/scsi/id", false},     {"/scsi/lun", false},
    {"/board_id", false},   {"/pci/bus", false},      {"/pci/dev", false},     {"/driver_version", true},
    {"/lun", true},         {"/inquiry/type", false}, {"/inquiry/product", true}, {"/present", false},
};

sim_json base;

bool setup() {
    std::string err;
    if (!sim_load_machine(FCA_MACHINE_FILE, base, &err)) {
        std::fprintf(stderr, "fuzz_fca_poll: %s\n", err.c_str());
        return false;
    }
    return inproc_machine_start(base);
}

// The input's patches of one phase applied to the machine document.
void apply(sim_json& m, const uint8_t* data, size_t size, bool rebuild) {
    int records = 0;
    while (size >= 6 && records++ < 64) {
        uint8_t sel = data[0], a = data[1], b = data[2];
        size_t at = size_t(data[3]) << 8 | data[4], n = std::min<size_t>(data[5], size - 6);
        const uint8_t* bytes = data + 6;
        data += 6 + n;
        size -= 6 + n;
        if (bool(sel & 0x80) != rebuild) continue;
        sim_json& dev = m[sim_json::json_pointer(NODES[(sel & 3) % 3])];
        if (sel & 4) {
            const field& f = FIELDS[a % std::size(FIELDS)];
            uint32_t v = 0;
            for (size_t i = 0; i < n && i < 4; ++i) v |= uint32_t(bytes[i]) << (8 * i);
            sim_json value = f.text ? sim_json(std::string(reinterpret_cast<const char*>(bytes), n)) : sim_json(v);
            if (std::string(f.pointer) == "/present") value = bool(v & 1);
            dev[sim_json::json_pointer(f.pointer)] = value;
            continue;
        }
        char key[16];
        uint8_t code = REPLY_CODES[a % std::size(REPLY_CODES)];
        if (b == 255) std::snprintf(key, sizeof key, "0x%02X", code);
        else std::snprintf(key, sizeof key, "0x%02X/%u", code, b);
        if (n == 0) dev["fail"][key] = -1;
        else dev["overlay"][key].push_back({{"at", at}, {"hex", arc_hex({bytes, n})}});
    }
}

void reset_agent() {
    release_fca_lists(&FcaList);
    FcaList = fca_list{};
    for (auto& d : fc_devices()) hw_close(d.fd);
    for (auto& c : nciss_ctlrs()) hw_close(c.fd);
    reset_device_tables();
    reset_error_keys();
    set_request_target(0, 0);
    reset_node_walk();
}

// Every record of the model within its bounds, and every object's data built from it.
void check_and_build() {
    expect(FcaList.condition <= 4);
    for (fca_host* h = FcaList.hosts; h; h = h->next) {
        expect(h->box_list[0] <= HOST_BOX_LIST);
        size_list sizes{};
        build_host_data(h, &sizes);
    }
    for (storage_box* b = box_list_head(1); b; b = b->next) {
        expect(b->buses <= DRV_MAX_BUSES && b->bays <= DRV_MAX_BAYS);
        expect_terminated(b->serial);
        expect_terminated(b->name);
        build_chassis_data(b);
        for (array_ctlr* c : b->ctlrs)
            if (c) {
                expect_terminated(c->serial);
                build_array_data(c);
                build_accel_data(&c->accel);
            }
        for (log_drive* l = b->log_drives; l; l = l->next) {
            expect(l->drive_count <= sizeof l->drive_ids);
            size_list sizes{};
            build_log_data(l, &sizes);
        }
        char path[OBJ_PATH_LEN + 1];
        for (phys_drive* d = b->phys_drives; d; d = d->next) {
            expect_terminated(d->serial);
            expect_terminated(d->model);
            family_path(path, sizeof path, FAM_PHY, d->box_index, d->drive_id);
            build_phy_data(d, path);
            build_threshold_data(&d->thresh, d);
        }
        for (spare_drive* s = b->spares; s; s = s->next) build_spare_data(s);
        for (const backplane_info& bp : b->backplanes) build_backplane_data(&bp);
    }
    uint32_t number = 0;
    for (scsi_attach* a = FcaList.attachments; a; a = a->next) build_scsattach_data(a, ++number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    if (!ready) return 0;
    reset_agent();
    inproc_machine_edit([&](sim_json& m) {
        m = base;
        apply(m, data, size, false);
    });
    scan_fc_devices();
    group_fc_devices();
    scan_nciss_ctlrs();
    CreateFcaLists(&FcaList);
    check_events(&FcaList);
    FcaList.change = 0;
    update_fca_list(&FcaList);
    check_and_build();

    inproc_machine_edit([&](sim_json& m) { apply(m, data, size, true); });
    check_events(&FcaList);
    FcaList.change = 0;
    reset_node_walk();
    FcaList.rebuild = 1;
    CreateFcaLists(&FcaList);
    FcaList.rebuild = 0;
    update_fca_list(&FcaList);
    check_and_build();
    return 0;
}
