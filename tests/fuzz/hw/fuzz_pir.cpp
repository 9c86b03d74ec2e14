// The firmware area is read from physical memory as data: any bytes may be there. Locate the
// routing table in each input and walk it as the slot lookup does; a table that is accepted
// must lie wholly inside the area and hold whole entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "agent/pcibios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> area(data, size);
    std::optional<size_t> at = pir_locate(area);
    if (!at)
        return 0;
    if (*at % 16 != 0 || *at + sizeof(pir_header) > size)
        std::abort();
    pir_header h;
    std::memcpy(&h, data + *at, sizeof h);
    if (std::memcmp(h.signature, "$PIR", 4) != 0 || h.size < sizeof h ||
        (h.size - sizeof h) % sizeof(pir_entry) != 0 || *at + h.size > size)
        std::abort();
    uint8_t sum = 0;
    for (size_t i = 0; i < h.size; ++i)
        sum = uint8_t(sum + data[*at + i]);
    if (sum != 0)
        std::abort();
    volatile unsigned slots = 0;
    for (size_t off = *at + sizeof h; off < *at + h.size; off += sizeof(pir_entry)) {
        pir_entry e;
        std::memcpy(&e, data + off, sizeof e);
        slots = slots + e.slot + e.bus + e.devfn;
    }
    return 0;
}
