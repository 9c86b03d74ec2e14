// Who holds the socket a loopback datagram came from. The fixed ports lie above 1024, so any
// local user can bind one while its rightful owner is not running; the kernel's socket table
// tells whether root holds the sender's port.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The owner uids of the UDP sockets that can send from 127.0.0.1:port, from the texts of the
// kernel's tables (/proc/net/udp and /proc/net/udp6): bound to 127.0.0.1, to every address, or
// (IPv6) to :: or ::ffff:127.0.0.1. Lines that do not parse are passed over.
std::vector<uint32_t> loopback_udp_owners(std::string_view udp, std::string_view udp6, uint16_t port);

// Whether root holds every socket that can send from 127.0.0.1:port (and there is one). A yes
// is kept for a second per port, so a walk reads the tables about once a second; a no is
// looked up afresh each time. When not, *other holds the uid found (-1: no socket).
bool loopback_port_is_root(uint16_t port, int64_t* other);
