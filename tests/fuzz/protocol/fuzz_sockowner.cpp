// /proc/net/udp and /proc/net/udp6 decide whether a loopback datagram comes from root's
// socket; under a damaged or hostile /proc they are any text. The first two input bytes are the
// port (little-endian), the rest the two tables, split at the first 0x01 byte. Besides staying
// sound, the owners found must be the two tables' owners one after the other, and a real table
// line added after the text must add exactly its owner at the end.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/sockowner.h"
#include "tests/fuzz/shared/expect.h"

using fuzzshared::expect;

namespace {

size_t lines(std::string_view t)
{
    size_t n = 1;
    for (char c : t)
        n += c == '\n';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint16_t port = static_cast<uint16_t>(data[0] | data[1] << 8);
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t cut = text.find('\x01');
    std::string_view udp = text.substr(0, cut);
    std::string_view udp6 = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

    std::vector<uint32_t> owners = loopback_udp_owners(udp, udp6, port);
    expect(owners.size() <= lines(udp) + lines(udp6));
    std::vector<uint32_t> v4 = loopback_udp_owners(udp, {}, port), v6 = loopback_udp_owners({}, udp6, port);
    v4.insert(v4.end(), v6.begin(), v6.end());
    expect(v4 == owners);

    char line[160];
    std::snprintf(line, sizeof line,
                  "\n  99: 0100007F:%04X 00000000:0000 07 00000000:00000000 00:00000000 00000000  4242        0 1 2 "
                  "0000000000000000 0\n",
                  port);
    std::string more = std::string(udp) + line;
    std::vector<uint32_t> after = loopback_udp_owners(more, udp6, port);
    std::vector<uint32_t> want = loopback_udp_owners(udp, {}, port);
    want.push_back(4242);
    want.insert(want.end(), v6.begin(), v6.end());
    expect(after == want);
    return 0;
}
