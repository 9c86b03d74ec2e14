// The channel adapter behind "/dev/nvxci", with the board on the far side of its channel.
//
// Opening (request 0xC1644300, a 356-byte block) makes a fresh memory region shared with the
// host: a send ring, a receive ring (16 slots each, behind their 384-byte headers), a doorbell
// word and the two descriptor pools. The block's address words come back as offsets into that
// region, whose length is at 272; the host maps it (a map request hands the memory over).
// The adapter keeps one free descriptor on the send ring. At each wait request (0xC0044302,
// the value in microseconds, at most 50 ms of it slept) it takes the host's messages from the
// send ring, records them, gives the descriptor back free, and answers each one on the receive
// ring with a 12-byte board answer.
//
// Machine file entry:
//   {"node": "/dev/nvxci", "model": "nvxci",
//    "open": "ok",      // "ignore": the open request is not answered; a number: that status
//    "reset": 0,        // 1 the send ring's reset word, 2 the receive ring's, 3 both
//    "full": false,     // the send ring has no room for the host's message
//    "no_free": false,  // no free descriptor on the send ring
//    "silent": false,   // the adapter never answers
//    "long_answer": false, // a 40-byte answer instead of 12
//    "short_answer": false, // a 4-byte answer (8 on the ring, which counts 8-byte units)
//    "answer": "ok",    // "error": 0xFFFF at 4; "status": a non-zero word at 8
//    "wait": "ok"}      // "fail": the wait request fails (EIO); "refuse": it answers 1
// Every message is kept in "packets" (hex) and named in the request log; messages still on a
// channel's send ring when the next open replaces it are kept too (not answered).
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/models/board_record.h"
#include "sim/sim.h"

namespace {

constexpr uint64_t kOpen = 0xC1644300, kWait = 0xC0044302;
constexpr uint32_t kSlots = 16;
constexpr size_t kSendFifo = 384, kRecvFifo = 896, kDoorbell = 1024, kPools = 4096;
constexpr uint64_t kReady = 0x400000, kOccupied = 0x800000;

// One open channel per device node; a new open replaces the old one.
struct Chan {
    int fd = -1;
    uint8_t* mem = nullptr;
    size_t len = 0;
    uint32_t count[2] = {};
    unsigned shift[2] = {};
    std::vector<bool> recv_free;
    // Both parties put on both rings; what the adapter put itself is still waiting for the
    // host while the ring's head is below where the adapter's last put ended.
    uint64_t own_end[2] = {};
    ~Chan() {
        if (mem) munmap(mem, len);
        if (fd >= 0) close(fd);
    }
};
std::map<std::string, std::unique_ptr<Chan>> g_chans;

uint64_t* word64(Chan& ch, size_t off) { return reinterpret_cast<uint64_t*>(ch.mem + off); }
uint32_t* word32(Chan& ch, size_t off) { return reinterpret_cast<uint32_t*>(ch.mem + off); }

// The adapter's end of a ring. The host is blocked in its wait while the adapter runs, so the
// adapter's steps need no retries; each store is still atomic for the host's reads.
struct Fifo {
    Chan& ch;
    size_t f;  // offset of the first slot
    uint64_t& head() { return *word64(ch, f - 384 + 128); }
    uint64_t& tail() { return *word64(ch, f - 384 + 256); }
    // The adapter's own ring size, not the header word the host could overwrite.
    uint64_t* slot(uint64_t n) { return word64(ch, f + 8 * (uint32_t(n) & (kSlots - 1))); }
    void put(uint32_t entry, uint64_t extra = kReady | kOccupied) {
        uint64_t* s = slot(__atomic_load_n(&tail(), __ATOMIC_SEQ_CST));
        __atomic_store_n(s, *s | (entry & 0x3FFFFF) | extra, __ATOMIC_SEQ_CST);
        __atomic_add_fetch(&tail(), 1, __ATOMIC_SEQ_CST);
    }
    bool get(uint32_t* entry) {
        uint64_t h = __atomic_load_n(&head(), __ATOMIC_SEQ_CST);
        if (h == __atomic_load_n(&tail(), __ATOMIC_SEQ_CST)) return false;
        uint64_t* s = slot(h);
        uint64_t v = __atomic_load_n(s, __ATOMIC_SEQ_CST);
        if (!(v & kReady)) return false;
        *entry = uint32_t(v & 0x3FFFFF);
        __atomic_store_n(&head(), h + 1, __ATOMIC_SEQ_CST);
        __atomic_store_n(s, (v | 0xFFFFFF) + 1, __ATOMIC_SEQ_CST);
        return true;
    }
};

uint32_t entry(uint32_t index, uint32_t bytes) { return index << 10 | ((bytes + 7) / 8 & 0x3FF); }

void put64(std::span<uint8_t> b, size_t off, uint64_t v) {
    sim_put32(b, off, v & 0xFFFFFFFF);
    sim_put32(b, off + 4, v >> 32);
}

int log2_exact(uint32_t v) {
    for (int s = 4; s <= 15; ++s)
        if (v == 1u << s) return s;
    return -1;
}

void apply_reset(sim_call& c, Chan& ch) {
    uint64_t r = sim_num(c.dev, "reset");
    *word32(ch, kSendFifo - 384 + 24) = (r & 1) ? 1 : 0;
    *word32(ch, kRecvFifo - 384 + 24) = (r & 2) ? 1 : 0;
}

bool take_messages(sim_call& c, Chan& ch, bool reply);

void open_channel(sim_call& c) {
    std::span<uint8_t> b = c.req.bufs[0];
    if (b.size() != 356) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "open: block is not 356 bytes";
        return;
    }
    const sim_json& how = c.dev.contains("open") ? c.dev["open"] : sim_json("ok");
    if (how == "ignore") {
        c.result = -1;
        c.err = ENOTTY;
        c.note = "open ignored";
        return;
    }
    if (how.is_number()) {
        sim_put32(b, 344, sim_num_value(how));
        c.note = "open refused, status " + std::to_string(sim_num_value(how));
        return;
    }
    auto ch = std::make_unique<Chan>();
    for (int side = 0; side < 2; ++side) {
        ch->count[side] = sim_get32(b, side ? 76 : 68);
        int s = log2_exact(sim_get32(b, side ? 80 : 72));
        if (ch->count[side] == 0 || ch->count[side] > 64) return sim_put32(b, 344, 5);
        if (s < 0) return sim_put32(b, 344, 6);
        ch->shift[side] = unsigned(s);
    }
    size_t send_pool = kPools, recv_pool = send_pool + (size_t(ch->count[0]) << ch->shift[0]);
    ch->len = (recv_pool + (size_t(ch->count[1]) << ch->shift[1]) + 4095) / 4096 * 4096;
    ch->fd = memfd_create("nvxci", MFD_CLOEXEC);
    if (ch->fd < 0 || ftruncate(ch->fd, off_t(ch->len)) != 0) return sim_put32(b, 344, 14);
    void* m = mmap(nullptr, ch->len, PROT_READ | PROT_WRITE, MAP_SHARED, ch->fd, 0);
    if (m == MAP_FAILED) return sim_put32(b, 344, 14);
    ch->mem = static_cast<uint8_t*>(m);
    for (size_t f : {kSendFifo, kRecvFifo}) {
        *word32(*ch, f - 384 + 8) = kSlots - 1;
        *word32(*ch, f - 384 + 16) = uint32_t(kReady | kOccupied);
    }
    apply_reset(c, *ch);
    Fifo send{*ch, kSendFifo};
    if (!c.dev.value("no_free", false)) send.put(entry(0, 1u << ch->shift[0]));
    ch->own_end[0] = send.tail();
    // Someone else's half-made entry right after: the host's put finds the ring full.
    if (c.dev.value("full", false)) *send.slot(send.tail() + 1) = kOccupied;
    ch->recv_free.assign(ch->count[1], true);

    if (sim_get32(b, 84) == 1)
        for (size_t i = 0; i < 128; ++i) sim_put8(b, 88 + i, 0x4B);
    put64(b, 216, kSendFifo);
    put64(b, 224, send_pool);
    sim_put32(b, 232, ch->shift[0]);
    put64(b, 240, kRecvFifo);
    put64(b, 248, recv_pool);
    sim_put32(b, 256, ch->shift[1]);
    put64(b, 264, kDoorbell);
    put64(b, 272, ch->len);
    sim_put32(b, 344, 0);
    c.note = "channel open";
    // What the host left on the channel it had before reaches the adapter all the same.
    if (auto old = g_chans.find(c.node); old != g_chans.end()) take_messages(c, *old->second, false);
    g_chans[c.node] = std::move(ch);
}

void answer(sim_call& c, Chan& ch, std::span<const uint8_t> msg) {
    sim_record_packet(c, msg);
    uint32_t idx = 0;
    while (idx < ch.count[1] && !ch.recv_free[idx]) ++idx;
    if (idx == ch.count[1]) return;  // host kept every receive descriptor
    size_t n = c.dev.value("long_answer", false) ? 40 : c.dev.value("short_answer", false) ? 4 : 12;
    uint8_t* d = ch.mem + kPools + (size_t(ch.count[0]) << ch.shift[0]) + (size_t(idx) << ch.shift[1]);
    std::span<uint8_t> a(d, n);
    for (auto& x : a) x = 0;
    std::string how = c.dev.value("answer", std::string("ok"));
    if (how == "error") sim_put16(a, 4, 0xFFFF);
    if (how == "status") sim_put32(a, 8, 5);
    ch.recv_free[idx] = false;
    Fifo recv{ch, kRecvFifo};
    recv.put(entry(idx, uint32_t(n)));
    ch.own_end[1] = recv.tail();
}

// The host's messages on the send ring, recorded (and answered when reply), each descriptor
// given back free. True when there was one.
bool take_messages(sim_call& c, Chan& ch, bool reply) {
    uint32_t e;
    // Take every message first: the free descriptors given back go on the same ring.
    Fifo send{ch, kSendFifo};
    std::vector<uint32_t> msgs;
    if (send.head() >= ch.own_end[0])
        while (send.get(&e)) msgs.push_back(e);
    bool any = false;
    for (uint32_t e : msgs) {
        uint32_t idx = e >> 10, bytes = (e & 0x3FF) * 8;
        if (idx >= ch.count[0] || bytes > (1u << ch.shift[0])) continue;
        const uint8_t* d = ch.mem + kPools + (size_t(idx) << ch.shift[0]);
        size_t total = sim_get16({d, 2}, 0);
        std::span<const uint8_t> msg{d, total && total < bytes ? total : bytes};
        if (reply)
            answer(c, ch, msg);
        else
            sim_record_packet(c, msg);
        send.put(entry(idx, 1u << ch.shift[0]));
        ch.own_end[0] = send.tail();
        any = true;
    }
    return any;
}

void wait_request(sim_call& c, Chan& ch) {
    apply_reset(c, ch);
    std::string how = c.dev.value("wait", std::string("ok"));
    if (how == "fail" || how == "refuse") {
        c.result = how == "fail" ? -1 : 1;
        c.err = how == "fail" ? EIO : 0;
        c.note = "wait " + how;
        return;
    }
    c.note = "wait";
    bool answered = false;
    if (!c.dev.value("silent", false)) {
        uint32_t e;
        Fifo recv{ch, kRecvFifo};
        if (recv.head() >= ch.own_end[1])
            while (recv.get(&e))
                if ((e >> 10) < ch.count[1]) ch.recv_free[e >> 10] = true;
        answered = take_messages(c, ch, true);
    }
    if (!answered) std::this_thread::sleep_for(std::chrono::microseconds(std::min<uint64_t>(c.req.value, 50000)));
}

void nvxci(sim_call& c) {
    static std::mutex lock;  // in case the server answers connections in parallel
    std::lock_guard<std::mutex> hold(lock);
    auto& r = c.req;
    if (r.kind == HW_WIRE_REQUEST && r.code == kOpen) return open_channel(c);
    auto it = g_chans.find(c.node);
    if (it == g_chans.end()) {
        c.result = -1;
        c.err = EINVAL;
        c.note = "no channel open";
        return;
    }
    Chan& ch = *it->second;
    if (r.kind == HW_WIRE_MAP) {
        if (r.code > ch.len || r.value > ch.len - r.code) {
            c.result = -1;
            c.err = EINVAL;
            c.note = "map beyond the channel memory";
            return;
        }
        c.pass_fd = dup(ch.fd);
        c.map_offset = r.code;
        c.note = "map";
        return;
    }
    if (r.kind == HW_WIRE_VALUE && r.code == kWait) return wait_request(c, ch);
    c.result = -1;
    c.err = ENOTTY;
    c.note = "unknown request";
}

}  // namespace

SIM_MODEL("nvxci", nvxci);
