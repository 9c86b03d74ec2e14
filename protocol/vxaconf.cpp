#include "protocol/vxaconf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int open_conf_file(const char* path, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return -1;
    };
    if (why) why->clear();
    if (!path) return -1;
    // Looked at before it is opened: opening a device or a FIFO can block or act on its own.
    struct stat st {};
    if (stat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (st.st_size > CONF_MAX_BYTES) return refuse("larger than 1 MiB");
    // Without blocking, and checked again: it may have been replaced in between.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > CONF_MAX_BYTES) {
        close(fd);
        return refuse(S_ISREG(st.st_mode) ? "larger than 1 MiB" : "not a regular file");
    }
    return fd;
}

bool read_conf_lines(const char* path, const std::function<void(std::string_view line)>& line, std::string* why) {
    int fd = open_conf_file(path, why);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return false;
    }
    char* buf = nullptr;
    size_t room = 0;
    ssize_t got;
    // A file that grows while it is read is still read no further than the size allowed.
    off_t total = 0;
    while (total <= CONF_MAX_BYTES && (got = getline(&buf, &room, f)) >= 0) {
        total += got;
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
