// The kernel's and lspci's texts as the SCSI agent reads them: the first byte picks the
// reader, the rest is the text (/proc/scsi/scsi, /proc/ioports, an aic7xxx host file, a
// driver directory's names one a line, or "lspci -x" output).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/lspci.h"
#include "agents/scsi/hosts.h"
#include "agents/scsi/procscsi.h"
#include "tests/fuzz/shared/quiet_output.h"

// The framework's hooks, which the fuzzer never calls.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

int any_slot(int bus, int dev, int fn) { return (bus + dev + fn) & 0xFF; }

void check_text(const char* field, size_t n)
{
    if (strnlen(field, n) >= n)
        __builtin_trap();  // every field ends inside its width
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzshared::quiet_output quiet;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0:
        for (const proc_scsi_node& n : parse_proc_scsi(text)) {
            check_text(n.host, sizeof n.host);
            check_text(n.dev_path, sizeof n.dev_path);
            check_text(n.vendor, sizeof n.vendor);
            check_text(n.model, sizeof n.model);
            check_text(n.rev, sizeof n.rev);
            check_text(n.type, sizeof n.type);
            check_text(n.ansi_rev, sizeof n.ansi_rev);
        }
        break;
    case 1:
        if (read_ioports(text, "sym53c8xx").size() > SCSI_IOPORTS_MAX)
            __builtin_trap();
        break;
    case 2:
        (void)aic7xxx_pci_location(text);
        break;
    case 3: {
        std::vector<std::string> names;
        size_t at = 0;
        while (at <= text.size()) {
            size_t nl = text.find('\n', at);
            names.emplace_back(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
            if (nl == std::string_view::npos)
                break;
            at = nl + 1;
        }
        std::vector<scsi_pci_entry> table(3);
        table[1].io_base = 0xe800;
        for (const std::string& h : host_numbers(names)) {
            set_host_name_by_io(table, 0xe800, h);
            set_host_name_by_location(table, 0x0F0F0F, h);
        }
        for (const scsi_pci_entry& e : table)
            check_text(e.host, sizeof e.host);
        break;
    }
    default:
        if (scsi_pci_entries(parse_lspci_x(text, scsi_header), any_slot).size() > SCSI_PCI_MAX)
            __builtin_trap();
        break;
    }
    return 0;
}
