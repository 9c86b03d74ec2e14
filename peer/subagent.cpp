#include "peer/subagent.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "protocol/sockowner.h"
#include "protocol/vxaconf.h"

namespace {

constexpr int RECV_BUFFER = 1500;
constexpr int SEND_ATTEMPTS = 10;
// A port that cannot be bound is tried every second; the failure is logged every this many.
constexpr int BIND_LOG_EVERY = 60;
// Foreign senders are logged once each; past this many the rest go unlogged.
constexpr size_t MAX_LOGGED_SENDERS = 256;

struct registration {
    std::string name;
    std::vector<int> groups;
    subagent_callback callback = nullptr;
    int pid = 0;
    int first_group = 0;
    bool done = false;
};

// The SNMP and receive threads run until the process ends: what they use is never destroyed,
// so the main thread's exit cannot pull it from under them.
std::mutex reg_lock;  // the registration is stored once, before the receive thread exists
registration& reg = *new registration;
int sock = -1;
subagent_sender sender = nullptr;  // set once, before any datagram goes out
std::set<std::pair<uint32_t, uint16_t>>& logged_senders = *new std::set<std::pair<uint32_t, uint16_t>>;  // receive thread only
std::set<std::pair<uint16_t, int64_t>>& refused_owners = *new std::set<std::pair<uint16_t, int64_t>>;  // receive thread only
std::atomic<bool> request_busy{false};                   // the receive thread is answering a request

uint16_t port_of(int number) { return static_cast<uint16_t>(number & 0xffff); }

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_of(port));
    return a;
}

// Base plus first group as a 32-bit number (a base near the top wraps, it never overflows);
// the socket uses its low 16 bits.
int own_port() {
    return static_cast<int32_t>(static_cast<uint32_t>(get_socket_base()) + static_cast<uint32_t>(reg.first_group));
}

void send_registers() {
    for (int g : reg.groups) {
        subagent_reg_msg m;
        build_register_msg(&m, reg.name.c_str(), own_port(), g, reg.pid);
        subagent_send(&m);
    }
}

// The master agent's port lies above 1024: while it is not running any local user could bind
// it and ask for values or relay SETs. Only root's socket there is the master agent; others are
// reported once per port and owner.
bool sender_is_root(const sockaddr_in& from) {
    const uint16_t port = ntohs(from.sin_port);
    // Any other sender is refused, and reported, by the datagram handler.
    if (from.sin_family != AF_INET || ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK ||
        port != port_of(get_socket_base()))
        return true;
    int64_t owner = -1;
    if (loopback_port_is_root(port, &owner)) return true;
    if (refused_owners.size() < MAX_LOGGED_SENDERS && refused_owners.emplace(port, owner).second) {
        if (owner < 0)
            log_printf(stderr, "subagent: dropping datagrams from 127.0.0.1:%u: no socket of root's holds it\n", port);
        else
            log_printf(stderr, "subagent: dropping datagrams from 127.0.0.1:%u: its socket is uid %lld's, not root's\n",
                       port, static_cast<long long>(owner));
    }
    return false;
}

}  // namespace

int get_socket_base() {
    static const int base = socket_base_from_file(VXA_CONF_PATH);
    return base;
}

void subagent_set_sender(subagent_sender fn) { sender = fn; }

void subagent_send(const void* datagram) {
    if (sender) {
        sender(datagram);
        return;
    }
    sockaddr_in to = loopback(get_socket_base());
    for (int i = 0; i < SEND_ATTEMPTS; ++i) {
        if (sendto(sock, datagram, SUBAGENT_MSG_SIZE, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
            SUBAGENT_MSG_SIZE)
            return;
    }
    log_printf(stderr, "sendto() failed\n");
}

int subagent_bind() {
    if (sender) return 1;  // datagrams go to the caller's sender: no socket, no receive thread
    if (sock < 0) sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(own_port());
    if (sock < 0) {
        log_printf(stderr, "bind() failed!, errno = %d, sin_port=%d\n", errno, a.sin_port);
        return 0;
    }
    // The port may still be held by a peer that is shutting down: wait for it, a second at a
    // time, saying so at once and then once a minute.
    int failures = 0;
    while (bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
        if (failures % BIND_LOG_EVERY == 0)
            log_printf(stderr, "bind() failed!, errno = %d, sin_port=%d\n", errno, a.sin_port);
        ++failures;
        sleep(1);
    }
    if (failures > 0)
        log_printf(stderr, "subagent: port %u bound after %d failed attempt(s)\n", ntohs(a.sin_port), failures);
    std::thread(subagent_recv_loop).detach();
    return 1;
}

int subagent_register_nowait(const char* name, const int* groups, subagent_callback callback) {
    std::unique_lock lock(reg_lock);
    if (!reg.done) {
        if (!name || !groups) return 1;
        reg.first_group = groups[0];
        reg.name = name;
        reg.groups.clear();
        for (const int* g = groups; *g; ++g) reg.groups.push_back(*g);
        reg.callback = callback;
        reg.pid = getpid();
        reg.done = true;
        lock.unlock();
        subagent_bind();
    } else {
        lock.unlock();
    }
    send_registers();
    return 1;
}

int subagent_register(const char* name, const int* groups, subagent_callback callback) {
    bool first = false;
    {
        std::lock_guard lock(reg_lock);
        first = !reg.done && name;
    }
    subagent_register_nowait(name, groups, callback);
    if (first)
        for (;;) pause();
    return 1;
}

int subagent_unregister(const int* groups) {
    for (const int* g = groups; g && *g; ++g) {
        subagent_msg m;
        build_unregister_msg(&m, *g);
        subagent_send(&m);
    }
    return 1;
}

int subagent_reply(const int32_t* ids, int count, int32_t value_type, int32_t integer, const uint8_t* data,
                   int data_len) {
    subagent_msg m;
    build_response_msg(&m, ids, count, value_type, integer, data, data_len);
    subagent_send(&m);
    return 1;
}

void subagent_handle_datagram(const uint8_t* bytes, size_t len, const sockaddr_in& from) {
    // Only the master agent may talk to us: 127.0.0.1 at its own port.
    uint32_t addr = ntohl(from.sin_addr.s_addr);
    uint16_t port = ntohs(from.sin_port);
    if (from.sin_family != AF_INET || addr != INADDR_LOOPBACK || port != port_of(get_socket_base())) {
        if (logged_senders.size() < MAX_LOGGED_SENDERS && logged_senders.emplace(addr, port).second) {
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
            log_printf(stderr, "subagent: dropping datagrams from %s:%u, not the master agent\n", text, port);
        }
        return;
    }
    subagent_msg m{};
    if (len < SUBAGENT_MSG_SIZE)
        log_printf(stderr, "subagent: short datagram of %zu bytes, the rest taken as zero\n", len);
    memcpy(&m, bytes, len < SUBAGENT_MSG_SIZE ? len : SUBAGENT_MSG_SIZE);
    if (m.kind == SUBAGENT_KIND_REQUEST) {
        if (m.oid_count < 0 || m.oid_count > SUBAGENT_MAX_OID || m.data_len < 0 || m.data_len > SUBAGENT_MAX_DATA) {
            log_printf(stderr, "subagent: request with %d components and %d data bytes does not fit, refused\n",
                       m.oid_count, m.data_len);
            subagent_reply(nullptr, 0, SUBAGENT_ANS_ERROR, 0, nullptr, 0);
            return;
        }
        if (reg.callback) {
            request_busy.store(true);
            reg.callback(m.oid, m.oid_count, m.req_type, m.integer, m.data, m.data_len);
            request_busy.store(false);
        }
    } else if (m.kind == SUBAGENT_KIND_RESTART) {
        std::vector<int> groups = reg.groups;
        groups.push_back(0);
        subagent_unregister(groups.data());
        subagent_register_nowait(nullptr, nullptr, nullptr);
    } else {
        log_printf(stderr, "subagent: ignoring datagram of kind %d\n", m.kind);
    }
}

void subagent_recv_loop() {
    uint8_t buffer[RECV_BUFFER];
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof(from);
        ssize_t n = recvfrom(sock, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            log_printf(stderr, "recvfrom() failed!\n");
            continue;
        }
        if (sender_is_root(from)) subagent_handle_datagram(buffer, static_cast<size_t>(n), from);
    }
}

bool subagent_wait_idle(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (request_busy.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(10000);
    }
    return true;
}
