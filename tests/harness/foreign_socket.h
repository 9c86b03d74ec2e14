// A UDP socket of another user at a loopback port: what any local user can do with a port
// above 1024. A child process drops to that user, binds the port and sends one datagram; it
// keeps the socket until the test asks what reached it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vxa::test {

struct ForeignSocket {
    pid_t pid = -1;
    int go = -1;  // the test's end of the pipe that lets the child look and exit

    ForeignSocket() = default;
    ForeignSocket(const ForeignSocket&) = delete;
    ForeignSocket& operator=(const ForeignSocket&) = delete;
    ~ForeignSocket();

    // Forks a child that takes uid (as its group too), binds 127.0.0.1:port and sends len bytes
    // of datagram to 127.0.0.1:to. False when the fork fails.
    bool open(uint32_t uid, uint16_t port, uint16_t to, const void* datagram, size_t len);
    // Lets the child look at what reached its socket and exit: 1 when a datagram whose first
    // byte is kind came, 0 when none did, -1 when the child could not set up or send.
    int received(uint8_t kind);
};

}  // namespace vxa::test
