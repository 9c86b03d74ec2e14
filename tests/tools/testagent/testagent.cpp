// vxatestd: a small agent on the shared framework, so every framework and peer manager path
// can be driven before (and besides) the hardware agents.
//
// Options: the framework's -p SECONDS, -s OK|NOT_OK, -t OK|NOT_OK, -i, -h (at least one
// argument is required), and
//   -r DIR     registry directory under the registry root (default "test"), one path
//              component; made at start, removed whole at exit.
//   -o "PATH=NAME:TYPE:ACCESS:VALUE[,NAME:TYPE:ACCESS:VALUE...]"  (repeatable) one more object
//              PATH (relative to the registry root, its name is PATH) with these attributes in
//              this order. TYPE u32|i32|str|raw|oid|ip, ACCESS rw|wr|ro. VALUE is decimal for
//              u32/i32, text for str/oid (room for 64 bytes or the text, whichever is more),
//              hex digit pairs for raw (its size is the byte count), a dotted quad for ip.
//              Every rw/wr attribute gets the test set handler.
//   -S N       the set handler sleeps N seconds in the check phase; -C N in the commit phase.
//   -T FILE    trigger file, read and removed at every poll, one command a line:
//                trap ID PATH|- IDX[,IDX...]|- TEXT...
//                set PATH NAME VALUE
// SIGUSR1 makes a poll due at once. Every poll logs "vxatestd: poll N" to standard error, after
// it has run the trigger file.
//
// The objects made at start, under the registry directory DIR:
//   DIR/testscalar        0 nvxTestMibRevMajor   i32 ro 1
//                         1 nvxTestMibCondition  i32 ro 2
//                         2 nvxTestName          str ro "testscalar"
//                         3 nvxTestValue         u32 rw 0   (test set handler)
//   DIR/testtable.1, .2   0 nvxTestTabIndex      i32 ro N
//                         1 nvxTestTabStatus     i32 ro 2
//                         2 nvxTestTabDescr      str ro "test row N"
//                         3 nvxTestTabValue      u32 rw 0   (test set handler)
//
// The set handler logs "vxatestd: set op=%d obj=%s attr=%s value=%s" (integers in decimal,
// texts as text, raw bytes and addresses in hex), refuses the value 13 and the text "refuse",
// accepts everything else and stores the value in the commit phase; the framework then
// rewrites the object file.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <csignal>

#include "agent/agent.h"
#include "agent/traps.h"
#include "agent/usage.h"
#include "common/obj.h"
#include "common/registry.h"

namespace {

constexpr const char* ME = "vxatestd";
constexpr size_t TEXT_ROOM = 64;

struct attr_def {
    std::string name;
    uint8_t type = UNSIGNED_TYPE;
    uint8_t access = ACCESS_RD;
    std::string value;
};

struct obj_def {
    std::string path;  // relative to the registry root
    std::vector<attr_def> attrs;
};

std::string reg_dir = "test";
std::vector<obj_def> extra_objs;
unsigned check_sleep = 0;
unsigned commit_sleep = 0;
std::string trigger_path;
int poll_count = 0;

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::optional<long long> parse_int(std::string_view s, long long lo, long long hi) {
    std::string t(s);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(t.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return std::nullopt;
    return v;
}

std::optional<uint8_t> parse_type(std::string_view s) {
    if (s == "u32") return UNSIGNED_TYPE;
    if (s == "i32") return SIGNED_TYPE;
    if (s == "str") return STRING_TYPE;
    if (s == "raw") return RAW_TYPE;
    if (s == "oid") return OID_TYPE;
    if (s == "ip") return IPADDR_TYPE;
    return std::nullopt;
}

std::optional<uint8_t> parse_access(std::string_view s) {
    if (s == "rw") return ACCESS_RDWR;
    if (s == "wr") return ACCESS_WR;
    if (s == "ro") return ACCESS_RD;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> parse_hex(std::string_view s) {
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < s.size(); i += 2) {
        std::string byte(s.substr(i, 2));
        char* end = nullptr;
        unsigned long v = strtoul(byte.c_str(), &end, 16);
        if (*end != '\0' || !isxdigit(static_cast<unsigned char>(byte[0]))) return std::nullopt;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// The value bytes of a textual value for an attribute type; nullopt when it does not parse.
std::optional<std::vector<uint8_t>> encode_value(uint8_t type, const std::string& text) {
    switch (type) {
    case UNSIGNED_TYPE:
    case SIGNED_TYPE: {
        auto v = type == UNSIGNED_TYPE ? parse_int(text, 0, UINT32_MAX) : parse_int(text, INT32_MIN, INT32_MAX);
        if (!v) return std::nullopt;
        uint32_t w = static_cast<uint32_t>(*v);
        std::vector<uint8_t> out(4);
        memcpy(out.data(), &w, 4);
        return out;
    }
    case STRING_TYPE:
    case OID_TYPE: {
        std::vector<uint8_t> out(text.begin(), text.end());
        out.push_back(0);
        return out;
    }
    case RAW_TYPE:
        return parse_hex(text);
    case IPADDR_TYPE: {
        in_addr a{};
        if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
        std::vector<uint8_t> out(4);
        memcpy(out.data(), &a, 4);
        return out;
    }
    }
    return std::nullopt;
}

size_t value_room(const attr_def& a, size_t encoded) {
    if (a.type == STRING_TYPE || a.type == OID_TYPE) return encoded > TEXT_ROOM ? encoded : TEXT_ROOM;
    return encoded;
}

// A relative registry path with no empty, "." or ".." component, short enough for a record.
bool safe_rel_path(std::string_view p, bool single) {
    if (p.empty() || p.front() == '/') return false;
    if (strlen(REGISTRY_ROOT) + 1 + p.size() >= OBJ_PATH_LEN) return false;
    auto parts = split(p, '/');
    if (single && parts.size() != 1) return false;
    for (const auto& c : parts)
        if (c.empty() || c == "." || c == "..") return false;
    return true;
}

// "PATH=NAME:TYPE:ACCESS:VALUE[,...]"
std::optional<obj_def> parse_obj_arg(const char* arg) {
    std::string_view s(arg);
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    obj_def d;
    d.path = std::string(s.substr(0, eq));
    if (!safe_rel_path(d.path, false)) return std::nullopt;
    for (const auto& item : split(s.substr(eq + 1), ',')) {
        auto f = split(item, ':');
        if (f.size() < 4 || f[0].empty() || f[0].size() > OBJ_ATTR_NAME_LEN) return std::nullopt;
        attr_def a;
        a.name = f[0];
        auto t = parse_type(f[1]);
        auto acc = parse_access(f[2]);
        if (!t || !acc) return std::nullopt;
        a.type = *t;
        a.access = *acc;
        // The value is the rest of the item, colons and all (an OID or a text may hold them).
        size_t skip = f[0].size() + f[1].size() + f[2].size() + 3;
        a.value = item.substr(skip);
        if (!encode_value(a.type, a.value)) return std::nullopt;
        d.attrs.push_back(std::move(a));
    }
    return d;
}

std::string hex_of(const uint8_t* p, int len) {
    std::string out;
    char b[3];
    for (int i = 0; i < len; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

// The value as the handler logs it.
std::string value_text(uint8_t type, const uint8_t* value, int len) {
    switch (type) {
    case UNSIGNED_TYPE:
    case SIGNED_TYPE: {
        uint32_t w = 0;
        memcpy(&w, value, len < 4 ? static_cast<size_t>(len) : 4);
        return type == UNSIGNED_TYPE ? std::to_string(w) : std::to_string(static_cast<int32_t>(w));
    }
    case STRING_TYPE:
    case OID_TYPE:
        return std::string(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), len));
    default:
        return hex_of(value, len);
    }
}

// Sleeps the whole time unless the agent is asked to stop; signals do not cut it short.
void sleep_seconds(unsigned seconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    // Relative nanosleep steps: the stop signal's handler has run by the time it returns in every
    // build (ThreadSanitizer holds handlers back across calls it does not wrap, clock_nanosleep).
    while (!agent_exit_pending()) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{until.tv_sec - now.tv_sec, until.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0) break;
        nanosleep(&left, nullptr);
    }
}

// Stores value bytes into an attribute within its room; a text keeps its terminating zero.
void store_value(reg_obj* o, obj_attr* attr, const uint8_t* value, size_t len) {
    int idx = static_cast<int>(attr - obj_attrs(o));
    uint8_t* dst = obj_attr_value(o, idx);
    if (!dst) return;
    size_t room = attr->max_size;
    if (attr->type == STRING_TYPE || attr->type == OID_TYPE) {
        size_t n = strnlen(reinterpret_cast<const char*>(value), len);
        if (room == 0) return;
        if (n > room - 1) n = room - 1;
        memset(dst, 0, room);
        memcpy(dst, value, n);
        return;
    }
    size_t n = len < room ? len : room;
    memset(dst, 0, room);
    memcpy(dst, value, n);
    if (attr->type == RAW_TYPE || attr->type == IPADDR_TYPE) attr->cur_size = static_cast<uint16_t>(n);
}

int test_set_handler(int op, reg_obj* o, obj_attr* attr, const uint8_t* value, int len) {
    std::string text = value_text(attr->type, value, len);
    std::string name(attr->name, obj_attr_name_len(attr));
    fprintf(stderr, "%s: set op=%d obj=%s attr=%s value=%s\n", ME, op, o->name, name.c_str(), text.c_str());
    bool integer = attr->type == UNSIGNED_TYPE || attr->type == SIGNED_TYPE;
    if ((integer && text == "13") || (!integer && text == "refuse")) return -1;
    if (op == SET_CHECK && check_sleep) sleep_seconds(check_sleep);
    if (op == SET_COMMIT) {
        if (commit_sleep) sleep_seconds(commit_sleep);
        store_value(o, attr, value, static_cast<size_t>(len));
    }
    return 0;
}

reg_obj* make_object(const obj_def& d) {
    std::vector<std::vector<uint8_t>> values;
    size_t data = 0;
    for (const auto& a : d.attrs) {
        values.push_back(*encode_value(a.type, a.value));
        data += value_room(a, values.back().size());
    }
    std::string path = std::string(REGISTRY_ROOT) + "/" + d.path;
    reg_obj* o = create_obj(&obj_Q, next_obj_id(), path.c_str(), 1, static_cast<int>(data),
                            static_cast<int>(d.attrs.size()));
    if (!o) {
        fprintf(stderr, "%s: cannot create object %s\n", ME, d.path.c_str());
        return nullptr;
    }
    uint8_t* p = obj_data(o);
    for (size_t i = 0; i < d.attrs.size(); ++i) {
        const attr_def& a = d.attrs[i];
        size_t room = value_room(a, values[i].size());
        memcpy(p, values[i].data(), values[i].size());
        init_attr(static_cast<int>(i), &obj_attrs(o)[i], a.name.c_str(), static_cast<int>(room), a.type, a.access, 1,
                  p, a.access == ACCESS_RD ? nullptr : test_set_handler);
        if (a.type == RAW_TYPE || a.type == IPADDR_TYPE) obj_attrs(o)[i].cur_size = static_cast<uint16_t>(values[i].size());
        p += room;
    }
    if (log_data(o) != 0) fprintf(stderr, "%s: cannot write object %s\n", ME, d.path.c_str());
    return o;
}

std::vector<obj_def> built_in_objects() {
    std::vector<obj_def> out;
    out.push_back({reg_dir + "/testscalar",
                   {{"nvxTestMibRevMajor", SIGNED_TYPE, ACCESS_RD, "1"},
                    {"nvxTestMibCondition", SIGNED_TYPE, ACCESS_RD, "2"},
                    {"nvxTestName", STRING_TYPE, ACCESS_RD, "testscalar"},
                    {"nvxTestValue", UNSIGNED_TYPE, ACCESS_RDWR, "0"}}});
    for (int n = 1; n <= 2; ++n)
        out.push_back({reg_dir + "/testtable." + std::to_string(n),
                       {{"nvxTestTabIndex", SIGNED_TYPE, ACCESS_RD, std::to_string(n)},
                        {"nvxTestTabStatus", SIGNED_TYPE, ACCESS_RD, "2"},
                        {"nvxTestTabDescr", STRING_TYPE, ACCESS_RD, "test row " + std::to_string(n)},
                        {"nvxTestTabValue", UNSIGNED_TYPE, ACCESS_RDWR, "0"}}});
    return out;
}

std::string registry_path(const std::string& rel) { return std::string(REGISTRY_ROOT) + "/" + rel; }

// "trap ID PATH|- IDX[,IDX...]|- TEXT..."
bool trigger_trap(const std::string& rest) {
    char id_buf[32], path_buf[128], idx_buf[256];
    int used = 0;
    if (sscanf(rest.c_str(), "%31s %127s %255s %n", id_buf, path_buf, idx_buf, &used) < 3) return false;
    auto id = parse_int(id_buf, INT32_MIN, INT32_MAX);
    if (!id) return false;
    reg_obj* o = nullptr;
    if (strcmp(path_buf, "-") != 0) {
        o = find_obj(&obj_Q, 0, path_buf);
        if (!o) {
            fprintf(stderr, "%s: trigger names no object %s\n", ME, path_buf);
            return false;
        }
    }
    std::vector<int32_t> idx;
    if (strcmp(idx_buf, "-") != 0) {
        for (const auto& piece : split(idx_buf, ',')) {
            auto v = parse_int(piece, 0, INT32_MAX);
            if (!v) return false;
            idx.push_back(static_cast<int32_t>(*v));
        }
    }
    std::string text = used > 0 ? rest.substr(static_cast<size_t>(used)) : "";
    send_trap(o, idx.empty() ? nullptr : idx.data(), static_cast<int>(idx.size()), text.c_str(),
              static_cast<int>(*id));
    return true;
}

// "set PATH NAME VALUE"
bool trigger_set(const std::string& rest) {
    char path_buf[128], name_buf[128];
    int used = 0;
    if (sscanf(rest.c_str(), "%127s %127s %n", path_buf, name_buf, &used) < 2 || used == 0) return false;
    reg_obj* o = find_obj(&obj_Q, 0, path_buf);
    if (!o) return false;
    int idx = find_attr(name_buf, o);
    if (idx < 0) return false;
    obj_attr* attr = &obj_attrs(o)[idx];
    auto bytes = encode_value(attr->type, rest.substr(static_cast<size_t>(used)));
    if (!bytes) return false;
    store_value(o, attr, bytes->data(), bytes->size());
    return log_data(o) == 0;
}

// Takes the trigger file away atomically (a writer may be making a new one) and runs it.
void run_trigger_file() {
    if (trigger_path.empty()) return;
    std::string taken = trigger_path + ".taken";
    if (rename(trigger_path.c_str(), taken.c_str()) != 0) return;
    std::ifstream in(taken);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        bool ok = false;
        if (line.rfind("trap ", 0) == 0)
            ok = trigger_trap(line.substr(5));
        else if (line.rfind("set ", 0) == 0)
            ok = trigger_set(line.substr(4));
        if (!ok) fprintf(stderr, "%s: bad trigger line: %s\n", ME, line.c_str());
    }
    unlink(taken.c_str());
}

std::vector<std::string> extra_dirs() {
    std::vector<std::string> dirs;
    for (const auto& d : extra_objs) {
        std::string p = registry_path(d.path);
        dirs.push_back(p.substr(0, p.rfind('/')));
    }
    return dirs;
}

}  // namespace

int parse_options(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "%s: insufficient arguments\n", progname);
        return -1;
    }
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, ":hp:s:t:ir:o:S:C:T:")) != -1) {
        int r = agent_option(c, optarg, optopt);
        if (r < 0) return -1;
        if (r == 0) continue;
        switch (c) {
        case 'r':
            if (!safe_rel_path(optarg, true)) {
                fprintf(stderr, "%s: Bad registry directory: %s\n", progname, optarg);
                return -1;
            }
            reg_dir = optarg;
            break;
        case 'o': {
            auto d = parse_obj_arg(optarg);
            if (!d) {
                fprintf(stderr, "%s: Bad object argument: %s\n", progname, optarg);
                return -1;
            }
            extra_objs.push_back(std::move(*d));
            break;
        }
        case 'S':
        case 'C': {
            auto v = parse_int(optarg, 0, 3600);
            if (!v) {
                fprintf(stderr, "%s: Bad sleep argument: %s\n", progname, optarg);
                return -1;
            }
            (c == 'S' ? check_sleep : commit_sleep) = static_cast<unsigned>(*v);
            break;
        }
        case 'T':
            trigger_path = optarg;
            break;
        default:
            agent_option('?', nullptr, c);
            return -1;
        }
    }
    // Installed before the objects are written, so a test that sees them may signal at once.
    struct sigaction sa {};
    sa.sa_handler = poll_now_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);

    make_dirs(registry_path(reg_dir).c_str(), 1);
    for (const auto& d : built_in_objects()) make_object(d);
    for (const auto& d : extra_objs) make_object(d);
    return 0;
}

int do_poll() {
    alarm(0);
    run_trigger_file();
    // Logged last, so a test that sees the line knows this poll's triggers have run.
    fprintf(stderr, "%s: poll %d\n", ME, ++poll_count);
    arm_poll_alarm();
    return 0;
}

int agent_cleanup() {
    delete_obj(&obj_Q, nullptr, 0);
    remove_registry_tree(registry_path(reg_dir).c_str());
    for (const auto& dir : extra_dirs())
        if (dir_is_empty(dir.c_str())) remove_registry_tree(dir.c_str());
    return 0;
}
