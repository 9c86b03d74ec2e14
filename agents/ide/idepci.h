// The IDE agent's PCI scan: the IDE and RAID controllers of "lspci -x" into the controller
// table, with their slots.
#pragma once

#include <span>
#include <string_view>

#include "agent/lspci.h"
#include "agents/ide/idestate.h"

// True for a header line of an IDE or RAID controller.
bool ide_header(std::string_view header);

// Fills table (at most IDE_PCI_MAX entries) from the scanned functions, in order: an IDE
// header always counts; a RAID header only with the integrated RAID controller's subsystem
// word, else the next controller takes its entry. *raid_flag tells whether the last header
// was that controller. slot_of gives each function's slot. Returns the count.
int build_ide_pci_table(std::span<const lspci_function> functions, pci_ctrl_entry* table, int* raid_flag,
                        int (*slot_of)(int bus, int device, int function));

// Runs the scan into the agent's state; the count.
int scan_pci_ide();
