// What arrives on an emulated device's socket is whatever a client wrote: feed each input as a
// byte stream through the frame reader, parse every frame as a request and as a reply, check
// that a parsed request builds back to the same bytes, and let the array controller model
// answer it as the server would.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/wire.h"
#include "sim/sim.h"

namespace {

void check_request(std::vector<uint8_t>& body)
{
    hw_wire_request r;
    if (!hw_wire_parse_request(body, r))
        return;
    if (r.bufs.size() != r.descs.size())
        std::abort();
    std::vector<std::span<const uint8_t>> views;
    for (size_t i = 0; i < r.bufs.size(); ++i) {
        auto b = r.bufs[i];
        if (b.data() < body.data() || b.data() + b.size() > body.data() + body.size())
            std::abort();
        if (i > 0) {
            const hw_wire_buf_desc& d = r.descs[i];
            if (d.parent < 0 || size_t(d.parent) >= i ||
                uint64_t(d.addr_offset) + 4 > r.bufs[size_t(d.parent)].size())
                std::abort();
        }
        views.emplace_back(b);
    }
    // The block's own parent and offset are not carried by the builder.
    std::vector<uint8_t> same(body);
    if (!r.descs.empty()) {
        hw_wire_buf_desc d0{r.descs[0].length, -1, 0};
        std::memcpy(same.data() + sizeof(hw_wire_req_hdr), &d0, sizeof d0);
    }
    if (hw_wire_build_request(r.kind, r.code, r.value, views, r.descs) != same)
        std::abort();

    if (r.kind == HW_WIRE_REQUEST || r.kind == HW_WIRE_VALUE) {
        static const std::string node = "/dev/nciss/c0d0";
        static sim_json machine = sim_json::parse(R"({"devices": [{"node": "/dev/nciss/c0d0",
            "model": "nciss", "pci": {"bus": 0, "dev": 5}, "board_id": "0x40704E56",
            "identify": {"logical_drives": 1, "bus_maps": [1, 2]},
            "replies": {"0x12": "02 00 01"}}]})");
        sim_call call{node, machine["devices"][0], machine, r, 0, 0, -1, 0, {}};
        sim_answer(call);
        if (call.pass_fd >= 0)
            close(call.pass_fd);
    }
}

void check_reply(std::vector<uint8_t>& body)
{
    hw_wire_reply_hdr h;
    std::vector<std::span<uint8_t>> bufs;
    if (!hw_wire_parse_reply(body, h, bufs))
        return;
    std::vector<std::span<const uint8_t>> views(bufs.begin(), bufs.end());
    if (bufs.size() != h.nbufs || hw_wire_build_reply(h.result, h.err, views) != body)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return 0;
    // The inputs are far below the socket's buffer, so one write takes them all.
    if (size && write(sv[0], data, size) != ssize_t(size)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[0], SHUT_WR);
    std::vector<uint8_t> body;
    int fd = -1;
    for (int frames = 0; frames < 64 && hw_wire_recv(sv[1], body, &fd) == 0; ++frames) {
        if (fd >= 0)
            std::abort();  // nothing passed a descriptor
        check_request(body);
        check_reply(body);
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
