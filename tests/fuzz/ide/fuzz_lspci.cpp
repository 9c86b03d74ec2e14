// "lspci -x" output as the scanner reads it, whatever lspci (or a damaged PCI bus) prints: the
// IDE agent's controller table from it, and the SCSI agent's filter over the same text.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "agent/lspci.h"
#include "agents/ide/idepci.h"

namespace {

int no_slot(int, int, int) { return 0; }
bool scsi(std::string_view h) { return h.find("SCSI") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const lspci_line& l : lspci_lines(text))
        if (l.text.size() > LSPCI_LINE_MAX)
            __builtin_trap();
    auto fns = parse_lspci_x(text, ide_header);
    pci_ctrl_entry table[IDE_PCI_MAX] = {};
    int raid_flag = 0;
    int n = build_ide_pci_table(fns, table, &raid_flag, no_slot);
    if (n < 0 || n > IDE_PCI_MAX)
        __builtin_trap();
    (void)parse_lspci_x(text, scsi);
    return 0;
}
