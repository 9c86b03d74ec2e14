// The controller scan of the IDE and SCSI agents: "lspci -x" (run through the hardware seam,
// no shell) read line by line, each line at most LSPCI_LINE_MAX characters. A header line that
// the agent's filter accepts starts a function; the dump lines after it ("00:", "10:", "20:")
// give its identity, first base address register bytes and subsystem. Each agent turns the
// functions into its own table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t LSPCI_LINE_MAX = 127;

// The value of a hexadecimal digit (0-9, a-f, A-F), -1 for any other character.
int hex_nibble(char c);

// One line of the output, without its newline; ended is false for a last line that had none.
// A longer line is cut to LSPCI_LINE_MAX characters and its rest dropped (never read as a
// line of its own).
struct lspci_line {
    std::string_view text;
    bool ended;
};
std::vector<lspci_line> lspci_lines(std::string_view output);

// A function whose header passed the filter. Fields the dump did not give stay unset.
struct lspci_function {
    std::string header;
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    std::optional<uint32_t> id_word;      // device << 16 | vendor (bytes 0-3)
    std::optional<uint16_t> bar0_low;     // bytes 10h and 11h: byte 11h << 8 | byte 10h
    std::optional<uint32_t> subsys_word;  // subsystem vendor << 16 | subsystem id (2Ch-2Fh)
};

// True for a header line that starts a controller of the agent.
using lspci_filter = bool (*)(std::string_view header);

// The filtered functions of the output, in output order. A header whose "bus:device.function"
// does not parse, and a dump line that does not parse, are logged (once per scan and kind) and
// skipped; the lines after a header are never tested as headers.
std::vector<lspci_function> parse_lspci_x(std::string_view output, lspci_filter filter);

// Runs "lspci -x" and parses it; none when lspci could not be run.
std::optional<std::vector<lspci_function>> scan_lspci(lspci_filter filter);
