// The one reader of "/opt/norvex/vxa.conf", the system's own configuration file: its lines in
// file order, and the master agent's port (vxaXSocketBase). The peer manager's trap fan-out
// takes its trapemail and snmpDefaultCommunity lines through the same reader.
#pragma once

#include <functional>
#include <string>
#include <string_view>

constexpr const char* VXA_CONF_PATH = "/opt/norvex/vxa.conf";

// Configuration is read only from a regular file of at most this many bytes.
constexpr long CONF_MAX_BYTES = 1024 * 1024;

// Opens a configuration file for reading without blocking: a descriptor, or -1 when it cannot
// be opened (errno says why, *why is empty) or is not a regular file of at most CONF_MAX_BYTES
// (a FIFO, a device, a link to one; *why says which).
int open_conf_file(const char* path, std::string* why);

// Hands every line of the file at path, its newline taken off, to line in file order. False
// when the file cannot be opened or is not one to read (open_conf_file, which fills *why).
bool read_conf_lines(const char* path, const std::function<void(std::string_view line)>& line,
                     std::string* why = nullptr);

// vxaXSocketBase of the file at path: the first line that starts (after blanks, in any case)
// with the key gives the decimal number after it (0 when none follows; a number past 32 bits
// means none); SUBAGENT_DEFAULT_BASE when no line does or the file cannot be read.
int socket_base_from_file(const char* path);
