/*
 * Runs the emulator under a fresh temporary directory and talks to it through its root: a ready
 * file ends the start-up wait, and a log file shows the requests it served. A pid of -1 marks a
 * machine that did not start; stop_machine then skips the stop but still removes the directory.
 */
#include "hwsim.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace vxa::test {

int HwMachine::ctl(const std::vector<std::string>& args, std::string* out) const
{
    std::vector<std::string> argv{program("sim/vxa-hwsim"), "ctl", root};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out);
}

std::string HwMachine::log() const { return read_file(root + "/.hwsim/requests.log"); }

HwMachine start_machine(const std::string& machine_file, bool use_root)
{
    HwMachine m;
    char t[] = "/tmp/hwsim.XXXXXX";
    if (!mkdtemp(t)) {
        ADD_FAILURE() << "no directory for the machine";
        return m;
    }
    m.dir = t;
    m.root = m.dir + "/root";
    m.proc = start({program("sim/vxa-hwsim"), "--machine", machine_file, "--root", m.root});
    if (!wait_for([&] { return std::filesystem::exists(m.root + "/.hwsim/ready"); }, 20s)) {
        ADD_FAILURE() << "vxa-hwsim did not get ready: " << m.proc.err();
        stop(m.proc, 9);
        m.proc.pid = -1;
        return m;
    }
    // Set only after the ready file appeared, so a failed start leaves the variable as it was.
    if (use_root)
        setenv("VXA_HW_ROOT", m.root.c_str(), 1);
    return m;
}

void stop_machine(HwMachine& m)
{
    if (m.proc.pid > 0) {
        EXPECT_EQ(stop(m.proc), 0) << m.proc.err();
    }
    if (!m.dir.empty())
        std::filesystem::remove_all(m.dir);
}

}  // namespace vxa::test
