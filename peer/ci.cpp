/*
 * Passes messages to and from a device through two lock-free rings in shared memory, side 0 for
 * sending and side 1 for receiving. A ring slot holds a small entry, a descriptor index and a
 * length, and the message bytes lie in that side's descriptor pool. Opening a channel has the
 * driver fill in a block, whose address words are then turned into host pointers. A send or
 * receive takes a descriptor off its ring, copies the bytes and puts the descriptor back on the
 * same ring. Ring counters and slots change only by compare-and-swap, and either party may finish
 * a step the other has left half done.
 */
#include "peer/ci.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/log.h"
#include "hw/hw.h"

namespace {

// The rings live in memory another processor changes under us; a ring that keeps changing
// for this long is treated as full (put) or empty (get) rather than spinning for ever.
constexpr int kMaxRetries = 1 << 20;

// The cast is there because atomic_ref is used over a non-const type; the load writes nothing.
uint64_t load64(const uint64_t* p) {
    return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(p)).load(std::memory_order_seq_cst);
}

uint32_t load32(const uint32_t* p) {
    return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(p)).load(std::memory_order_seq_cst);
}

// Setting the low bits and adding one carries out of them: they become zero and the part above
// goes up by one. With an 8-bit low part, 0x512 would become 0x600. A compare-and-swap that still
// expects the old word then fails, even if the same value is put in the slot again.
uint64_t emptied(uint64_t slot) { return (slot | CI_SLOT_LOW) + 1; }

// The ring's index mask: a power of two minus one whose slots all lie in the ring's memory.
// Anything else is a broken header, and the ring is left alone.
bool ring_mask(const ci_fifo& f, const ci_fifo_header* h, uint32_t* mask) {
    *mask = load32(&h->mask);
    // A mask of 7 passes (7 & 8 is 0) and 5 does not (5 & 6 is 4). All ones passes the first test,
    // as adding one wraps to 0, but can never be below slot_room.
    if ((*mask & (*mask + 1)) == 0 && *mask < f.slot_room) return true;
    log_printf(stderr, "ci: ring mask 0x%x does not fit the ring's %u slots, ring left alone\n", *mask,
               f.slot_room);
    return false;
}

// Counters run on without being reduced; only their low bits choose the slot. With mask 7, counter
// 9 is slot 1, and the counter before 0 wraps to slot 7.
uint64_t* slot_at(const ci_fifo& f, uint32_t mask, uint64_t counter) {
    return f.slots + (static_cast<uint32_t>(counter) & mask);
}

}  // namespace

ci_fifo_header* ci_fifo_hdr(const ci_fifo& f) {
    return reinterpret_cast<ci_fifo_header*>(reinterpret_cast<uint8_t*>(f.slots) - CI_FIFO_HEADER);
}

// expected is a copy, so a caller does not see the value that got in its way and has to load it
// again.
int ci_cas64(uint64_t* addr, uint64_t expected, uint64_t desired) {
    return std::atomic_ref<uint64_t>(*addr).compare_exchange_strong(expected, desired,
                                                                    std::memory_order_seq_cst)
               ? 1
               : 0;
}

// Returns 1 once the entry is in the ring, 0 when the ring is full, its header is broken or the
// retries run out. The value is cut to the CI_SLOT_VALUE bits, and the flags that go with it come
// from the ring's own header.
int ci_fifo_put(const ci_fifo& f, uint32_t value) {
    ci_fifo_header* h = ci_fifo_hdr(f);
    uint64_t e = (value & CI_SLOT_VALUE) | load32(&h->entry_flags);
    uint64_t helped = 0;
    for (int tries = 0; tries < kMaxRetries; ++tries) {
        uint32_t mask = 0;
        if (!ring_mask(f, h, &mask)) return 0;
        uint64_t t = load64(&h->tail);
        uint64_t* S = slot_at(f, mask, t);
        uint64_t* N = slot_at(f, mask, t + 1);
        uint64_t s = load64(S);
        uint64_t n = load64(N);
        // The three loads are one picture only if nothing moved meanwhile, so a change means
        // starting over at the cost of one try.
        if (load64(&h->tail) != t || load64(S) != s || load64(N) != n) continue;
        if (s & CI_SLOT_OCCUPIED) {
            // Another writer filled S but has not moved the tail yet. A whole lap of such slots
            // is a ring with no free slot at all: full, rather than going round it for ever.
            if (++helped > mask) return 0;
            // A failed swap means that someone else moved the tail, which serves as well. With
            // mask 7 the eighth such pass gives up.
            ci_cas64(&h->tail, t, t + 1);
            continue;
        }
        // The slot after the tail must be free too, so a ring with mask 7 is full at seven
        // entries.
        if (n & CI_SLOT_OCCUPIED) return 0;
        // This swap is what queues the entry; moving the tail afterwards may be done by anyone.
        // The OR keeps the slot's upper part, so the count made by emptied() lives on.
        if (ci_cas64(S, s, s | e)) {
            ci_cas64(&h->tail, t, t + 1);
            return 1;
        }
    }
    return 0;
}

// Returns 1 with *value set, or 0 with it untouched when nothing is ready, the header is broken or
// the retries run out.
int ci_fifo_get(const ci_fifo& f, uint32_t* value) {
    ci_fifo_header* hd = ci_fifo_hdr(f);
    for (int tries = 0; tries < kMaxRetries; ++tries) {
        uint32_t mask = 0;
        if (!ring_mask(f, hd, &mask)) return 0;
        uint64_t h = load64(&hd->head);
        uint64_t t = load64(&hd->tail);
        uint64_t* P = slot_at(f, mask, h - 1);
        uint64_t* C = slot_at(f, mask, h);
        uint64_t p = load64(P);
        uint64_t c = load64(C);
        if (load64(&hd->head) != h || load64(&hd->tail) != t || load64(P) != p || load64(C) != c)
            continue;
        // A reader that moved the head but did not get to empty its slot.
        if (p & CI_SLOT_OCCUPIED) ci_cas64(P, p, emptied(p));
        // The slot itself tells whether there is an entry. Comparing head with tail would miss one
        // whose writer has not moved the tail yet.
        if (!(c & CI_SLOT_READY)) return 0;
        if (h == t) {
            // A writer filled C but has not moved the tail yet.
            ci_cas64(&hd->tail, t, t + 1);
            continue;
        }
        // Moving the head claims the entry, so of several readers just one gets it. The slot is
        // emptied only after that; if this reader stops in between, the next get does it through
        // P.
        if (ci_cas64(&hd->head, h, h + 1)) {
            ci_cas64(C, c, emptied(c));
            *value = static_cast<uint32_t>(c & CI_SLOT_VALUE);
            return 1;
        }
    }
    return 0;
}

// Packs a 12-bit index above a 10-bit length in units of 8 bytes, rounded up: index 5 and length
// 100 give 5 << 10 | 13. The largest length that fits is 1023 units, 8184 bytes. The sum is 64
// bits wide so that a length near the 32-bit limit cannot wrap.
uint32_t ci_entry(uint32_t index, uint32_t length) {
    // Never let the length run into the index bits.
    uint64_t units = std::min<uint64_t>((uint64_t{length} + 7) / 8, 0x3FF);
    return ((index & 0xFFF) << 10) | static_cast<uint32_t>(units);
}

int ci_put_descriptor(const ci_side* sides, int side, uint32_t index, uint32_t length) {
    return ci_fifo_put(sides[side].fifo, ci_entry(index, length));
}

// Undoes ci_entry, so *size is a multiple of 8: a length of 100 comes back as 104. On a result of
// 0, *index is left as it was.
int ci_get_descriptor(const ci_side* sides, int side, uint32_t* index, uint32_t* size, uint8_t** addr) {
    *size = 0;
    *addr = nullptr;
    const ci_side& s = sides[side];
    uint32_t v = 0;
    if (!ci_fifo_get(s.fifo, &v)) return 0;
    uint32_t idx = (v >> 10) & 0xFFF;
    uint32_t bytes = (v & 0x3FF) * 8;
    uint64_t start = static_cast<uint64_t>(idx) << s.shift;
    uint64_t room = 1ull << s.shift;
    // The whole descriptor has to lie in the pool, not just the bytes in use: index 3 with shift
    // 11 starts at 6144 and needs a pool of 8192. By now the entry is off the ring, and it is not
    // put back.
    if (start + room > s.pool_len || bytes > room) {
        log_printf(stderr, "ci: descriptor entry 0x%06x lies outside its pool, dropped\n", v);
        return 0;
    }
    *index = idx;
    *size = bytes;
    *addr = s.pool + start;
    return 1;
}

// ---- the channel ---------------------------------------------------------------------------

struct ci_channel {
    ci_channel_block block{};
    // 0 sends, 1 receives; the pointers lead into memory this struct does not own, except for the
    // mapping in shared.
    ci_side sides[2]{};
    uint32_t* doorbell = nullptr;
    int fd = -1;             // owned; block.fd holds a copy once the channel is open
    void* shared = nullptr;  // the emulated device's memory, mapped through the seam
    size_t shared_len = 0;

    // Also runs for a channel whose opening failed half way; the tests skip whatever was never
    // obtained.
    ~ci_channel() {
        if (shared) hw_unmap_shared(shared, shared_len);
        if (fd >= 0) hw_close(fd);
    }
};

namespace {

// Subtracts instead of adding, so that huge values cannot wrap: with 4096 bytes shared, offset
// 4000 and length 200 fail because only 96 remain.
bool in_shared(const ci_channel& ch, uint64_t off, uint64_t len) {
    return off <= ch.shared_len && len <= ch.shared_len - off;
}

// Turns the driver's address words into host pointers. A real driver has mapped the memory
// into this process and gives addresses; an emulated one gives offsets into the memory it
// shares, which are checked against that memory before use.
bool resolve(ci_channel& ch) {
    const ci_channel_block& b = ch.block;
    uint8_t* base = nullptr;
    if (hw_is_emulated(ch.fd)) {
        ch.shared_len = b.shared_len;
        if (ch.shared_len == 0 || ch.shared_len > (1u << 30)) return false;
        // Stored in the channel at once, so the destructor unmaps it if a later check fails.
        ch.shared = hw_map_shared(ch.fd, 0, ch.shared_len);
        if (!ch.shared) return false;
        base = static_cast<uint8_t*>(ch.shared);
    }
    for (int i = 0; i < 2; ++i) {
        const ci_side_block& sb = b.sides[i];
        ci_side& s = ch.sides[i];
        // At most 15, which limits a descriptor to 32768 bytes and keeps the pool length below
        // from overflowing.
        s.shift = sb.shift & 0xF;
        uint32_t count = i == 0 ? b.send_count : b.recv_count;
        s.pool_len = static_cast<size_t>(count) << s.shift;
        // Slots are used as 64-bit atomics and must be aligned as such.
        if (sb.fifo % 8 != 0) return false;
        if (base) {
            // The first test keeps the subtraction in the second from wrapping; together they also
            // place the slots' start within the shared memory, which the room computed below
            // relies on.
            if (sb.fifo < CI_FIFO_HEADER || !in_shared(ch, sb.fifo - CI_FIFO_HEADER, CI_FIFO_HEADER) ||
                !in_shared(ch, sb.pool, s.pool_len))
                return false;
            s.fifo.slots = reinterpret_cast<uint64_t*>(base + sb.fifo);
            // The slots that fit up to the end of the memory, which ring_mask() holds the mask to.
            // With 65536 bytes and the slots at 4096 that is 7680, so the largest mask accepted is
            // 4095.
            s.fifo.slot_room = static_cast<uint32_t>(std::min<uint64_t>((ch.shared_len - sb.fifo) / 8, 1u << 20));
            s.pool = base + sb.pool;
        } else {
            s.fifo.slots = reinterpret_cast<uint64_t*>(sb.fifo);
            // Plain addresses come with no memory length, so this fixed cap is the only limit on
            // the mask.
            s.fifo.slot_room = 1u << 20;
            s.pool = reinterpret_cast<uint8_t*>(sb.pool);
        }
    }
    if (b.doorbell % 4 != 0) return false;
    if (base) {
        if (!in_shared(ch, b.doorbell, 4)) return false;
        ch.doorbell = reinterpret_cast<uint32_t*>(base + b.doorbell);
    } else {
        ch.doorbell = reinterpret_cast<uint32_t*>(b.doorbell);
    }
    return ch.sides[0].fifo.slots && ch.sides[1].fifo.slots && ch.doorbell;
}

// The flag is in the ring headers and may be raised at any time, so sending and receiving read it
// afresh before touching a ring.
bool channel_reset(const ci_channel& ch) {
    return load32(&ci_fifo_hdr(ch.sides[0].fifo)->reset) != 0 ||
           load32(&ci_fifo_hdr(ch.sides[1].fifo)->reset) != 0;
}

}  // namespace

int ci_open_channel(uint8_t* key_out, ci_channel** channel_out, uint32_t send_count,
                    uint32_t send_size, uint32_t recv_count, uint32_t recv_size,
                    uint32_t caller_value, const uint32_t* priority) {
    *channel_out = nullptr;
    int fd = hw_open(CI_DEVICE_PATH, O_RDWR);
    if (fd < 0) return CI_NOT_LOADED;
    // From here on an early return cleans up through the destructor; only a failed allocation has
    // to close fd by hand.
    std::unique_ptr<ci_channel> ch(new (std::nothrow) ci_channel);
    if (!ch) {
        hw_close(fd);
        return CI_NO_MEMORY;
    }
    ch->fd = fd;
    ci_channel_block& b = ch->block;
    b.caller_value = caller_value;
    b.send_count = send_count;
    b.send_size = send_size;
    b.recv_count = recv_count;
    b.recv_size = recv_size;
    b.key_wanted = key_out ? 1 : 0;
    b.status = CI_BAD_NAME;
    b.priority = priority ? *priority : 0;
    // The request's own result says nothing: a driver that does not answer leaves status 4.
    hw_request(fd, CI_IOCTL_OPEN, {reinterpret_cast<uint8_t*>(&b), sizeof b});
    // The driver wrote the whole block; put back what is the host's.
    b.send_count = send_count;
    b.recv_count = recv_count;
    if (b.status != CI_OK) return b.status;  // ~ci_channel closes fd
    if (!resolve(*ch)) {
        log_printf(stderr, "ci: channel memory described by the driver is unusable\n");
        return CI_BAD_PARAMETER;
    }
    // Copied only after the channel has proved usable, so the caller's key is untouched on
    // failure. key_out must have room for all of b.key.
    if (key_out) std::memcpy(key_out, b.key, sizeof b.key);
    b.fd = fd;
    *channel_out = ch.release();
    return CI_OK;
}

// Builds a channel with no device behind it: fd stays -1 and nothing is mapped, so ci_close frees
// just the object. The rings, pools and doorbell remain the caller's and must outlive it.
ci_channel* ci_channel_on_memory(const ci_side sides[2], uint32_t* doorbell) {
    auto* ch = new (std::nothrow) ci_channel;
    if (!ch) return nullptr;
    ch->sides[0] = sides[0];
    ch->sides[1] = sides[1];
    ch->doorbell = doorbell;
    return ch;
}

int ci_close(ci_channel* channel) {
    delete channel;
    return 0;
}

// Returns the bytes sent. A result of 0 is also what an empty message gives, so the status
// decides. A message longer than the descriptor is cut but still goes out: 3000 bytes into 2048
// return 2048 with CI_TOO_LARGE.
size_t ci_send(ci_channel* channel, const void* msg, size_t len, uint32_t* status, uint32_t flags) {
    if (channel_reset(*channel)) {
        *status = CI_RESET;
        return 0;
    }
    if (flags != 0) {
        *status = CI_POLLING_ONLY;
        return 0;
    }
    uint32_t index = 0, size = 0;
    uint8_t* addr = nullptr;
    if (!ci_get_descriptor(channel->sides, 0, &index, &size, &addr)) {
        *status = CI_SEND_FULL;
        return 0;
    }
    size_t n = len;
    *status = CI_OK;
    if (len > size) {
        n = size;
        *status = CI_TOO_LARGE;
    }
    if (n) std::memcpy(addr, msg, n);  // an empty message may come without a buffer
    // A message that could not be queued was not sent: say so rather than report success.
    if (!ci_put_descriptor(channel->sides, 0, index, static_cast<uint32_t>(n))) {
        *status = CI_SEND_FULL;
        return 0;
    }
    // Rung only after the entry is in the ring, so whoever answers it finds the message there.
    std::atomic_ref<uint32_t>(*channel->doorbell).store(1, std::memory_order_seq_cst);
    return n;
}

size_t ci_receive(ci_channel* channel, void* buf, size_t len, uint32_t* status, const uint32_t* wait) {
    for (;;) {
        if (channel_reset(*channel)) {
            log_printf(stderr, "***Channel Reset\n");
            *status = CI_RESET;
            return 0;
        }
        uint32_t index = 0, size = 0;
        uint8_t* addr = nullptr;
        if (ci_get_descriptor(channel->sides, 1, &index, &size, &addr)) {
            size_t n = size;
            *status = CI_OK;
            // The part that does not fit buf is lost, because the descriptor goes back to the ring
            // below.
            if (len < size) {
                n = len;
                *status = CI_TOO_LARGE;
            }
            if (n) std::memcpy(buf, addr, n);
            // Only after the copy, since the other side may then overwrite the bytes. It goes back
            // with its full size, not the last message's: shift 11 gives 2048.
            ci_put_descriptor(channel->sides, 1, index, 1u << channel->sides[1].shift);
            return n;
        }
        if (!wait) {
            *status = CI_RECV_EMPTY;
            return 0;
        }
        // Any result but 0 means the driver did not wait.
        if (hw_request_value(channel->fd, CI_IOCTL_WAIT, *wait) != 0) {
            perror("IOCTL returned with failure");
            *status = CI_RESET;
            return 0;
        }
        // The ring is then looked at once more, so even a caller that waits can get CI_RECV_EMPTY.
        wait = nullptr;  // one wait in the driver per call
    }
}

// This pointer and the one below lead into the channel and end with ci_close.
const ci_side* ci_channel_sides(const ci_channel* channel) { return channel->sides; }
const ci_channel_block* ci_channel_info(const ci_channel* channel) { return &channel->block; }

// The status is the index into the table, so the order of the texts is the numbering. The
// assertion ties their number to the limit tested below; a new text needs both changed.
const char* ci_status_text(uint32_t status) {
    static const char* const texts[] = {
        "Successful.",
        "ZORUDERA driver is not loaded.",
        "Unable to locate the device on this system.",
        "Memory allocation error.",
        "Bad name for the target connection object.",
        "The requested number of descriptors is not supported.",
        "The requested descriptor size is not supported.",
        "Unable to map device's base address register (BAR).",
        "Unable to map device's doorbell base address.",
        "Unable to map device's shared ram base address.",
        "The device is not reporting a shared memory region.",
        "The requested channel priority is not supported.",
        "All channels are currently in use for the requested priority.",
        "All connection objects are currently in use.",
        "Unable to allocate host memory for the target channel.",
        "Unable to map channel's host memory into caller's address space.",
        "Unable to map channel's send descriptor pool into caller's address space.",
        "Unable to map channel's recv descriptor pool into caller's address space.",
        "Unable to map channel's doorbell aperature into caller's address space.",
        "The driver is unable to process the specified object type.",
        "The send fifo is full.",
        "The receive fifo is empty.",
        "The requested message size is larger than the target descriptor size.",
        "The channel is still in use by 1 or more processes.",
        "Access to the requested channel is denied.",
        "The requested channel cannot be opened because it is marked for deletion.",
        "A valid key must be specified to open a channel.",
        "The device signature does not match this version of the ZORUDERA driver.",
        "There are no channels pending service of the receive fifo.",
        "A signal event could not be created for a channel.",
        "A connection to the channel's event signal could not be obtained.",
        "The requested function is not implemented.",
        "The channel has no more pending waiters to alert.",
        "The requested function for the target channel only supports polling.",
        "The routine timedout without completing the request.",
        "The channel interface is not initialized.",
        "The adapter is not responding to a channel request.",
        "The caller's environment context is not valid for this function.",
        "The target channel has been disconnected due to an adapter reset.",
        "An invalid parameter was passed to this routine.",
    };
    static_assert(sizeof texts / sizeof texts[0] == 40);
    return status < 40 ? texts[status] : "Error code not supported.";
}
