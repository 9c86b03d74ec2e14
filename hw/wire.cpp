/*
 * Moves length-prefixed messages over a socket, optionally with one descriptor alongside, and
 * packs and unpacks the request and reply bodies they carry. A built body goes out through
 * hw_wire_send(); hw_wire_recv() restores the same bytes on the other side for the matching parse
 * function, which accepts them only when the counts and lengths account for every byte. Nothing is
 * remembered between calls, so a stream that fails partway through a frame has lost its place and
 * cannot be resumed.
 */
#include "hw/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void put(std::vector<uint8_t>& out, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Loops until n bytes are in, since a stream socket may return fewer per call. Returns 0, or -1
// with errno; end of stream counts as ECONNRESET, and eof_at_start tells a close before the first
// byte from one in mid-read.
int read_full(int sock, uint8_t* p, size_t n, int* got_fd, bool* eof_at_start)
{
    size_t done = 0;
    while (done < n) {
        iovec iov{p + done, n - done};
        // The union-like alignment matters because the kernel writes a cmsghdr at the start of
        // this byte array.
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = ctl;
        msg.msg_controllen = sizeof ctl;
        ssize_t r = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0) {
            if (done == 0 && eof_at_start)
                *eof_at_start = true;
            errno = ECONNRESET;
            return -1;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                // The first descriptor is kept and passes to the caller; any further one, or one
                // nobody asked for, is closed here because the kernel has already installed it in
                // this process.
                if (got_fd && *got_fd < 0)
                    *got_fd = fd;
                else
                    close(fd);
            }
        }
        done += static_cast<size_t>(r);
    }
    return 0;
}

}  // namespace

int hw_wire_send(int sock, std::span<const uint8_t> body, int pass_fd)
{
    if (body.size() > HW_WIRE_MAX) {
        errno = EMSGSIZE;
        return -1;
    }
    uint32_t len = static_cast<uint32_t>(body.size());
    // Length and body share one buffer: a 20-byte body makes a 24-byte frame. If sendmsg() takes
    // 10 bytes, the next round starts at byte 10 with 14 left.
    std::vector<uint8_t> frame;
    frame.reserve(4 + body.size());
    put(frame, &len, 4);
    frame.insert(frame.end(), body.begin(), body.end());
    size_t done = 0;
    bool fd_sent = pass_fd < 0;
    while (done < frame.size()) {
        iovec iov{frame.data() + done, frame.size() - done};
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (!fd_sent) {
            std::memset(ctl, 0, sizeof ctl);
            msg.msg_control = ctl;
            msg.msg_controllen = sizeof ctl;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &pass_fd, sizeof pass_fd);
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process.
        ssize_t r = sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // The descriptor travels with the first bytes accepted; attaching it again after a partial
        // send would deliver duplicates.
        fd_sent = true;
        done += static_cast<size_t>(r);
    }
    return 0;
}

// Returns 0 for a whole message, 1 when the peer closed between messages, and -1 for an error or a
// close inside one.
int hw_wire_recv(int sock, std::vector<uint8_t>& body, int* got_fd)
{
    if (got_fd)
        *got_fd = -1;
    uint32_t len = 0;
    bool eof = false;
    if (read_full(sock, reinterpret_cast<uint8_t*>(&len), 4, got_fd, &eof) < 0)
        return eof ? 1 : -1;
    // Checked before the allocation, so a bad length cannot size the buffer.
    if (len > HW_WIRE_MAX) {
        errno = EMSGSIZE;
        return -1;
    }
    body.assign(len, 0);
    if (len && read_full(sock, body.data(), len, got_fd, nullptr) < 0)
        return -1;
    return 0;
}

std::vector<uint8_t> hw_wire_build_request(uint32_t kind, uint64_t code, uint64_t value,
                                           std::span<const std::span<const uint8_t>> bufs,
                                           std::span<const hw_wire_buf_desc> descs)
{
    std::vector<uint8_t> out;
    hw_wire_req_hdr h{kind, code, value, static_cast<uint32_t>(bufs.size())};
    put(out, &h, sizeof h);
    for (size_t i = 0; i < bufs.size(); ++i) {
        hw_wire_buf_desc d{static_cast<uint32_t>(bufs[i].size()), -1, 0};
        // Buffer 0, the block, has no parent and keeps -1. A later buffer without a descriptor
        // entry keeps it too, and hw_wire_parse_request() refuses that.
        if (i > 0 && i < descs.size()) {
            d.parent = descs[i].parent;
            d.addr_offset = descs[i].addr_offset;
        }
        put(out, &d, sizeof d);
    }
    for (auto b : bufs)
        put(out, b.data(), b.size());
    return out;
}

// On false, out may already be partly filled and must not be used.
bool hw_wire_parse_request(std::span<uint8_t> body, hw_wire_request& out)
{
    hw_wire_req_hdr h;
    if (body.size() < sizeof h)
        return false;
    std::memcpy(&h, body.data(), sizeof h);
    if (h.kind < HW_WIRE_REQUEST || h.kind > HW_WIRE_OPEN || h.nbufs > 16)
        return false;
    size_t pos = sizeof h;
    if (body.size() - pos < h.nbufs * sizeof(hw_wire_buf_desc))
        return false;
    out = {};
    out.kind = h.kind;
    out.code = h.code;
    out.value = h.value;
    for (uint32_t i = 0; i < h.nbufs; ++i) {
        hw_wire_buf_desc d;
        std::memcpy(&d, body.data() + pos, sizeof d);
        pos += sizeof d;
        out.descs.push_back(d);
    }
    for (uint32_t i = 0; i < h.nbufs; ++i) {
        const hw_wire_buf_desc& d = out.descs[i];
        // pos never exceeds body.size(), so the subtraction cannot wrap.
        if (body.size() - pos < d.length)
            return false;
        if (i > 0) {
            // Each address field lies inside an earlier buffer.
            if (d.parent < 0 || static_cast<uint32_t>(d.parent) >= i)
                return false;
            // Summed in 64 bits so that an offset near the 32-bit limit cannot wrap to a small
            // end. In a 36-byte parent, offset 32 ends at 36 and fits; 33 ends at 37 and is
            // refused.
            uint64_t end = uint64_t(d.addr_offset) + 4;
            if (end > out.descs[static_cast<size_t>(d.parent)].length)
                return false;
        }
        out.bufs.emplace_back(body.data() + pos, d.length);
        pos += d.length;
    }
    return pos == body.size();
}

std::vector<uint8_t> hw_wire_build_reply(int32_t result, int32_t err,
                                         std::span<const std::span<const uint8_t>> bufs)
{
    std::vector<uint8_t> out;
    hw_wire_reply_hdr h{result, err, static_cast<uint32_t>(bufs.size())};
    put(out, &h, sizeof h);
    for (auto b : bufs) {
        uint32_t n = static_cast<uint32_t>(b.size());
        put(out, &n, 4);
    }
    for (auto b : bufs)
        put(out, b.data(), b.size());
    return out;
}

// The spans put in bufs point into body, so body must outlive them and stay unresized.
bool hw_wire_parse_reply(std::span<uint8_t> body, hw_wire_reply_hdr& hdr,
                         std::vector<std::span<uint8_t>>& bufs)
{
    if (body.size() < sizeof hdr)
        return false;
    std::memcpy(&hdr, body.data(), sizeof hdr);
    if (hdr.nbufs > 16)
        return false;
    size_t pos = sizeof hdr;
    if (body.size() - pos < hdr.nbufs * 4u)
        return false;
    std::vector<uint32_t> lens(hdr.nbufs);
    for (auto& n : lens) {
        std::memcpy(&n, body.data() + pos, 4);
        pos += 4;
    }
    bufs.clear();
    for (uint32_t n : lens) {
        if (body.size() - pos < n)
            return false;
        bufs.emplace_back(body.data() + pos, n);
        pos += n;
    }
    // Leftover bytes mean the lengths do not describe this body, so it is refused.
    return pos == body.size();
}
