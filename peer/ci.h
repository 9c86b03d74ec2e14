// The host side of the channel-interface driver ("/dev/nvxci"): a message channel to an adapter
// card through two descriptor pools and two lock-free FIFO rings in memory that the adapter's
// processor uses at the same time, plus a doorbell word.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* CI_DEVICE_PATH = "/dev/nvxci";
constexpr unsigned long CI_IOCTL_OPEN = 0xC1644300;  // read-write, 'C', 0, 356 bytes
constexpr unsigned long CI_IOCTL_WAIT = 0xC0044302;  // read-write, 'C', 2, 4 bytes; plain value

enum : uint32_t {
    CI_OK = 0,
    CI_NOT_LOADED = 1,
    CI_NO_MEMORY = 3,
    CI_BAD_NAME = 4,
    CI_SEND_FULL = 20,
    CI_RECV_EMPTY = 21,
    CI_TOO_LARGE = 22,
    CI_POLLING_ONLY = 33,
    CI_RESET = 38,
    CI_BAD_PARAMETER = 39,
    CI_UNSUPPORTED_CODE = 40,
};

// Slot bits of a FIFO ring.
constexpr uint64_t CI_SLOT_VALUE = 0x3FFFFF;    // bits 0-21: the entry value
constexpr uint64_t CI_SLOT_READY = 0x400000;    // bit 22: ready to be taken
constexpr uint64_t CI_SLOT_OCCUPIED = 0x800000; // bit 23: slot filled
constexpr uint64_t CI_SLOT_LOW = 0xFFFFFF;      // emptying: low 24 bits to ones, then +1
constexpr uint64_t CI_SLOT_EMPTIED_ONE = 1ull << 24;

constexpr size_t CI_FIFO_HEADER = 384;

#pragma pack(push, 1)
// The header that ends where a ring's slots begin (F - 384).
struct ci_fifo_header {
    uint8_t adapter0[8];
    uint32_t mask;         // slots - 1
    uint8_t adapter1[4];
    uint32_t entry_flags;  // ORed into every entry the host puts
    uint8_t adapter2[4];
    uint32_t reset;        // non-zero once the adapter has reset the channel
    uint8_t adapter3[100];
    uint64_t head;
    uint8_t adapter4[120];
    uint64_t tail;
    uint8_t adapter5[120];
};

// One side (send or receive) as the driver fills it in. The address words are 64-bit: each
// sits in room of eight bytes that the layout leaves before the next field.
struct ci_side_block {
    uint64_t fifo;   // address of the ring's first slot
    uint64_t pool;   // address of descriptor 0
    uint32_t shift;  // low four bits: log2 of the descriptor size
    uint32_t driver;
};

// The 356-byte channel object exchanged with the driver. The doorbell's address is kept as a
// 64-bit word at 264; the eight bytes fit in the driver's room before the status word. An
// emulated driver fills the address words with offsets into the memory it shares and puts that
// memory's length at 272.
struct ci_channel_block {
    uint8_t zero[64];
    uint32_t caller_value;
    uint32_t send_count;
    uint32_t send_size;
    uint32_t recv_count;
    uint32_t recv_size;
    uint32_t key_wanted;
    uint8_t key[128];
    ci_side_block sides[2];  // 0 send, 1 receive
    uint64_t doorbell;
    uint64_t shared_len;     // emulated driver only
    uint8_t driver[64];
    uint32_t status;
    uint32_t priority;
    int32_t fd;
};
#pragma pack(pop)
static_assert(sizeof(ci_fifo_header) == CI_FIFO_HEADER);
static_assert(offsetof(ci_fifo_header, mask) == 8 && offsetof(ci_fifo_header, entry_flags) == 16);
static_assert(offsetof(ci_fifo_header, reset) == 24 && offsetof(ci_fifo_header, head) == 128);
static_assert(offsetof(ci_fifo_header, tail) == 256);
static_assert(sizeof(ci_side_block) == 24 && offsetof(ci_side_block, pool) == 8);
static_assert(offsetof(ci_side_block, shift) == 16);
static_assert(sizeof(ci_channel_block) == 356);
static_assert(offsetof(ci_channel_block, caller_value) == 64);
static_assert(offsetof(ci_channel_block, send_count) == 68 && offsetof(ci_channel_block, recv_size) == 80);
static_assert(offsetof(ci_channel_block, key_wanted) == 84 && offsetof(ci_channel_block, key) == 88);
static_assert(offsetof(ci_channel_block, sides) == 216 && offsetof(ci_channel_block, doorbell) == 264);
static_assert(offsetof(ci_channel_block, shared_len) == 272);
static_assert(offsetof(ci_channel_block, status) == 344 && offsetof(ci_channel_block, priority) == 348);
static_assert(offsetof(ci_channel_block, fd) == 352);

// A ring as the host addresses it: F, the first slot, and how many slots the memory behind F
// holds (an index the adapter's mask would put beyond that is refused).
struct ci_fifo {
    uint64_t* slots = nullptr;
    uint32_t slot_room = 0;
};

// A side in host addresses.
struct ci_side {
    ci_fifo fifo;
    uint8_t* pool = nullptr;
    size_t pool_len = 0;  // bytes of memory behind pool
    unsigned shift = 0;
};

struct ci_channel;  // the open channel (the block above and what the host keeps beside it)

ci_fifo_header* ci_fifo_hdr(const ci_fifo& f);

// One locked 8-byte compare-exchange with full ordering: 1 when *addr held expected and now
// holds desired, else 0.
int ci_cas64(uint64_t* addr, uint64_t expected, uint64_t desired);

// 1 and the entry's 22-bit value, or 0 when nothing is ready.
int ci_fifo_get(const ci_fifo& f, uint32_t* value);
// 1, or 0 when the ring is full.
int ci_fifo_put(const ci_fifo& f, uint32_t value);

// Entry value of a descriptor: index in bits 10-21, length in 8-byte units (rounded up) below.
uint32_t ci_entry(uint32_t index, uint32_t length);

// 1 with the descriptor's index, usable size and address, or 0 (size 0, address nullptr).
int ci_get_descriptor(const ci_side* sides, int side, uint32_t* index, uint32_t* size, uint8_t** addr);
// 1 when the entry was put, 0 when the ring was full.
int ci_put_descriptor(const ci_side* sides, int side, uint32_t index, uint32_t length);

int ci_open_channel(uint8_t* key_out, ci_channel** channel_out, uint32_t send_count,
                    uint32_t send_size, uint32_t recv_count, uint32_t recv_size,
                    uint32_t caller_value, const uint32_t* priority);
int ci_close(ci_channel* channel);
// A channel over rings, pools and a doorbell that the caller owns and keeps, with no driver
// behind it (a wait fails as a failed driver wait does). Released with ci_close().
ci_channel* ci_channel_on_memory(const ci_side sides[2], uint32_t* doorbell);
// Bytes sent; meaningful when *status is CI_OK or CI_TOO_LARGE.
size_t ci_send(ci_channel* channel, const void* msg, size_t len, uint32_t* status, uint32_t flags);
// Bytes received; meaningful when *status is CI_OK or CI_TOO_LARGE. wait: the driver's wait
// value, or nullptr for no wait.
size_t ci_receive(ci_channel* channel, void* buf, size_t len, uint32_t* status, const uint32_t* wait);

// The status text of a code ("Error code not supported." above 39).
const char* ci_status_text(uint32_t status);

// For tests and the hand-over: the channel's sides and block.
const ci_side* ci_channel_sides(const ci_channel* channel);
const ci_channel_block* ci_channel_info(const ci_channel* channel);
