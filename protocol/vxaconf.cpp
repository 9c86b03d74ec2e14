#include "protocol/vxaconf.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "protocol/datagram.h"

namespace {

constexpr std::string_view BASE_KEY = "vxaXSocketBase";

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The line after its leading blanks, when it starts with key in any case: what follows the key.
bool starts_with_key(std::string_view line, std::string_view key, std::string_view* rest) {
    size_t p = 0;
    while (p < line.size() && is_space(line[p])) ++p;
    if (line.size() - p < key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[p + i])) != std::tolower(static_cast<unsigned char>(key[i])))
            return false;
    *rest = line.substr(p + key.size());
    return true;
}

}  // namespace

bool read_conf_lines(const char* path, const std::function<void(std::string_view line)>& line) {
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) return false;
    char* buf = nullptr;
    size_t room = 0;
    ssize_t got;
    while ((got = getline(&buf, &room, f)) >= 0) {
        std::string_view text(buf, static_cast<size_t>(got));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        line(text);
    }
    free(buf);
    fclose(f);
    return true;
}

int socket_base_from_file(const char* path) {
    unsigned long long base = 0xffffffffULL;
    bool found = false;
    read_conf_lines(path, [&](std::string_view line) {
        std::string_view rest;
        if (found || !starts_with_key(line, BASE_KEY, &rest)) return;
        found = true;
        size_t p = 0;
        while (p < rest.size() && is_space(rest[p])) ++p;
        base = 0;
        // A number past 32 bits reads as the all-ones value, which means "none".
        for (; p < rest.size() && is_digit(rest[p]); ++p) {
            base = base * 10 + static_cast<unsigned>(rest[p] - '0');
            if (base > 0xffffffffULL) base = 0xffffffffULL;
        }
    });
    if (base == 0xffffffffULL) return SUBAGENT_DEFAULT_BASE;
    return static_cast<int>(static_cast<uint32_t>(base));
}
