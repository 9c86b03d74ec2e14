// The drive-array agent's passes over whatever the first-generation driver answers: its node
// /dev/arx/c0d0 is a hostile emulated device, and each input is its script
// (tests/fuzz/shared/hostile_device.h) for the agent's start-up: the first pass, the three quick
// passes that fill, create and update its objects, and arx/misc. So the driver's PCI
// information, version and pass-through requests, and every reply a poller then reads, meet a
// refused open, failed requests, odd results, short or malformed replies and a closed
// connection. (The helper serves one connection at a time, and the agent keeps every controller
// it finds open: one node it is; the second-generation driver is fuzz_array_pass's and
// tests/fuzz/hw's.) Per input the agent's whole state starts afresh (arx_reset). Whatever the
// answers, nothing is read or written outside a buffer or a record, and the agent's tables keep
// to their bounds.
#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/agent.h"
#include "agents/array/arxstate.h"
#include "agents/array/schedule.h"
#include "sim/sim.h"
#include "tests/fuzz/array_pass/fresh_agent.h"
#include "tests/fuzz/shared/hostile_device.h"
#include "tests/fuzz/shared/quiet_output.h"
#include "tests/support/tempdir.h"

namespace {

// The machine around the node: the driver loaded (so the first pass opens the node) and a
// routing table that gives PCI device 3 on bus 0 slot 1 (a slot the agent can only learn from a
// table it can read).
constexpr const char* MACHINE = R"({
  "pci": [{"bus": 0, "dev": 3, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"}],
  "pir": {"entries": [{"bus": 0, "dev": 3, "slot": 1}]},
  "files": {"/proc/devices": "Character devices:\n  1 mem\n 60 arx\n\nBlock devices:\n 72 arx\n"}
})";

bool start() {
    const std::string& root = vxa::test::process_temp_dir("vxa-fuzz-arraydrv");
    std::string err;
    if (sim_layout(root, sim_json::parse(MACHINE), &err) != 0) {
        std::fprintf(stderr, "fuzz_array_driver: %s\n", err.c_str());
        return false;
    }
    if (!fuzzshared::hostile_serve(root, {"/dev/arx/c0d0"})) return false;
    offline_array_agent();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = start();
    if (!ready) std::abort();
    fuzzshared::quiet_output quiet;
    fresh_array_agent();
    fuzzshared::hostile_feed({data, size});
    // A pass that fails ends the agent, and so the input.
    bool alive = first_poll() == 0;
    for (int pass = 2; pass <= 4 && alive; ++pass) alive = do_arx() == 0;
    if (alive) do_misc();
    expect_array_bounds(1);  // one node, one controller
    // The script is this input's: nothing may answer from it once the input is done.
    fuzzshared::hostile_feed({});
    return 0;
}
