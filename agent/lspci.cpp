#include "agent/lspci.h"

#include <cstdio>

#include "hw/hw.h"

int hex_nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// A hexadecimal number of 1 to max_digits digits at the front of s; the rest of s after it.
std::optional<unsigned> take_hex(std::string_view& s, size_t max_digits)
{
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < max_digits && hex_nibble(s[n]) >= 0)
        v = v << 4 | unsigned(hex_nibble(s[n++]));
    if (n == 0 || (n < s.size() && hex_nibble(s[n]) >= 0))
        return std::nullopt;
    s.remove_prefix(n);
    return v;
}

void skip_blanks(std::string_view& s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

// "BB:DD.F" at the start of a header (a domain prefix "DDDD:" is allowed).
bool parse_location(std::string_view s, lspci_function& f)
{
    auto a = take_hex(s, 4);
    if (!a || s.empty() || s.front() != ':')
        return false;
    s.remove_prefix(1);
    auto b = take_hex(s, 2);
    if (!b)
        return false;
    if (!s.empty() && s.front() == ':') {  // a was the domain
        s.remove_prefix(1);
        a = b;
        b = take_hex(s, 2);
        if (!b)
            return false;
    }
    if (*a > 0xFF || *b > 0x1F || s.empty() || s.front() != '.')
        return false;
    s.remove_prefix(1);
    auto c = take_hex(s, 1);
    if (!c || *c > 7)
        return false;
    f.bus = uint8_t(*a);
    f.device = uint8_t(*b);
    f.function = uint8_t(*c);
    return true;
}

// A dump row "OO: b0 b1 ... b15" at configuration offset `offset`: the bytes it holds, at
// least `need` of them; none when the row is another one or malformed.
std::optional<std::vector<uint8_t>> parse_row(std::string_view s, unsigned offset, size_t need)
{
    auto off = take_hex(s, 3);
    if (!off || *off != offset || s.empty() || s.front() != ':')
        return std::nullopt;
    s.remove_prefix(1);
    std::vector<uint8_t> bytes;
    for (;;) {
        skip_blanks(s);
        if (s.empty() || bytes.size() == 16)
            break;
        auto b = take_hex(s, 2);
        if (!b)
            return std::nullopt;
        bytes.push_back(uint8_t(*b));
    }
    if (!s.empty() || bytes.size() < need)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::vector<lspci_line> lspci_lines(std::string_view output)
{
    std::vector<lspci_line> lines;
    while (!output.empty()) {
        size_t nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        bool ended = nl != std::string_view::npos;
        if (line.size() > LSPCI_LINE_MAX)
            line = line.substr(0, LSPCI_LINE_MAX);
        // A NUL would end the line for every later string routine; it ends it here too.
        line = line.substr(0, line.find('\0'));
        lines.push_back({line, ended});
        output.remove_prefix(ended ? nl + 1 : output.size());
    }
    return lines;
}

std::vector<lspci_function> parse_lspci_x(std::string_view output, lspci_filter filter)
{
    std::vector<lspci_function> out;
    auto lines = lspci_lines(output);
    bool bad_header = false, bad_row = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!filter(lines[i].text))
            continue;
        lspci_function f;
        f.header.assign(lines[i].text);
        if (!parse_location(lines[i].text, f)) {
            if (!bad_header)
                std::fprintf(stderr, "lspci: controller line without bus:device.function skipped: %s\n",
                             f.header.c_str());
            bad_header = true;
            continue;
        }
        // The three rows after the header belong to it, whatever they hold.
        const lspci_line* rows[3] = {};
        for (size_t k = 0; k < 3 && i + 1 < lines.size(); ++k)
            rows[k] = &lines[++i];
        bool malformed = false;
        if (rows[0]) {
            if (auto b = parse_row(rows[0]->text, 0x00, 4))
                f.id_word = uint32_t((*b)[3]) << 24 | uint32_t((*b)[2]) << 16 | uint32_t((*b)[1]) << 8 | (*b)[0];
            else
                malformed = true;
        }
        if (rows[1]) {
            if (auto b = parse_row(rows[1]->text, 0x10, 2))
                f.bar0_low = uint16_t((*b)[1] << 8 | (*b)[0]);
            else
                malformed = true;
        }
        // A row cut short (no line end) may have lost its last bytes: it gives no subsystem.
        if (rows[2] && rows[2]->ended) {
            if (auto b = parse_row(rows[2]->text, 0x20, 16))
                f.subsys_word = uint32_t((*b)[13]) << 24 | uint32_t((*b)[12]) << 16 |
                                uint32_t((*b)[15]) << 8 | (*b)[14];
            else
                malformed = true;
        }
        if (malformed && !bad_row)
            std::fprintf(stderr, "lspci: malformed configuration rows after \"%s\" ignored\n", f.header.c_str());
        bad_row |= malformed;
        out.push_back(std::move(f));
    }
    return out;
}

std::optional<std::vector<lspci_function>> scan_lspci(lspci_filter filter)
{
    auto text = hw_lspci({"-x"});
    if (!text)
        return std::nullopt;
    return parse_lspci_x(*text, filter);
}
