// Trap mail comes from any process that can reach the queue, and the object it names from the
// registry. Each input is an object file (a 16-bit little-endian length, then that many bytes,
// kept as arx/log.3.2 in a private registry) and the rest a MAIL_TRAP message of exactly its
// received length. A message that passes the checks has its variables built from the object and
// put into a trap PDU, as the fan-out does for a destination; nothing is sent.
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/mailitem.h"
#include "fuzz_input.h"
#include "peer/mibdefs.h"
#include "peer/snmpclient.h"
#include "peer/traps.h"
#include "tests/fuzz/shared/files.h"

using fuzzshared::expect;

namespace {

bool hex_text(const std::string& s) {
    if (s.size() % 2) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = trapfuzz::private_dir();
    static const int once = [] {
        std::filesystem::create_directories(dir + "/arx");
        return get_mib_defs();
    }();
    expect(once == 0);
    if (size < 2) return 0;
    size_t obj_len = std::min<size_t>(data[0] | size_t{data[1]} << 8, size - 2);
    if (!fuzzshared::write_bytes(dir + "/arx/log.3.2", data + 2, obj_len)) return 0;
    std::vector<uint8_t> msg(data + 2 + obj_len, data + size);

    mail_trap trap{};
    if (!mail_trap_parse(msg.data(), static_cast<int>(msg.size()), &trap)) return 0;
    const char* name = trap.item->name;
    expect(strnlen(name, sizeof trap.item->name) < sizeof trap.item->name);
    expect(trap.text >= reinterpret_cast<const char*>(msg.data()) &&
           trap.text + strlen(trap.text) < reinterpret_cast<const char*>(msg.data() + msg.size()));
    uint32_t instance[TRAP_MAX_INSTANCES];
    int instances = trap_instance_numbers(name, instance);
    expect(instances >= 0 && instances <= TRAP_MAX_INSTANCES);
    // Only names inside the registry: the fuzzer must not read the machine's other files.
    if (name[0] == '/' || strstr(name, "..")) return 0;

    // Object names are relative to the registry root, the peer's working directory.
    std::vector<trap_var> vars;
    bool built = true;
    if (trap.attr_count > 0) fuzzshared::in_directory(dir.c_str(), [&] { built = trap_attribute_vars(trap, &vars); });
    if (!built) return 0;
    expect(vars.size() <= static_cast<size_t>(trap.attr_count));
    for (const trap_var& v : vars) {
        expect(!v.ids.empty() && v.ids.size() <= static_cast<size_t>(TRAP_MAX_OID));
        expect(strchr("isxo", v.type) != nullptr && v.type != '\0');
        if (v.type == 'x') expect(hex_text(v.value));
    }
    // A value the library refuses ends the trap; either way nothing leaks or goes on the wire.
    if (snmp_pdu* pdu = build_trap_pdu(trap.item->op, vars)) trap_pdu_free(pdu);
    return 0;
}
