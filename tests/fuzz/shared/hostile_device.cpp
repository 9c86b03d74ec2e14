/*
 * Plays device drivers out of a byte script: a detached thread accepts connections on one Unix
 * socket per node and spends script bytes on each request it parses. hostile_serve must come
 * first, since it binds the sockets and points the hardware seam at them; hostile_feed then swaps
 * in a script and rewinds it for each input. The script and its position are shared between the
 * feeding thread and the serving one, so script_mu is held for a whole answer and a feed lands
 * between two answers.
 */
#include "hostile_device.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "hw/hw.h"
#include "hw/wire.h"

namespace fuzzshared {

namespace {

std::mutex script_mu;
std::span<const uint8_t> script;
size_t at = 0;

// Leaves *b untouched once the script is spent, which byte_or relies on for its fallback. The
// caller holds script_mu.
bool next_byte(uint8_t* b)
{
    if (at >= script.size())
        return false;
    *b = script[at++];
    return true;
}

uint8_t byte_or(uint8_t fallback)
{
    uint8_t b = fallback;
    next_byte(&b);
    return b;
}

// The reply to one request; false when the connection is to be closed instead.
bool answer(hw_wire_request& req, std::vector<uint8_t>& reply)
{
    std::lock_guard lk(script_mu);
    uint8_t c = 0;
    if (req.kind == HW_WIRE_OPEN) {
        static const int refusals[] = {ENOENT, EBUSY, ENXIO, EACCES};
        if (!next_byte(&c))
            c = 0xE0;
        // For example, 0xE2 & 3 is 2, so the open fails with ENXIO; the 0xE0 used for a spent
        // script gives index 0, ENOENT.
        int err = c < 0xE0 ? 0 : refusals[c & 3];
        reply = hw_wire_build_reply(err ? -1 : 0, err, {});
        return true;
    }
    std::vector<std::span<const uint8_t>> views;
    if (!next_byte(&c)) {
        for (auto b : req.bufs)
            views.emplace_back(b);
        reply = hw_wire_build_reply(-1, EIO, views);
        return true;
    }
    switch (c % 16) {
    case 15:
        return false;
    case 14:
        for (size_t i = 1; i < req.bufs.size(); ++i)
            views.emplace_back(req.bufs[i]);
        reply = hw_wire_build_reply(0, 0, views);
        return true;
    default:
        break;
    }
    int32_t result = 0, err = 0;
    if (c % 16 == 11)
        result = -1, err = EIO;
    else if (c % 16 == 12)
        result = -1, err = EINVAL;
    else if (c % 16 == 13)
        result = byte_or(0);
    for (auto b : req.bufs) {
        // With n = 3 and off = 2 on a 4-byte buffer, the first two bytes land at 2 and 3 and the
        // third is read but dropped. Dropped bytes still count, so the script's position does not
        // depend on the buffer's size. Bytes not overwritten go back as the request sent them.
        size_t n = byte_or(0), off = byte_or(0);
        for (size_t k = 0; k < n; ++k) {
            uint8_t v = 0;
            if (!next_byte(&v))
                break;
            if (off + k < b.size())
                b[off + k] = v;
        }
        views.emplace_back(b);
    }
    reply = hw_wire_build_reply(result, err, views);
    return true;
}

void serve_connection(int conn)
{
    std::vector<uint8_t> body, reply;
    while (hw_wire_recv(conn, body) == 0) {
        hw_wire_request req;
        if (!hw_wire_parse_request(body, req))
            break;
        if (!answer(req, reply) || hw_wire_send(conn, reply) < 0)
            break;
    }
    close(conn);
}

// The seam opens one node at a time and closes it before the next: one connection at a time
// is all it needs.
void serve(std::vector<int> listeners)
{
    std::vector<pollfd> fds;
    for (int l : listeners)
        fds.push_back({l, POLLIN, 0});
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (pollfd& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            // Other clients wait in the listen backlog until serve_connection returns.
            int conn = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0)
                serve_connection(conn);
        }
    }
}

}  // namespace

bool hostile_serve(const std::string& root, const std::vector<std::string>& nodes)
{
    std::vector<int> listeners;
    for (const std::string& node : nodes) {
        std::string path = root + node;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        // bind fails on a path that already exists, such as a socket left by an earlier run.
        unlink(path.c_str());
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The terminating NUL must fit in sun_path too, hence >=.
        if (path.size() >= sizeof a.sun_path)
            return false;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
            if (s >= 0)
                close(s);
            return false;
        }
        listeners.push_back(s);
    }
    std::thread(serve, std::move(listeners)).detach();
    setenv("VXA_HW_ROOT", root.c_str(), 1);
    setenv("TZ", "UTC", 1);  // log time stamps without a look at /etc/localtime each time
    hw_reset_root();
    return true;
}

void hostile_feed(std::span<const uint8_t> s)
{
    std::lock_guard lk(script_mu);
    script = s;
    at = 0;
}

}  // namespace fuzzshared
