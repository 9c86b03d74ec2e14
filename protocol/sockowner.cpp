/*
 * Answers whether root alone holds a UDP port on loopback by parsing the kernel's socket tables as
 * text. loopback_port_is_root first looks for an unexpired yes in a small cache, then reads both
 * tables, has loopback_udp_owners gather the matching uids through collect, and reduces them to
 * one verdict. The cache is the only shared state. Its lock is released while the tables are read,
 * so a slow read does not hold up other callers.
 */
#include "protocol/sockowner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr size_t TABLE_MAX = 16u << 20;  // far beyond any real socket table
constexpr auto ROOT_FRESH = std::chrono::seconds(1);

// The tables are the local kernel's own view of its sockets, not hardware, so they are read
// here directly rather than through the hardware seam (which may point at an emulated machine).
std::string read_table(const char* path) {
    // An open failure returns empty text, which later counts as a port with no socket.
    std::string text;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    std::array<char, 16384> buf;
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0 || text.size() + static_cast<size_t>(n) > TABLE_MAX) break;
        text.append(buf.data(), static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// Splits a line at blanks into at most want fields.
std::vector<std::string_view> fields(std::string_view line, size_t want) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (out.size() < want) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

bool parse_hex(std::string_view text, uint64_t* value) {
    // Sixteen hex digits are exactly 64 bits, so strtoull cannot overflow here.
    if (text.empty() || text.size() > 16) return false;
    std::string s(text);
    char* end = nullptr;
    *value = std::strtoull(s.c_str(), &end, 16);
    return end && *end == 0;
}

bool parse_dec(std::string_view text, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    std::string s(text);
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (!end || *end != 0 || v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The table prints each address as the 32-bit words of its network-order bytes, in host order.
bool v4_can_send_loopback(std::string_view addr) {
    uint64_t a = 0;
    return addr.size() == 8 && parse_hex(addr, &a) && (a == 0 || a == htonl(INADDR_LOOPBACK));
}

bool v6_can_send_loopback(std::string_view addr) {
    char mapped[33];
    // On a little-endian host this gives 0000000000000000FFFF00000100007F. The table prints
    // upper-case digits, so the text can be compared directly.
    uint32_t words[4] = {0, 0, htonl(0xFFFF), htonl(INADDR_LOOPBACK)};
    snprintf(mapped, sizeof mapped, "%08X%08X%08X%08X", words[0], words[1], words[2], words[3]);
    return addr == "00000000000000000000000000000000" || addr == mapped;
}

void collect(std::string_view table, bool v6, uint16_t port, std::vector<uint32_t>& owners) {
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string_view::npos) end = table.size();
        std::string_view line = table.substr(at, end - at);
        at = end + 1;
        // sl, local address:port, remote, state, queues, timer, retransmits, uid.
        auto f = fields(line, 8);
        // The heading line drops out here, since its first field does not end in a colon as the
        // numbered rows do.
        if (f.size() < 8 || f[0].empty() || f[0].back() != ':') continue;
        size_t colon = f[1].find(':');
        uint64_t p = 0;
        uint32_t uid = 0;
        // The port is in hex and needs no byte swap: 0100007F:0801 is port 2049.
        if (colon == std::string_view::npos || !parse_hex(f[1].substr(colon + 1), &p) || p != port) continue;
        std::string_view addr = f[1].substr(0, colon);
        if (!(v6 ? v6_can_send_loopback(addr) : v4_can_send_loopback(addr))) continue;
        if (!parse_dec(f[7], &uid)) continue;
        owners.push_back(uid);
    }
}

// Guards root_until, which holds for each port the time its last yes expires.
std::mutex cache_lock;
std::map<uint16_t, std::chrono::steady_clock::time_point> root_until;

}  // namespace

std::vector<uint32_t> loopback_udp_owners(std::string_view udp, std::string_view udp6, uint16_t port) {
    std::vector<uint32_t> owners;
    collect(udp, false, port, owners);
    collect(udp6, true, port, owners);
    return owners;
}

bool loopback_port_is_root(uint16_t port, int64_t* other) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(cache_lock);
        auto it = root_until.find(port);
        if (it != root_until.end() && now < it->second) return true;
    }
    auto owners = loopback_udp_owners(read_table("/proc/net/udp"), read_table("/proc/net/udp6"), port);
    // Starts at -1 for no socket. A first uid replaces it, and after that only nonzero ones do, so
    // 0, 1000, 0 ends at 1000 and one foreign owner outweighs root.
    int64_t found = -1;
    for (uint32_t uid : owners)
        if (uid != 0 || found < 0) found = uid;
    if (found != 0) {
        if (other) *other = found;
        std::lock_guard lock(cache_lock);
        // Drops an expired yes, so the map keeps no entry for a port root has lost.
        root_until.erase(port);
        return false;
    }
    std::lock_guard lock(cache_lock);
    // Counted from before the tables were read, so the answer is never kept longer than a second
    // after the call began.
    root_until[port] = now + ROOT_FRESH;
    return true;
}
