// A plain shared-memory device: mapping it gives pages the machine shares with the caller, and
// a value request reads one byte back from the machine's side. It exercises the map path of
// the hardware seam on its own.
//
// Device entry: {"node": "/dev/...", "model": "memory", "size": bytes (default 65536)}.
// Value request 0x4D01 with an offset: the byte there, or -1 (EINVAL) beyond the region.
// Request 0x4D02: block byte 0 becomes the number of data buffers and data buffer k is filled
// with k, so a test sees every buffer of a request travel both ways.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "sim/sim.h"

namespace {

constexpr uint64_t READ_BYTE = 0x4D01;
constexpr uint64_t FILL_BUFFERS = 0x4D02;

struct region {
    int fd = -1;
    uint8_t* p = nullptr;
    size_t size = 0;
};

// One region per node for the life of the server, so every mapping shares the same pages.
region* region_of(sim_call& c)
{
    static std::map<std::string, region> regions;
    region& r = regions[c.node];
    if (r.fd < 0) {
        size_t size = sim_num(c.dev, "size", 65536);
        int fd = memfd_create("vxa-hwsim-memory", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(size)) < 0) {
            if (fd >= 0)
                close(fd);
            return nullptr;
        }
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        r = {fd, static_cast<uint8_t*>(p), size};
    }
    return &r;
}

void memory(sim_call& c)
{
    region* r = region_of(c);
    c.result = -1;
    c.err = r ? EINVAL : ENOMEM;
    if (!r)
        return;
    if (c.req.kind == HW_WIRE_MAP) {
        if (c.req.code + c.req.value > r->size || c.req.code % 4096)
            return;
        c.pass_fd = dup(r->fd);
        c.map_offset = c.req.code;
        c.result = 0;
        c.err = 0;
    } else if (c.req.kind == HW_WIRE_REQUEST && c.req.code == FILL_BUFFERS) {
        auto& bufs = c.req.bufs;
        if (!bufs.empty() && !bufs[0].empty())
            bufs[0][0] = static_cast<uint8_t>(bufs.size() - 1);
        for (size_t k = 1; k < bufs.size(); ++k)
            std::fill(bufs[k].begin(), bufs[k].end(), static_cast<uint8_t>(k));
        c.result = 0;
        c.err = 0;
    } else if (c.req.kind == HW_WIRE_VALUE && c.req.code == READ_BYTE && c.req.value < r->size) {
        c.result = r->p[c.req.value];
        c.err = 0;
    }
}

}  // namespace

SIM_MODEL("memory", memory);
