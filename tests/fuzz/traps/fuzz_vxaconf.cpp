// vxa.conf is edited by hand: read each input as the whole file and check what the reader kept.
#include <cstring>

#include "fuzz_input.h"
#include "peer/snmpclient.h"
#include "peer/traps.h"

using trapfuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = std::string(trapfuzz::private_dir()) + "/vxa.conf";
    if (!trapfuzz::write_bytes(path, data, size)) return 0;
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

    traps_reset();
    set_default_community(SNMP_BUILTIN_COMMUNITY);
    return 0;
}
