// The host name is set by whoever administers the machine (or a DHCP answer) and reaches the
// log prefix and the sysName of traps. Each input becomes the host name of this process's own
// UTS namespace (at most 64 bytes, as the kernel takes it), then both readers read it back: a
// name is taken up to its first zero byte, the log prefix cuts it at its first '.', and an empty
// node name falls back to the kernel's host name file.
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/log.h"
#include "fuzz_input.h"
#include "peer/traps.h"
#include "tests/fuzz/shared/expect.h"

using fuzzshared::expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Never the machine's own name: a namespace of this process alone, or no run at all.
    if (unshare(CLONE_NEWUTS) != 0) {
        std::perror("fuzz_traps_hostname: unshare(CLONE_NEWUTS)");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t n = std::min<size_t>(size, 64);
    if (sethostname(reinterpret_cast<const char*>(data), n) != 0) return 0;
    std::string_view given(reinterpret_cast<const char*>(data), n);
    given = given.substr(0, given.find('\0'));

    std::string name = local_host_name();
    if (!given.empty()) {
        expect(name == given);
    } else {
        expect(name.size() < 256 && name.find_first_of(".\n") == std::string::npos);
    }

    expect(agentlog_init("/opt/norvex/bin/vxafuzzd") == 0);
    std::string prefix = log_prefix();
    std::string node(given.substr(0, given.find('.')));
    expect(prefix == node + " vxafuzzd[" + std::to_string(getpid()) + "]: ");
    return 0;
}
