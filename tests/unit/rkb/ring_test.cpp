// The channel rings and descriptors on plain memory, and a stress run across processes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <new>
#include <set>
#include <vector>

#include "peer/ci.h"

namespace {

constexpr uint64_t kBusy = CI_SLOT_READY | CI_SLOT_OCCUPIED;

// A ring of n slots behind its header, as the adapter lays it out.
struct Ring {
    // The slot count must be a power of two, because the mask is n - 1. Memory passed in must hold
    // the header plus 8 bytes per slot; it is cleared here but stays the caller's. The entry flags
    // are what a put adds to each value it stores.
    explicit Ring(uint32_t n, void* where = nullptr)
        : mem(static_cast<uint8_t*>(where ? where : ::operator new(CI_FIFO_HEADER + 8 * n, std::align_val_t(64)))),
          owned(!where), slots(n) {
        std::memset(mem, 0, CI_FIFO_HEADER + 8 * n);
        hdr()->mask = n - 1;
        hdr()->entry_flags = static_cast<uint32_t>(kBusy);
    }
    ~Ring() {
        // Memory allocated with an explicit alignment has to be released with the same one.
        if (owned) ::operator delete(mem, std::align_val_t(64));
    }
    // The handle points at the first slot, not at the start of the memory; the header is found
    // from there.
    ci_fifo fifo() const { return {reinterpret_cast<uint64_t*>(mem + CI_FIFO_HEADER), slots}; }
    ci_fifo_header* hdr() const { return ci_fifo_hdr(fifo()); }
    uint64_t& slot(uint32_t i) const { return fifo().slots[i]; }
    std::vector<uint8_t> bytes() const { return {mem, mem + CI_FIFO_HEADER + 8 * slots}; }
    uint8_t* mem;
    bool owned;
    uint32_t slots;
};

int count_lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Values have at most 22 bits, so -1 cannot be mistaken for an entry.
int get(const Ring& r) {
    uint32_t v = 0;
    return ci_fifo_get(r.fifo(), &v) ? static_cast<int>(v) : -1;
}

TEST(RkbChannelRing, PutThenGetKeepsOrderAndMarksSlots) {
    Ring r(8);
    // 0x400001 has bit 22 set, which is cut off, so 1 is stored.
    for (uint32_t v : {0x11u, 0x3FFFFFu, 0x400001u /* cut to 22 bits */}) ASSERT_EQ(ci_fifo_put(r.fifo(), v), 1);
    EXPECT_EQ(r.slot(0), kBusy | 0x11);
    EXPECT_EQ(r.slot(1), kBusy | 0x3FFFFF);
    EXPECT_EQ(r.slot(2), kBusy | 0x1);
    EXPECT_EQ(r.hdr()->tail, 3u);
    EXPECT_EQ(get(r), 0x11);
    EXPECT_EQ(r.slot(0), CI_SLOT_EMPTIED_ONE);  // low 24 bits cleared, emptied once
    EXPECT_EQ(get(r), 0x3FFFFF);
    EXPECT_EQ(get(r), 0x1);
    EXPECT_EQ(get(r), -1);
    EXPECT_EQ(r.hdr()->head, 3u);
}

TEST(RkbChannelRing, EntryWithoutReadyBitIsNotTaken) {
    Ring r(4);
    // New entries are now marked occupied but not ready. The put still succeeds, and the reader
    // must leave the entry where it is.
    r.hdr()->entry_flags = static_cast<uint32_t>(CI_SLOT_OCCUPIED);
    ASSERT_EQ(ci_fifo_put(r.fifo(), 5), 1);
    EXPECT_EQ(get(r), -1);
}

TEST(RkbChannelRing, FullRingRefusesAndChangesNothing) {
    Ring r(4);  // the slot after the tail must stay free: room for three
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(ci_fifo_put(r.fifo(), v), 1);
    // Taken with the ring full and compared after the refused put, header included, so even a
    // moved counter would fail.
    auto before = r.bytes();
    EXPECT_EQ(ci_fifo_put(r.fifo(), 4), 0);
    EXPECT_EQ(r.bytes(), before);
    EXPECT_EQ(get(r), 1);
    EXPECT_EQ(ci_fifo_put(r.fifo(), 4), 1);
}

TEST(RkbChannelRing, RingWithNoFreeSlotIsFullAfterOneLap) {
    Ring r(8);
    // Every slot is taken although both counters are 0. The writer may move the tail past occupied
    // slots, but it must give up after at most eight steps and overwrite none of them.
    for (uint32_t i = 0; i < 8; ++i) r.slot(i) = kBusy | i;
    EXPECT_EQ(ci_fifo_put(r.fifo(), 9), 0);
    EXPECT_LE(r.hdr()->tail, 8u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(r.slot(i), kBusy | i);
}

TEST(RkbChannelRing, EmptiedCountGrowsEveryRound) {
    Ring r(2);
    for (uint64_t round = 1; round <= 5; ++round) {
        ASSERT_EQ(ci_fifo_put(r.fifo(), 7), 1);
        ASSERT_EQ(get(r), 7);
        uint32_t used = static_cast<uint32_t>((round - 1) % 2);
        // The two slots are used in turn, and the count sits above bit 24. Slot 0 is emptied in
        // rounds 1, 3 and 5 and ends at 3; slot 1 is emptied in rounds 2 and 4 and ends at 2. The
        // word of an emptied slot is thus different each time.
        EXPECT_EQ(r.slot(used) >> 24, (round + 1) / 2) << "round " << round;
        EXPECT_EQ(r.slot(used) & CI_SLOT_LOW, 0u);
    }
    EXPECT_EQ(r.slot(0) >> 24, 3u);
    EXPECT_EQ(r.slot(1) >> 24, 2u);
}

TEST(RkbChannelRing, CountersWrapTheirLow32Bits) {
    // Five entries carry each start past a 32-bit boundary. From 0xFFFFFFFE the first goes to slot
    // 6 and the fifth to slot 2, and the head ends at 0x100000003. The last start wraps all 64
    // bits, and its head ends at 3.
    struct Case {
        uint64_t start;
    } cases[] = {{0xFFFFFFFEull}, {0x1FFFFFFFDull}, {0xFFFFFFFFFFFFFFFEull}};
    for (const Case& c : cases) {
        Ring r(8);
        r.hdr()->head = r.hdr()->tail = c.start;
        for (uint32_t v = 1; v <= 5; ++v) ASSERT_EQ(ci_fifo_put(r.fifo(), v), 1);
        EXPECT_EQ(r.slot(static_cast<uint32_t>(c.start) & 7), kBusy | 1) << std::hex << c.start;
        EXPECT_EQ(r.slot(static_cast<uint32_t>(c.start + 4) & 7), kBusy | 5) << std::hex << c.start;
        for (int v = 1; v <= 5; ++v) EXPECT_EQ(get(r), v) << std::hex << c.start;
        EXPECT_EQ(get(r), -1);
        EXPECT_EQ(r.hdr()->head, c.start + 5);
    }
}

TEST(RkbChannelRing, StaleSlotsAreRecovered) {
    // A writer filled the slot at the tail and stopped before moving the tail.
    Ring w(8);
    w.slot(0) = kBusy | 0x21;
    // The put finds slot 0 occupied, moves the tail past it and stores in slot 1. That is why the
    // tail ends at 2 and the older value is still delivered first.
    ASSERT_EQ(ci_fifo_put(w.fifo(), 0x22), 1);
    EXPECT_EQ(w.slot(1), kBusy | 0x22);
    EXPECT_EQ(w.hdr()->tail, 2u);
    EXPECT_EQ(get(w), 0x21);
    EXPECT_EQ(get(w), 0x22);

    // The same left for a reader: the head equals the tail but the slot is ready.
    Ring g(8);
    g.slot(0) = kBusy | 0x31;
    EXPECT_EQ(get(g), 0x31);
    // The reader had to advance the tail for the stopped writer. Otherwise the head would have
    // moved beyond it.
    EXPECT_EQ(g.hdr()->tail, 1u);

    // A reader moved the head and stopped before emptying its slot.
    Ring e(8);
    ASSERT_EQ(ci_fifo_put(e.fifo(), 0x41), 1);
    ASSERT_EQ(ci_fifo_put(e.fifo(), 0x42), 1);
    e.hdr()->head = 1;
    // 0x41 counts as taken, because the head has already passed it. It must not be delivered
    // again, but its slot has to be emptied or it would block the writer on the next lap.
    EXPECT_EQ(get(e), 0x42);
    EXPECT_EQ(e.slot(0), CI_SLOT_EMPTIED_ONE);
    EXPECT_EQ(e.slot(1), CI_SLOT_EMPTIED_ONE);
}

TEST(RkbChannelRing, BrokenMaskLeavesTheRingAlone) {
    // A ring of four slots needs the mask 3. A larger one would reach outside the slots: with
    // 0xFF, counter 10 would select slot 10.
    for (uint32_t mask : {0xFFu, 0x5u, 0x2000000u, 0xFFFFFFFFu}) {
        Ring r(4);
        r.hdr()->mask = mask;
        r.hdr()->tail = 10;
        r.slot(2) = kBusy | 1;  // ready at the head, occupied at the tail
        auto before = r.bytes();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ci_fifo_put(r.fifo(), 1), 0) << mask;
        EXPECT_EQ(r.bytes(), before) << mask;
        r.hdr()->head = 10;
        // The test itself has moved the head since the first snapshot, so a new one is needed.
        before = r.bytes();
        EXPECT_EQ(get(r), -1) << mask;
        EXPECT_EQ(r.bytes(), before) << mask;
        // One message for the refused put and one for the refused get.
        EXPECT_EQ(count_lines(testing::internal::GetCapturedStderr()), 2) << mask;
    }
}

TEST(RkbChannelRing, Cas64) {
    uint64_t w = 0x1122334455667788ull;
    EXPECT_EQ(ci_cas64(&w, 1, 2), 0);
    EXPECT_EQ(w, 0x1122334455667788ull);
    // The swap happens only if all 64 bits match the expected value, and the return value tells
    // whether it did.
    EXPECT_EQ(ci_cas64(&w, 0x1122334455667788ull, 0xFFFFFFFF00000000ull), 1);
    EXPECT_EQ(w, 0xFFFFFFFF00000000ull);
}

TEST(RkbChannelDescriptor, EntryValues) {
    // An entry is the index shifted by 10 bits plus the length in 8-byte units, rounded up and
    // limited to 0x3FF. A length of 9000 would need 1125 units and is held at 1023. For
    // 0xFFFFFFFF, adding 7 in 32 bits would wrap to 6 and give no units at all.
    struct Case {
        uint32_t index, length, entry;
    } cases[] = {
        {0, 10, 2},             // rounded up to 16 bytes
        {3, 16, (3 << 10) | 2},
        {9, 4096, (9 << 10) | 512},
        {0xFFF, 1, (0xFFFu << 10) | 1},
        {1, 0, 1 << 10},
        {2, 9000, (2 << 10) | 0x3FF},  // never spills into the index
        {2, 0xFFFFFFFF, (2 << 10) | 0x3FF},
    };
    for (const Case& c : cases) EXPECT_EQ(ci_entry(c.index, c.length), c.entry) << c.index << "/" << c.length;
}

TEST(RkbChannelDescriptor, GetAndPutOnASide) {
    Ring ring(8);
    std::vector<uint8_t> pool(4 * 256);
    ci_side sides[2] = {{ring.fifo(), pool.data(), pool.size(), 8}, {}};
    ASSERT_EQ(ci_put_descriptor(sides, 0, 2, 100), 1);
    // 100 bytes round up to 13 units, so the reader below gets a size of 104. Descriptor 2 begins
    // at byte 512 of the pool, as each one is 256 bytes long.
    EXPECT_EQ(ring.slot(0), kBusy | (2 << 10) | 13);
    uint32_t index = 0, size = 0;
    uint8_t* addr = nullptr;
    ASSERT_EQ(ci_get_descriptor(sides, 0, &index, &size, &addr), 1);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(size, 104u);
    EXPECT_EQ(addr, pool.data() + 512);
    EXPECT_EQ(ci_get_descriptor(sides, 0, &index, &size, &addr), 0);
    // Finding nothing also resets the size and address, so the values of the previous descriptor
    // do not linger.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(addr, nullptr);
    // An entry naming a descriptor past the pool, or longer than a descriptor, is dropped.
    ASSERT_EQ(ci_fifo_put(ring.fifo(), ci_entry(4, 8)), 1);
    ASSERT_EQ(ci_fifo_put(ring.fifo(), ci_entry(1, 264)), 1);
    EXPECT_EQ(ci_get_descriptor(sides, 0, &index, &size, &addr), 0);
    EXPECT_EQ(ci_get_descriptor(sides, 0, &index, &size, &addr), 0);
}

TEST(RkbChannelStatus, Texts) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "Successful."},
        {1, "ZORUDERA driver is not loaded."},
        {21, "The receive fifo is empty."},
        {38, "The target channel has been disconnected due to an adapter reset."},
        {39, "An invalid parameter was passed to this routine."},
        {40, "Error code not supported."},
        {0xFFFFFFFF, "Error code not supported."},
    };
    // Codes from 40 upwards share one text, so any 32-bit code can be passed.
    for (const Case& c : cases) EXPECT_STREQ(ci_status_text(c.code), c.text) << c.code;
}

// Two writers in child processes and the reader here, on one ring in shared memory: every value
// arrives exactly once, and each writer's values in the order it put them.
TEST(RkbChannelRing, StressAcrossProcessesLosesAndDuplicatesNothing) {
    // Each value holds the writer's number in bit 21 and a counter below it. 40000 is far less
    // than 2^21, so the two cannot overlap, and the result fits the 22 bits of an entry. With only
    // 16 slots the writers keep meeting a full ring.
    constexpr uint32_t kSlots = 16, kPerWriter = 40000;
    size_t len = CI_FIFO_HEADER + 8 * kSlots;
    void* mem = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // Set up before the forks, since the constructor clears the memory. The ring does not own the
    // mapping, which is released at the end of the test.
    Ring r(kSlots, mem);
    pid_t kids[2];
    for (uint32_t w = 0; w < 2; ++w) {
        kids[w] = fork();
        ASSERT_GE(kids[w], 0);
        if (kids[w] == 0) {
            for (uint32_t i = 0; i < kPerWriter; ++i)
                while (!ci_fifo_put(r.fifo(), (w << 21) | i)) sched_yield();
            // Leaves the child at once, without running the parent's remaining test code or its
            // exit handlers.
            _exit(0);
        }
    }
    uint32_t next[2] = {0, 0};
    uint64_t idle = 0;
    bool in_order = true;
    std::set<uint32_t> seen;
    // The limit on empty reads ends the loop if an entry is lost; without it the test would hang.
    while (next[0] + next[1] < 2 * kPerWriter && idle < 200'000'000) {
        uint32_t v = 0;
        if (!ci_fifo_get(r.fifo(), &v)) {
            ++idle;
            continue;
        }
        // For example, 0x200005 is counter 5 of writer 1.
        uint32_t w = v >> 21, i = v & 0x1FFFFF;
        if (w > 1 || i != next[w]) in_order = false;
        // Continues from the value just seen. The mismatch stays recorded in in_order, and the
        // final counts still show how far each writer got.
        if (w <= 1) next[w] = i + 1;
        seen.insert(v);
    }
    // The children are waited for only after the ring has been read. Waiting first would never
    // end, because the writers retry until there is room.
    for (pid_t k : kids) {
        int st = 0;
        waitpid(k, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    uint32_t extra = 0;
    EXPECT_EQ(ci_fifo_get(r.fifo(), &extra), 0) << "duplicate or stray entry " << extra;
    EXPECT_TRUE(in_order);
    // A repeated value would not enlarge the set, so its size counts distinct entries.
    EXPECT_EQ(seen.size(), 2u * kPerWriter);
    EXPECT_EQ(next[0], kPerWriter);
    EXPECT_EQ(next[1], kPerWriter);
    munmap(mem, len);
}

}  // namespace
