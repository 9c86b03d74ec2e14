/*
 * Turns the functions lspci reports into the agent's controller table. scan_pci_ide drives it:
 * ide_header selects the functions, build_ide_pci_table fills entries in scan order, and ide_slot
 * supplies the slot from the shared state's health table. Taking the lookup as a parameter keeps
 * the table builder independent of that global state.
 */
#include "agents/ide/idepci.h"

#include <cstdio>

#include "agents/ide/ideobjs.h"

bool ide_header(std::string_view h)
{
    return h.find("IDE") != std::string_view::npos || h.find("RAID") != std::string_view::npos;
}

int build_ide_pci_table(std::span<const lspci_function> functions, pci_ctrl_entry* table, int* raid_flag,
                        int (*slot_of)(int bus, int device, int function))
{
    int count = 0;
    for (const lspci_function& f : functions) {
        if (count >= IDE_PCI_MAX)
            break;  // further controllers are ignored
        pci_ctrl_entry& e = table[count];
        e.bus = f.bus;
        e.device = f.device;
        e.function = f.function;
        e.slot = uint8_t(slot_of(f.bus, f.device, f.function));
        if (f.id_word)
            e.id_word = *f.id_word;
        if (f.subsys_word)
            e.subsys_word = *f.subsys_word;
        *raid_flag = 0;
        // A header naming both RAID and IDE takes this branch. The entry is already filled by now,
        // but without ++count the next function overwrites it: IDE, foreign RAID, IDE gives a
        // count of 2. Entries at or past the count may hold leftovers.
        if (f.header.find("RAID") != std::string::npos) {
            if (e.subsys_word == SUBSYS_RAID) {
                *raid_flag = 1;
                ++count;
            }
        } else {
            ++count;
        }
    }
    return count;
}

namespace {

int ide_slot(int bus, int device, int function) { return controller_slot(ide().health, bus, device, function); }

}  // namespace

int scan_pci_ide()
{
    ide_state& s = ide();
    auto functions = scan_lspci(ide_header);
    if (!functions) {
        // The scan repeats every poll; one line says it once.
        static bool told = false;
        if (!told) std::fprintf(stderr, "vxaided: lspci -x could not be run; no PCI controllers are known\n");
        told = true;
        // An empty list lets the failed run follow the normal path and yield a count of 0.
        functions.emplace();
    }
    s.pci_count = build_ide_pci_table(*functions, s.ide_pci_table, &s.raid_flag, ide_slot);
    return s.pci_count;
}
