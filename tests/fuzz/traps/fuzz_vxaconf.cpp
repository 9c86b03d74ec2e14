// vxa.conf is edited by hand: read each input as the whole file and check what the readers kept:
// the trap-mail commands and the community, and the master agent's port (vxaXSocketBase),
// which the first matching line gives, whatever follows, and which a line put in front gives.
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "peer/snmpclient.h"
#include "peer/traps.h"
#include "tests/fuzz/shared/files.h"
#include "protocol/datagram.h"
#include "protocol/vxaconf.h"

using fuzzshared::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = std::string(trapfuzz::private_dir()) + "/vxa.conf";
    if (!fuzzshared::write_bytes(path, data, size)) return 0;
    expect(read_vxa_conf(path.c_str()) == 0);

    // Every kept command is a whole, non-empty rest of one line that fits its room.
    queue_node* cursor = alarm_Q;
    while (cursor) {
        auto* e = static_cast<alarm_entry*>(queue_get(&alarm_Q, &cursor, QUEUE_FORWARD));
        expect(e && e->kind == ALARM_KIND_MAIL);
        size_t n = strnlen(e->command, sizeof e->command);
        expect(n > 0 && n <= static_cast<size_t>(ALARM_CMD_ROOM) && !strchr(e->command, '\n'));
        expect(e->command[0] != ' ' && e->command[0] != '\t');
        expect(memmem(data, size, e->command, n) != nullptr);
    }
    const char* community = default_community();
    size_t n = strlen(community);
    expect(n > 0 && n <= static_cast<size_t>(SNMP_COMMUNITY_LEN) && !strpbrk(community, " \t\n"));

    // The first line that names the port decides it; a later one never does.
    const int base = socket_base_from_file(path.c_str());
    std::vector<uint8_t> bytes(data, data + size);
    const std::string_view line = "\nvxaXSocketBase 4242\n";
    bytes.insert(bytes.end(), line.begin(), line.end());
    expect(fuzzshared::write_bytes(path, bytes.data(), bytes.size()));
    const int appended = socket_base_from_file(path.c_str());
    expect(appended == base || (base == SUBAGENT_DEFAULT_BASE && appended == 4242));
    bytes.assign(line.begin() + 1, line.end());
    bytes.insert(bytes.end(), data, data + size);
    expect(fuzzshared::write_bytes(path, bytes.data(), bytes.size()));
    expect(socket_base_from_file(path.c_str()) == 4242);

    traps_reset();
    set_default_community(SNMP_BUILTIN_COMMUNITY);
    return 0;
}
