/*
 * Gives a controller's slot from the PCI routing table or, when that answers 0xFF, from the
 * records parsed out of the health driver's text file. The caller owns the table and must set its
 * agent field first, because it selects the capacity, the warning and the value for no match.
 * Every fallback empties the table and parses the file again, so records of an earlier reading are
 * not reused, even when the open fails.
 */
#include "agent/devices/healthpci.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/devices/pcibios.h"
#include "common/log.h"
#include "hw/hw.h"

namespace {

const char* missing_message(health_agent a)
{
    switch (a) {
    case HEALTH_IDE:
        return "vxaided: Norvex health driver not properly installed.\n";
    case HEALTH_SCSI:
        return "vxascsid: Norvex health driver not installed.\n";
    default:
        return "WARNING: Norvex health driver not installed.\n";
    }
}

// The slot is the number in the two characters just before the line's end.
int trailing_slot(const char* line, size_t len)
{
    // Two characters plus the zero that atoi needs. For "... 12\n" the caller passes the length
    // without the newline, so tail becomes "12"; a tail of " 7" gives 7, as atoi skips the blank.
    char tail[3] = {};
    size_t start = len >= 2 ? len - 2 : 0;
    std::memcpy(tail, line + start, len - start);
    return std::atoi(tail);
}

}  // namespace

size_t health_table_capacity(health_agent agent)
{
    return agent == HEALTH_IDE ? 71 : agent == HEALTH_SCSI ? 32 : 16;
}

int read_health_pci_table(health_pci_table& table)
{
    table.recs.clear();
    FILE* f = hw_fopen("/proc/nvxpci", "r");
    if (!f) {
        std::fputs(missing_message(table.agent), stderr);
        return -1;
    }
    size_t cap = health_table_capacity(table.agent);
    char* line = nullptr;
    size_t linecap = 0;
    ssize_t n;
    size_t short_lines = 0, extra_lines = 0;
    // Whole lines: an over-long line is one record, never two.
    while ((n = getline(&line, &linecap, f)) >= 0) {
        size_t len = static_cast<size_t>(n);
        // Tested before the parse, so these lines are not counted as short ones.
        if (std::strchr(line, '(') || std::strchr(line, ')') || std::strstr(line, "Bus"))
            continue;
        unsigned bus, dev, fn, x1, x2;
        int dec;
        // The first five fields are hexadecimal and the sixth decimal: "10" is bus 16 in the first
        // field but 10 in the last. x1 and x2 only hold their places.
        int got = std::sscanf(line, "%x %x %x %x %x %d", &bus, &dev, &fn, &x1, &x2, &dec);
        if (got < 6) {
            // The span equals the length only for a line of nothing but white space, so blank
            // lines are skipped without being counted.
            short_lines += std::strspn(line, " \t\r\n") != len;
            continue;
        }
        if (table.recs.size() >= cap) {
            ++extra_lines;
            continue;
        }
        int slot;
        if (len > 0 && line[len - 1] == '\n') {
            slot = trailing_slot(line, len - 1);
        } else {
            std::fputs("line not ended with a CR\n", stderr);
            slot = table.agent == HEALTH_ARRAY ? 0 : dec;
        }
        table.recs.push_back({uint8_t(bus), uint8_t(dev), uint8_t(fn), uint8_t(slot)});
    }
    // getline grows this one buffer and reuses it for every line, so it is freed once, after the
    // loop, even if no line was read.
    std::free(line);
    std::fclose(f);
    // One line per reading, however damaged the file: it is read once per controller and pass.
    if (short_lines)
        log_printf(stderr, "/proc/nvxpci: %zu lines without six fields ignored\n", short_lines);
    if (extra_lines)
        log_printf(stderr, "/proc/nvxpci: %zu records beyond the %zu the table holds ignored\n",
                   extra_lines, cap);
    return 0;
}

int health_slot_of(const health_pci_table& table, int bus, int device)
{
    for (const health_slot_rec& r : table.recs)
        if (r.bus == bus && r.device == device)
            return r.slot;
    return table.agent == HEALTH_SCSI ? -1 : 0;
}

int controller_slot(health_pci_table& table, int bus, int device, int function)
{
    // Device and function are packed into one number: device 3, function 1 gives 25.
    int slot = pci_get_slot_number(bus, device * 8 + function);
    if (slot != 0xFF)
        return slot;
    // The result can be ignored: a failed open leaves the table empty, and the lookup below then
    // gives the agent's value for no match.
    read_health_pci_table(table);
    // The slot as the agents store it, a byte: the SCSI agent's "none" reads 0xFF.
    return health_slot_of(table, bus, device) & 0xFF;
}
