/*
 * Lists the SCSI controllers on the PCI bus and finds out which kernel host drives each. The PCI
 * scan fills scsi_pci_table, find_scsi_hosts then writes host names into its entries, by I/O base
 * or by PCI location, and build_cntlr_list makes one controller record per entry at the same
 * position. The steps must run in that order, since the names are copied only when the records are
 * built. Scans later use the host name to find a drive's controller.
 */
#include "agents/scsi/hosts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/devices/healthpci.h"
#include "agent/lspci.h"
#include "agents/scsi/devices.h"
#include "hw/hw.h"
#include "vxa_config.h"

// Entry n here and record n in scsi_cntlrs describe the same controller; set_cntlr_fields and
// map_host_names rely on it.
std::vector<scsi_pci_entry> scsi_pci_table;
std::vector<scsi_cntlr_rec> scsi_cntlrs;

namespace {

// Cuts the first line off the text and returns it without its newline. A last line without a
// newline leaves the text empty, which ends the callers' loops.
std::string_view next_line(std::string_view& text)
{
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    return line;
}

void name_entry(scsi_pci_entry& e, std::string_view host_number)
{
    std::memset(e.host, 0, sizeof e.host);
    // The precision is needed because a string_view need not end in a null character.
    std::snprintf(e.host, sizeof e.host, "scsi%.*s", static_cast<int>(host_number.size()),
                  host_number.data());
}

bool all_digits(std::string_view s)
{
    // At most six digits, so the longest host name is scsi999999, 10 characters.
    return !s.empty() && s.size() <= 6 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int slot_of_controller(int bus, int dev, int fn)
{
    // Static, so one table serves every lookup.
    static health_pci_table table{HEALTH_SCSI, {}};
    return controller_slot(table, bus, dev, fn);
}

}  // namespace

int scsi_model_code(uint32_t identity)
{
    // The identity has the vendor in its low and the device in its high 16 bits: 0x000F1000 is
    // vendor 0x1000, device 0x000F, and gives 8. Unknown pairs give 1, and so does 0, which stands
    // for a function without an identity.
    uint16_t vendor = identity & 0xFFFF, device = identity >> 16;
    if (vendor == 0x1000) {
        switch (device) {
        case 0x0001: return 4;
        case 0x0003: return 6;
        case 0x000A: case 0x000B: return 11;
        case 0x000C: return 10;
        case 0x000F: return 8;
        }
    } else if (vendor == 0x9005) {
        if (device == 0x0080 || device == 0x00C0)
            return 12;
    } else if (vendor == MAKER_PCI_VENDOR_SWAPPED) {
        if (device == 0x1044 || device == 0x1144)
            return 2;
        if (device == 0x3044 || device == 0x3144)
            return 5;
    }
    return 1;
}

bool scsi_header(std::string_view header) { return header.find("SCSI") != std::string_view::npos; }

std::vector<scsi_pci_entry> scsi_pci_entries(const std::vector<lspci_function>& functions,
                                             int (*slot_of)(int bus, int dev, int fn))
{
    std::vector<scsi_pci_entry> out;
    for (const lspci_function& f : functions) {
        if (out.size() >= SCSI_PCI_MAX)
            break;
        // Zeroed, so a function without an I/O range keeps base 0, and host stays empty until a
        // name is found; the naming and copying steps test for that.
        scsi_pci_entry e{};
        e.bus = f.bus;
        e.device = f.device;
        e.function = f.function;
        e.slot = uint8_t(slot_of(f.bus, f.device, f.function));
        e.model = uint8_t(scsi_model_code(f.id_word.value_or(0)));
        // Only an I/O range gives a base: bit 0 of the register set.
        if (f.bar0_low && (*f.bar0_low & 1))
            e.io_base = *f.bar0_low & ~1u;
        out.push_back(e);
    }
    return out;
}

// A failed scan is treated like an empty one: both give an empty table and 0, on which start-up
// ends the program.
int scan_pci_scsi()
{
    auto functions = scan_lspci(scsi_header);
    scsi_pci_table = functions ? scsi_pci_entries(*functions, slot_of_controller)
                               : std::vector<scsi_pci_entry>();
    return static_cast<int>(scsi_pci_table.size());
}

// Collects, in file order, the start of each port range whose line names the driver. A line such
// as "  e000-e0ff : sym53c8xx" gives 0xE000.
std::vector<uint32_t> read_ioports(std::string_view text, std::string_view driver)
{
    std::vector<uint32_t> starts;
    while (!text.empty() && starts.size() < SCSI_IOPORTS_MAX) {
        std::string_view line = next_line(text);
        if (driver.empty() || line.find(driver) == std::string_view::npos)
            continue;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string_view::npos)
            continue;
        // from_chars does not skip white space, so the indentation of nested ranges has to go
        // first.
        line = line.substr(b);
        uint32_t v = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v, 16);
        // The end of the line is tested before *p is read. A number not followed by '-' is no
        // range, and the line is skipped with a message.
        if (ec != std::errc() || p == line.data() + line.size() || *p != '-') {
            std::fprintf(stderr, "vxascsid: unreadable /proc/ioports line skipped: %.*s\n",
                         static_cast<int>(std::min<size_t>(line.size(), 79)), line.data());
            continue;
        }
        starts.push_back(v);
    }
    return starts;
}

std::vector<std::string> host_numbers(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (all_digits(n))
            out.push_back(n);
    // Shorter numbers first, then by text, which is numeric order without conversion: "2" comes
    // before "10". find_scsi_hosts pairs the k-th host with the k-th port range, so the order
    // matters.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return out;
}

// Takes the first line containing "PCI" and reads three hexadecimal numbers from there. "PCI
// 0/c/1" gives 0x000C01, with bus, device and function in one byte each. If that line does not
// parse, later ones are not tried.
std::optional<uint32_t> aic7xxx_pci_location(std::string_view text)
{
    while (!text.empty()) {
        std::string_view line = next_line(text);
        size_t at = line.find("PCI");
        if (at == std::string_view::npos)
            continue;
        // Copied because sscanf needs a terminated string.
        std::string s(line.substr(at));
        unsigned bus, dev, fn;
        if (std::sscanf(s.c_str(), "PCI %x/%x/%x", &bus, &dev, &fn) != 3 || bus > 0xFF ||
            dev > 0xFF || fn > 0xFF)
            return std::nullopt;
        return bus << 16 | dev << 8 | fn;
    }
    return std::nullopt;
}

int set_host_name_by_io(std::vector<scsi_pci_entry>& table, uint32_t io_base,
                        std::string_view host_number)
{
    for (scsi_pci_entry& e : table)
        if (e.io_base == io_base) {
            name_entry(e, host_number);
            return 0;
        }
    return -1;
}

int set_host_name_by_location(std::vector<scsi_pci_entry>& table, uint32_t location,
                              std::string_view host_number)
{
    for (scsi_pci_entry& e : table)
        if ((uint32_t(e.bus) << 16 | uint32_t(e.device) << 8 | e.function) == location) {
            name_entry(e, host_number);
            return 0;
        }
    // No entry has this location, so the host goes to the first one still unnamed; -1 is left for
    // a table whose entries all have names.
    for (scsi_pci_entry& e : table)
        if (!std::strstr(e.host, "scsi")) {
            name_entry(e, host_number);
            return 0;
        }
    return -1;
}

int find_scsi_hosts()
{
    auto drivers = hw_read_dir("/proc/scsi");
    if (!drivers)
        return 0;
    for (const std::string& d : *drivers) {
        if (d != "ncr53c8xx" && d != "sym53c8xx" && d != "aic7xxx")
            continue;
        std::string dir = "/proc/scsi/" + d;
        auto names = hw_read_dir(dir);
        if (!names)
            continue;
        std::vector<std::string> hosts = host_numbers(*names);
        if (d == "aic7xxx") {
            for (const std::string& h : hosts) {
                auto text = hw_read_file(dir + "/" + h);
                auto loc = text ? aic7xxx_pci_location(*text) : std::nullopt;
                // The substitute location means function 15, which PCI does not have (0 to 7), so
                // a host without a readable location goes to the first unnamed entry.
                set_host_name_by_location(scsi_pci_table, loc.value_or(0x0F0F0F), h);
            }
            continue;
        }
        auto ioports = hw_read_file("/proc/ioports");
        std::vector<uint32_t> starts = ioports ? read_ioports(*ioports, d) : std::vector<uint32_t>();
        // Stops at the shorter list; hosts left over get no name in the table.
        for (size_t k = 0; k < hosts.size() && k < starts.size(); ++k)
            set_host_name_by_io(scsi_pci_table, starts[k], hosts[k]);
    }
    return 0;
}

void add_cntlr(int32_t index, const char* host)
{
    scsi_cntlr_rec c{};
    c.index = index;
    c.condition = 2;
    std::snprintf(c.host, sizeof c.host, "%s", host);
    scsi_cntlrs.push_back(std::move(c));
}

void set_cntlr_fields()
{
    for (size_t n = 0; n < scsi_cntlrs.size() && n < scsi_pci_table.size(); ++n) {
        const scsi_pci_entry& e = scsi_pci_table[n];
        scsi_cntlr_rec& c = scsi_cntlrs[n];
        // The slot serves as index, so the functions of one card share it and differ in the bus
        // index: function 0 is bus 1, function 1 is bus 2.
        c.index = e.slot;
        c.bus_index = e.function + 1;
        c.model = e.model;
        c.slot = e.slot;
        c.io_base = e.io_base;
    }
}

void map_host_names()
{
    // Each record takes its own entry's host; one whose host could not be mapped keeps
    // "scsi0" (two functions without I/O ranges must not take each other's name).
    for (size_t n = 0; n < scsi_cntlrs.size() && n < scsi_pci_table.size(); ++n)
        if (scsi_pci_table[n].host[0])
            std::snprintf(scsi_cntlrs[n].host, sizeof scsi_cntlrs[n].host, "%s",
                          scsi_pci_table[n].host);
}

void build_cntlr_list(int first)
{
    // Only the first call builds the list, since clearing it discards the disk and tape records
    // too.
    if (first != 1)
        return;
    scsi_cntlrs.clear();
    for (size_t i = 1; i <= scsi_pci_table.size(); ++i)
        add_cntlr(static_cast<int32_t>(i), "scsi0");
    set_cntlr_fields();
    map_host_names();
}

scsi_cntlr_rec* find_cntlr_by_host(const char* host)
{
    // The first match wins, also when several controllers still carry "scsi0". The pointer is good
    // only until scsi_cntlrs is changed.
    for (scsi_cntlr_rec& c : scsi_cntlrs)
        if (std::strncmp(c.host, host, sizeof c.host) == 0)
            return &c;
    return nullptr;
}
