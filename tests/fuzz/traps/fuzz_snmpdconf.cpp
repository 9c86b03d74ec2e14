// snmpd.conf belongs to another daemon and may hold anything. Each input is used twice: its
// lines go straight to the handlers as the library's reader hands them over (token as written,
// rest of the line), and the whole input is read as snmpd.conf through the library itself.
// Then what the client keeps must be well formed.
#include <strings.h>

#include <cstring>
#include <set>
#include <string_view>

#include "fuzz_input.h"
#include "peer/snmpclient.h"
#include "tests/fuzz/shared/files.h"

using fuzzshared::expect;

namespace {

using handler = void (*)(const char*, char*);

struct registration {
    const char* token;
    handler fn;
};

// The tokens the client registers, each with its handler.
constexpr registration REGISTERED[] = {
    {"rocommunity", community_conf_handler}, {"rwcommunity", community_conf_handler},
    {"com2sec", community_conf_handler},     {"group", community_conf_handler},
    {"view", community_conf_handler},        {"access", community_conf_handler},
    {"sysLocation", community_conf_handler}, {"sysContact", community_conf_handler},
    {"proc", community_conf_handler},        {"exec", community_conf_handler},
    {"disk", community_conf_handler},        {"load", community_conf_handler},
    {"engineBoots", community_conf_handler}, {"oldEngineID", community_conf_handler},
    {"trapcommunity", trapcommunity_conf_handler}, {"trapsink", trapsink_conf_handler},
    {"trap2sink", trapsink_conf_handler},    {"informsink", trapsink_conf_handler},
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The library matches tokens without regard to case; a token nobody registered reaches no handler.
void feed_line(std::string_view line) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    size_t end = 0;
    while (end < line.size() && !blank(line[end])) ++end;
    std::string token(line.substr(0, end));
    std::string_view rest = line.substr(end);
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    std::string value(rest);  // handlers may write into their line
    for (const auto& r : REGISTERED)
        if (strcasecmp(r.token, token.c_str()) == 0) r.fn(token.c_str(), value.data());
}

void check_kept_state() {
    int rw = 0;
    expect(find_community_string(&rw) == nullptr);  // read once already

    char* tc = get_trap_community();
    expect(tc != nullptr);
    size_t n = strlen(tc);
    expect(n > 0 && (n <= static_cast<size_t>(SNMP_TRAP_COMMUNITY_LEN) || strcmp(tc, default_community()) == 0));
    // Trimmed, then cut to its room: only a cut can leave a blank at its end.
    expect(!blank(tc[0]) && tc[0] != '\n' && (n == static_cast<size_t>(SNMP_TRAP_COMMUNITY_LEN) || !blank(tc[n - 1])));
    free(tc);

    int count = -1;
    char** hosts = nullptr;
    char** comms = nullptr;
    int got = get_trap_sinks(&count, &hosts, &comms);
    expect(got == count && count >= 0);
    expect((count == 0) == (hosts == nullptr));
    std::set<std::string> seen;
    for (int i = 0; i < count; ++i) {
        expect(hosts[i] && *hosts[i] && !strpbrk(hosts[i], " \t\n"));
        expect(seen.insert(hosts[i]).second);  // the first line of a host decides
        expect(!comms[i] || (*comms[i] && !strpbrk(comms[i], " \t\n")));
    }
    free_trap_sinks(count, hosts, comms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = trapfuzz::private_dir();
    static const std::string conf = dir + "/snmpd.conf";
    static const int once = [] {
        init_snmp_appname("Rividir_Odad");
        return setenv("SNMPCONFPATH", dir.c_str(), 1);
    }();
    (void)once;
    int prefer_rw = size > 0 && (data[0] & 1);

    // The handlers alone, after a read of an empty configuration.
    unlink(conf.c_str());
    snmp_client_reset();
    int rw = prefer_rw;
    free(find_community_string(&rw));
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        feed_line(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    check_kept_state();

    // The same input as the file, through the library's reader.
    if (!fuzzshared::write_bytes(conf, data, size)) return 0;
    snmp_client_reset();
    rw = prefer_rw;
    if (char* c = find_community_string(&rw)) {
        size_t n = strlen(c);
        expect(n > 0 && n <= static_cast<size_t>(SNMP_COMMUNITY_LEN) && (rw == 0 || rw == 1));
        free(c);
    }
    check_kept_state();
    return 0;
}
