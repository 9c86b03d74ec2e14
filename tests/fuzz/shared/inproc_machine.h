// An emulated machine served from a thread of the fuzzing process itself: the machine's files
// are laid out once under a private root (VXA_HW_ROOT then names it), each device node is a
// socket answered by the device models of sim/, and the machine document can be changed
// between requests without laying anything out again, so each input can give the controllers
// other replies at the cost of a few map updates.
#pragma once

#include <functional>

#include "sim/sim.h"

// Lays the machine out and starts serving it. Once a process; false when it cannot.
bool inproc_machine_start(const sim_json& machine);
// Runs edit on the machine document while no request is answered.
void inproc_machine_edit(const std::function<void(sim_json&)>& edit);
