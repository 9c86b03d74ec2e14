// A channel whose rings and pools hold whatever the adapter left there: counters, masks, slots,
// entries naming any descriptor with any length, and any bytes in the descriptors. The host's
// sends, receives and ring steps must stay inside the memory it was given and never report
// more bytes than the caller's buffer or the descriptor holds. Every region is allocated to its
// exact size so that a step outside it is caught.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "fuzz_input.h"
#include "peer/ci.h"

namespace {

struct RingMemory {
    uint8_t* mem = nullptr;
    ~RingMemory() {
        if (mem) ::operator delete(mem, std::align_val_t(64));
    }
};

// Shape byte: ring of 1 << (bits 0-2) slots, descriptors of 1 << (4 + bits 3-5) bytes.
void make_side(FuzzInput& in, RingMemory& ring, std::vector<uint8_t>& pool, ci_side& side) {
    uint8_t shape = in.take<uint8_t>();
    uint32_t slots = 1u << (shape & 7);
    unsigned shift = 4 + ((shape >> 3) & 7);
    uint32_t count = 1 + in.take<uint8_t>() % 16;
    size_t ring_len = CI_FIFO_HEADER + 8 * size_t{slots};
    ring.mem = static_cast<uint8_t*>(::operator new(ring_len, std::align_val_t(64)));
    std::memset(ring.mem, 0, ring_len);
    side.fifo = {reinterpret_cast<uint64_t*>(ring.mem + CI_FIFO_HEADER), slots};
    ci_fifo_header* h = ci_fifo_hdr(side.fifo);
    h->mask = in.take<uint32_t>();
    h->entry_flags = in.take<uint32_t>();
    // Mostly no reset, so that the rings are reached.
    h->reset = in.take<uint8_t>() == 0xFF ? 1 : 0;
    h->head = in.take<uint64_t>();
    h->tail = in.take<uint64_t>();
    for (uint32_t i = 0; i < slots; ++i) side.fifo.slots[i] = in.take<uint64_t>();
    pool.assign(size_t{count} << shift, 0);
    side.pool = pool.data();
    side.pool_len = pool.size();
    side.shift = shift;
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_rkb_channel: %s\n", what);
    std::abort();
}

bool in_pool(const ci_side& s, const uint8_t* addr, uint32_t size) {
    return addr >= s.pool && addr + size <= s.pool + s.pool_len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    RingMemory rings[2];
    std::vector<uint8_t> pools[2];
    ci_side sides[2];
    for (int i = 0; i < 2; ++i) make_side(in, rings[i], pools[i], sides[i]);
    for (auto& pool : pools) in.fill(pool.data(), std::min<size_t>(pool.size(), 256));
    uint32_t doorbell = 0;
    std::unique_ptr<ci_channel, int (*)(ci_channel*)> ch(ci_channel_on_memory(sides, &doorbell), ci_close);
    if (!ch) return 0;

    for (int ops = 0; ops < 32 && in.n > 0; ++ops) {
        uint8_t op = in.take<uint8_t>();
        int side = op >> 7;
        uint32_t status = 0xFFFF;
        switch (op % 5) {
        case 0: {
            // Exactly the caller's length, so a copy past it is caught.
            std::vector<uint8_t> buf(in.take<uint16_t>() % 4200);
            size_t n = ci_receive(ch.get(), buf.data(), buf.size(), &status, nullptr);
            if (status != CI_OK && status != CI_TOO_LARGE && status != CI_RECV_EMPTY && status != CI_RESET)
                fault("receive status");
            if (n > buf.size() || n > (1u << sides[1].shift)) fault("receive length");
            break;
        }
        case 1: {
            std::vector<uint8_t> msg(in.take<uint16_t>() % 5000, 0x5A);
            uint32_t flags = in.take<uint8_t>() == 0xFF ? 1 : 0;
            size_t n = ci_send(ch.get(), msg.data(), msg.size(), &status, flags);
            if (status != CI_OK && status != CI_TOO_LARGE && status != CI_SEND_FULL && status != CI_POLLING_ONLY &&
                status != CI_RESET)
                fault("send status");
            if (n > msg.size() || n > (1u << sides[0].shift)) fault("send length");
            break;
        }
        case 2: {
            uint32_t v = 0;
            if (ci_fifo_get(sides[side].fifo, &v) && v > CI_SLOT_VALUE) fault("entry beyond 22 bits");
            break;
        }
        case 3:
            ci_fifo_put(sides[side].fifo, in.take<uint32_t>());
            break;
        case 4: {
            uint32_t index = 0, bytes = 0;
            uint8_t* addr = nullptr;
            if (ci_get_descriptor(sides, side, &index, &bytes, &addr)) {
                if (!in_pool(sides[side], addr, bytes)) fault("descriptor outside its pool");
            } else if (bytes != 0 || addr != nullptr) {
                fault("no descriptor, yet a size or an address");
            }
            break;
        }
        }
    }
    return 0;
}
