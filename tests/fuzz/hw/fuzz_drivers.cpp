// /proc/devices is the kernel's text, or a damaged one under another hardware root: read each
// input as that file of a hardware root of this run's own and ask for every driver the agents
// look for. A driver counts as loaded when some line, up to its first zero byte, names it.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/devices/pcibios.h"
#include "hw/hw.h"
#include "tests/fuzz/shared/files.h"
#include "tests/support/tempdir.h"

namespace {

const std::string& root()
{
    static const std::string dir = [] {
        const std::string& d = vxa::test::process_temp_dir("vxa-fuzz-drivers");
        std::error_code ec;
        std::filesystem::create_directories(d + "/proc/scsi", ec);
        setenv("VXA_HW_ROOT", d.c_str(), 1);
        hw_reset_root();
        return d;
    }();
    return dir;
}

// What the text says, read apart from the agents' reader.
bool names(std::string_view text, std::string_view want)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        line = line.substr(0, line.find('\0'));
        if (line.find(want) != std::string_view::npos)
            return true;
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string devices = root() + "/proc/devices";
    static const std::string channel = root() + "/proc/scsi/nvxfcTS";
    if (!fuzzshared::write_bytes(devices, data, size))
        std::abort();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The channel driver's file is there for odd-sized inputs, so both answers are met.
    if (size % 2)
        std::fclose(std::fopen(channel.c_str(), "w"));
    else
        std::remove(channel.c_str());

    if (driver_loaded("nciss") != names(text, "nciss") || driver_loaded("vivedaru") != names(text, "arx") ||
        driver_loaded("nvxfc") != int(size % 2) || driver_loaded("other") != 0 || driver_loaded(nullptr) != 0)
        __builtin_trap();
    return 0;
}
