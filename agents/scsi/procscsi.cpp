/*
 * Turns the text of /proc/scsi/scsi into one record per device and answers lookups by device path
 * from those records. read_proc_scsi replaces the shared proc_scsi_nodes with what parse_proc_scsi
 * returns, so it has to run before either lookup can find anything. The parser opens a node at a
 * "Host:" line and lets the "Vendor:" and "Type:" lines that follow fill in the rest. The listing
 * holds no device paths: they are worked out from the order of the devices.
 */
#include "agents/scsi/procscsi.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "hw/hw.h"

std::vector<proc_scsi_node> proc_scsi_nodes;

namespace {

constexpr std::string_view BLANKS = " \t\r\n";

std::string_view trim(std::string_view s)
{
    size_t b = s.find_first_not_of(BLANKS);
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(BLANKS);
    return s.substr(b, e - b + 1);
}

std::string_view first_word(std::string_view s)
{
    s = trim(s);
    size_t e = s.find_first_of(BLANKS);
    return e == std::string_view::npos ? s : s.substr(0, e);
}

// The text after label up to the next of the line's labels (or the line's end), trimmed;
// none when the label is missing.
std::optional<std::string_view> label_value(std::string_view line, std::string_view label,
                                            std::initializer_list<std::string_view> labels)
{
    // In "Host: scsi0 Channel: 00 Id: 05 Lun: 00" the value of "Host:" ends at the nearest later
    // label, "Channel:", which gives "scsi0". A label with nothing behind it gives an empty value,
    // not none.
    size_t at = line.find(label);
    if (at == std::string_view::npos)
        return std::nullopt;
    size_t start = at + label.size();
    size_t end = line.size();
    for (std::string_view other : labels) {
        size_t o = line.find(other, start);
        if (o != std::string_view::npos && o < end)
            end = o;
    }
    return trim(line.substr(start, end - start));
}

// Copies s into a field of n bytes, cut to n - 1 and NUL-terminated.
void put_field(char* dst, size_t n, std::string_view s)
{
    // n must be at least 1, or n - 1 wraps around and the cut is lost.
    size_t len = s.size() < n - 1 ? s.size() : n - 1;
    if (len)
        std::memcpy(dst, s.data(), len);
    std::memset(dst + len, 0, n - len);
}

// Takes the first word as a whole non-negative number: "05" gives 5, while "5x", "-1", an empty
// value or one beyond 32 bits gives none.
std::optional<int32_t> decimal(std::optional<std::string_view> v)
{
    if (!v)
        return std::nullopt;
    std::string_view w = first_word(*v);
    int32_t out = 0;
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    if (w.empty() || ec != std::errc() || p != w.data() + w.size() || out < 0)
        return std::nullopt;
    return out;
}

void malformed(std::string_view line)
{
    // The view has no terminating NUL, so the precision bounds what is printed.
    std::fprintf(stderr, "vxascsid: malformed line in /proc/scsi/scsi skipped: %.*s\n",
                 static_cast<int>(line.size() > 79 ? 79 : line.size()), line.data());
}

}  // namespace

void copy_trimmed(std::string_view line, char* buf, size_t len)
{
    if (len == 0)
        return;
    size_t b = line.find_first_not_of(" \t");
    put_field(buf, len, b == std::string_view::npos ? std::string_view() : line.substr(b));
}

std::vector<proc_scsi_node> parse_proc_scsi(std::string_view text)
{
    std::vector<proc_scsi_node> nodes;
    bool current = false;  // a node is being filled
    int disks = 0, tapes = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::string_view line = trim(raw);
        if (line.starts_with("Host:")) {
            // Cleared before the line is checked, so that the lines following a refused "Host:"
            // line cannot overwrite the previous device's node.
            current = false;
            auto host = label_value(line, "Host:", {"Channel:", "Id:", "Lun:"});
            auto ch = decimal(label_value(line, "Channel:", {"Id:", "Lun:"}));
            auto id = decimal(label_value(line, "Id:", {"Lun:"}));
            auto lun = decimal(label_value(line, "Lun:", {}));
            std::string_view h = host ? first_word(*host) : std::string_view();
            // A host name that does not fit is refused rather than cut, since a cut "scsi" name
            // could equal that of another host.
            if (h.empty() || h.size() >= sizeof proc_scsi_node{}.host || !ch || !id || !lun) {
                malformed(line);
                continue;
            }
            proc_scsi_node n{};
            put_field(n.host, sizeof n.host, h);
            n.channel = *ch;
            n.id = *id;
            n.lun = *lun;
            nodes.push_back(n);
            current = true;
        } else if (line.starts_with("Vendor:")) {
            if (!current)
                continue;
            auto vendor = label_value(line, "Vendor:", {"Model:", "Rev:"});
            auto model = label_value(line, "Model:", {"Rev:"});
            auto rev = label_value(line, "Rev:", {});
            if (!vendor || !model || !rev) {
                malformed(line);
                // The node stays current with these three texts empty, and its "Type:" line is
                // still taken.
                continue;
            }
            proc_scsi_node& n = nodes.back();
            put_field(n.vendor, sizeof n.vendor, first_word(*vendor));
            put_field(n.model, sizeof n.model, first_word(*model));
            put_field(n.rev, sizeof n.rev, first_word(*rev));
        } else if (line.starts_with("Type:")) {
            if (!current)
                continue;
            auto type = label_value(line, "Type:", {"ANSI SCSI revision:"});
            auto ansi = label_value(line, "ANSI SCSI revision:", {});
            if (!type || !ansi) {
                malformed(line);
                continue;
            }
            proc_scsi_node& n = nodes.back();
            // The tests below read the full text instead of n.type, which keeps 16 characters, one
            // fewer than "Sequential-Access" has.
            bool changer = type->find("Changer") != std::string_view::npos;
            put_field(n.type, sizeof n.type, changer ? std::string_view("Changer") : *type);
            put_field(n.ansi_rev, sizeof n.ansi_rev, first_word(*ansi));
            char path[sizeof n.dev_path] = {};
            if (type->find("Direct-Access") != std::string_view::npos) {
                // The kernel's letters end at z; later disks get no path.
                if (disks < 26)
                    std::snprintf(path, sizeof path, "/dev/sd%c", 'a' + disks);
                // Counted past 26 as well, so a later disk never gets a letter again.
                ++disks;
            } else if (type->find("Sequential-Access") != std::string_view::npos) {
                std::snprintf(path, sizeof path, "/dev/nst%d", tapes++);
            } else if (changer) {
                // The number is the node's place among all devices, not among changers: a changer
                // listed after one disk and one tape is /dev/sg2.
                std::snprintf(path, sizeof path, "/dev/sg%zu", nodes.size() - 1);
            }
            put_field(n.dev_path, sizeof n.dev_path, path);
        }
    }
    return nodes;
}

int read_proc_scsi()
{
    auto text = hw_read_file("/proc/scsi/scsi");
    // Assigning the vector invalidates the pointers that find_proc_scsi_node gave out earlier.
    proc_scsi_nodes = text ? parse_proc_scsi(*text) : std::vector<proc_scsi_node>();
    return 0;
}

const proc_scsi_node* find_proc_scsi_node(const char* dev_path)
{
    // Nodes without a path hold an empty string, which the first test keeps from matching an empty
    // dev_path.
    for (const proc_scsi_node& n : proc_scsi_nodes)
        if (n.dev_path[0] && std::strcmp(n.dev_path, dev_path) == 0)
            return &n;
    return nullptr;
}

int find_proc_scsi_dev(const char* dev_path, char* host)
{
    const proc_scsi_node* n = find_proc_scsi_node(dev_path);
    if (!n)
        return -1;
    // Copies the whole 12-byte field with its NUL, so host needs that much room; it is left
    // untouched when no node matches.
    std::memcpy(host, n->host, sizeof n->host);
    return 0;
}
