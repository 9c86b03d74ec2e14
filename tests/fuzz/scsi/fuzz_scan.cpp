// The SCSI agent's device scans over whatever the drives answer: the disk nodes /dev/sda to
// /dev/sdd and the tape nodes /dev/nst0 to /dev/nst3 are hostile emulated devices, and each
// input is their script (tests/fuzz/shared/hostile_device.h) for the whole start-up (the first
// scans, the objects) and one poll (the presence scans and the roll-up of conditions). The
// kernel's listing places two disks and two tapes behind each of two controllers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "agent/state.h"
#include "agents/scsi/devices.h"
#include "agents/scsi/hosts.h"
#include "agents/scsi/procscsi.h"
#include "common/obj.h"
#include "hw/hw.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/fuzz/shared/files.h"
#include "tests/fuzz/shared/hostile_device.h"
#include "tests/fuzz/shared/objects.h"
#include "tests/fuzz/shared/quiet_output.h"
#include "tests/support/tempdir.h"

// The framework's hooks, which the fuzzer never calls.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

using fuzzshared::expect;

namespace {

constexpr const char* LISTING =
    "Attached devices:\n"
    "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n"
    "  Vendor: NORVEX   Model: VXD18            Rev: B012\n"
    "  Type:   Direct-Access                    ANSI SCSI revision: 03\n"
    "Host: scsi0 Channel: 00 Id: 01 Lun: 00\n"
    "  Vendor: NORVEX   Model: VXD36            Rev: B014\n"
    "  Type:   Direct-Access                    ANSI SCSI revision: 03\n"
    "Host: scsi0 Channel: 00 Id: 04 Lun: 00\n"
    "  Vendor: NORVEX   Model: TDX7000          Rev: V130\n"
    "  Type:   Sequential-Access                ANSI SCSI revision: 02\n"
    "Host: scsi0 Channel: 00 Id: 05 Lun: 01\n"
    "  Vendor: SONY     Model: SDX-500C         Rev: 0106\n"
    "  Type:   Sequential-Access                ANSI SCSI revision: 02\n"
    "Host: scsi1 Channel: 00 Id: 00 Lun: 00\n"
    "  Vendor: NORVEX   Model: VXD18            Rev: B012\n"
    "  Type:   Direct-Access                    ANSI SCSI revision: 03\n"
    "Host: scsi1 Channel: 00 Id: 02 Lun: 00\n"
    "  Vendor: NORVEX   Model: VXD72            Rev: C001\n"
    "  Type:   Direct-Access                    ANSI SCSI revision: 03\n"
    "Host: scsi1 Channel: 00 Id: 03 Lun: 00\n"
    "  Vendor: NORVEX   Model: TDX9000          Rev: V200\n"
    "  Type:   Sequential-Access                ANSI SCSI revision: 02\n"
    "Host: scsi1 Channel: 00 Id: 06 Lun: 00\n"
    "  Vendor: NORVEX   Model: TDX9000          Rev: V200\n"
    "  Type:   Sequential-Access                ANSI SCSI revision: 02\n";

bool start()
{
    const std::string& root = vxa::test::process_temp_dir("vxa-fuzz-scsiscan");
    std::error_code ec;
    std::filesystem::create_directories(root + "/proc/scsi", ec);
    std::filesystem::create_directories(root + "/objects", ec);
    FILE* f = std::fopen((root + "/proc/scsi/scsi").c_str(), "w");
    if (!f)
        return false;
    std::fputs(LISTING, f);
    std::fclose(f);
    if (!fuzzshared::hostile_serve(root, {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/nst0", "/dev/nst1",
                                          "/dev/nst2", "/dev/nst3"}))
        return false;
    read_proc_scsi();
    return proc_scsi_nodes.size() == 8;
}

// Two controllers, named after the kernel hosts of the listing.
void controllers()
{
    scsi_pci_table.assign(2, scsi_pci_entry{});
    for (size_t i = 0; i < 2; ++i) {
        scsi_pci_entry& e = scsi_pci_table[i];
        e.bus = 1;
        e.device = static_cast<uint8_t>(4 + i);
        e.slot = static_cast<uint8_t>(i + 1);
        std::snprintf(e.host, sizeof e.host, "scsi%zu", i);
    }
    build_cntlr_list(1);
}

// One input: the start-up's scans and objects, one poll, and the records checked.
void scan_once(std::span<const uint8_t> script)
{
    fuzzshared::hostile_feed(script);
    controllers();
    std::memset(disk_slot_opened, 0, sizeof disk_slot_opened);
    std::memset(tape_slot_opened, 0, sizeof tape_slot_opened);

    scan_disks(1);
    scan_tapes(1);
    link_disks_to_cntlr();
    link_tapes_to_cntlr();
    match_scsi_ids();
    create_scsi_mib_obj();
    create_scsi_objs();
    scan_disks(0);
    scan_tapes(0);
    update_conditions();

    size_t disks = 0, tapes = 0;
    for (const scsi_cntlr_rec& c : scsi_cntlrs) {
        expect(c.condition == 1 || c.condition == 2 || c.condition == 4);
        for (const scsi_disk_rec& d : c.disks) {
            fuzzshared::expect_terminated(d.product);
            fuzzshared::expect_terminated(d.revision);
            fuzzshared::expect_terminated(d.vendor);
            fuzzshared::expect_terminated(d.serial);
            expect(d.capacity >= 0);
            expect(d.prefail == 2 || d.prefail == 3);
            ++disks;
        }
        for (const scsi_tape_rec& t : c.tapes) {
            fuzzshared::expect_terminated(t.serial);
            fuzzshared::expect_terminated(t.drive_name);
            fuzzshared::expect_terminated(t.fw_rev);
            fuzzshared::expect_terminated(t.vendor);
            ++tapes;
        }
    }
    expect(disks <= 4 && tapes <= 4);
    fuzzshared::forget_objects();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = start();
    if (!ready)
        std::abort();
    fuzzshared::quiet_output quiet;
    // The agent writes its objects relative to its working directory: the run's own, for the
    // length of one input (the fuzzer's corpus and artifact paths stay relative to the first).
    static const std::string objects = vxa::test::process_temp_dir("vxa-fuzz-scsiscan") + "/objects";
    if (!fuzzshared::in_directory(objects.c_str(), [&] { scan_once({data, size}); }))
        std::abort();
    return 0;
}
