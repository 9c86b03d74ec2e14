// The one reader of "/opt/norvex/vxa.conf", the system's own configuration file: its lines in
// file order, and the master agent's port (vxaXSocketBase). The peer manager's trap fan-out
// takes its trapemail and snmpDefaultCommunity lines through the same reader.
#pragma once

#include <functional>
#include <string_view>

constexpr const char* VXA_CONF_PATH = "/opt/norvex/vxa.conf";

// Hands every line of the file at path, its newline taken off, to line in file order. False
// when the file cannot be opened.
bool read_conf_lines(const char* path, const std::function<void(std::string_view line)>& line);

// vxaXSocketBase of the file at path: the first line that starts (after blanks, in any case)
// with the key gives the decimal number after it (0 when none follows; a number past 32 bits
// means none); SUBAGENT_DEFAULT_BASE when no line does or the file cannot be read.
int socket_base_from_file(const char* path);
