// An emulated machine for a system test: vxa-hwsim serving a machine file under a private
// root in /tmp, waited for until it is ready, with its control command and request log.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace vxa::test {

struct HwMachine {
    std::string dir;   // private directory (removed by stop_machine)
    std::string root;  // the hardware root: dir + "/root"
    Proc proc;

    bool ok() const { return proc.pid > 0; }
    // `vxa-hwsim ctl ROOT args...`; its exit status (output in *out when given).
    int ctl(const std::vector<std::string>& args, std::string* out = nullptr) const;
    // The requests answered so far, one line each.
    std::string log() const;
};

// Starts vxa-hwsim on the machine file and waits until it serves (a test failure and no
// process otherwise). With use_root, VXA_HW_ROOT names its root for this process and the
// programs it starts (a test that already used the seam calls hw_reset_root() after).
HwMachine start_machine(const std::string& machine_file, bool use_root = true);
// Stops it (expecting a clean exit) and removes its directory.
void stop_machine(HwMachine& m);

}  // namespace vxa::test
