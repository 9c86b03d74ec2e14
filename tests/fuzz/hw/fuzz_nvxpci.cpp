// The health driver's slot file is whatever the driver (or a damaged /proc) gives: read each
// input as /proc/nvxpci of a hardware root of its own, for every agent's table, and look up
// slots the way the agents do.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/devices/healthpci.h"
#include "hw/hw.h"
#include "tests/support/tempdir.h"

namespace {

// A hardware root of this run's own, removed at exit.
const char* root_dir = "";

bool make_root()
{
    root_dir = vxa::test::process_temp_dir("vxa-fuzz-nvxpci").c_str();
    std::error_code ec;
    std::filesystem::create_directories(std::string(root_dir) + "/proc", ec);
    setenv("VXA_HW_ROOT", root_dir, 1);
    setenv("TZ", "UTC", 1);  // log time stamps without a look at /etc/localtime each time
    hw_reset_root();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = make_root();
    if (!ready)
        return 0;
    static const std::string path = std::string(root_dir) + "/proc/nvxpci";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    for (health_agent a : {HEALTH_ARRAY, HEALTH_IDE, HEALTH_SCSI}) {
        health_pci_table t{a, {}};
        if (read_health_pci_table(t) != 0)
            std::abort();  // the file is there: it must open
        if (t.recs.size() > health_table_capacity(a))
            std::abort();
        for (const health_slot_rec& r : t.recs) {
            int s = health_slot_of(t, r.bus, r.device);
            if (s < 0 || s > 0xFF)
                std::abort();
        }
        int none = health_slot_of(t, 0x1FF, 0x1FF);  // no record has these
        if (none != (a == HEALTH_SCSI ? -1 : 0))
            std::abort();
    }
    return 0;
}
