#include "tests/fuzz/peer/mailbox_stub.h"

#include <cerrno>
#include <cstring>
#include <deque>

#include "common/nipc.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define STUB_GUARD 1
#endif
#endif

int32_t peer_mbox = -1;
int32_t my_pid = 0;

namespace {

std::deque<std::vector<uint8_t>> inbox;
std::vector<std::vector<uint8_t>> sent;
int32_t seq = 0;

uint8_t* guarded = nullptr;
size_t guarded_len = 0;

void guard(uint8_t* from, size_t len) {
    stub_unguard();
#ifdef STUB_GUARD
    ASAN_POISON_MEMORY_REGION(from, len);
    guarded = from;
    guarded_len = len;
#else
    (void)from;
    (void)len;
#endif
}

}  // namespace

void stub_deliver(std::vector<uint8_t> message) { inbox.push_back(std::move(message)); }

const std::vector<std::vector<uint8_t>>& stub_sent() { return sent; }

void stub_unguard() {
#ifdef STUB_GUARD
    if (guarded) ASAN_UNPOISON_MEMORY_REGION(guarded, guarded_len);
#endif
    guarded = nullptr;
    guarded_len = 0;
}

void stub_reset() {
    stub_unguard();
    inbox.clear();
    sent.clear();
}

int nipc_init() { return 0; }
int nipc_create_mbox(const char*, int) { return -1; }
int nipc_open_mbox(const char*) { return -1; }
int nipc_delete_mbox(int) { return 0; }

int nipc_send(int, const void* message, int length) {
    if (!message || length < 4) {
        errno = EINVAL;
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(message);
    sent.emplace_back(bytes, bytes + length);
    return length;
}

int nipc_recv(int32_t mtype, void* buffer, int size, int) {
    stub_unguard();
    if (mtype <= 0 || !buffer || size < 4) {
        errno = EINVAL;
        return -1;
    }
    // An empty inbox reads as a queue that has gone away: the receive ends at once, never waits.
    if (inbox.empty()) {
        errno = EIDRM;
        return -1;
    }
    std::vector<uint8_t> m = std::move(inbox.front());
    inbox.pop_front();
    // Too large for the buffer: taken off the queue and refused, as the real layer does.
    if (m.size() > static_cast<size_t>(size)) {
        errno = E2BIG;
        return -1;
    }
    if (m.size() < 4) m.resize(4);  // the kernel always hands over the type word
    std::memcpy(m.data(), &mtype, 4);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, m.data(), m.size());
    guard(out + m.size(), static_cast<size_t>(size) - m.size());
    return static_cast<int>(m.size());
}

// The shutdown's forms of the same calls: no queue fills up here, and there is only one queue.
int nipc_send_nowait(int qid, const void* message, int length) { return nipc_send(qid, message, length); }
int nipc_send_until(int qid, const void* message, int length, const timespec&) {
    return nipc_send(qid, message, length);
}
int nipc_close_mbox(int) { return 0; }
int nipc_recv_from(int, int32_t mtype, void* buffer, int size, int nowait) {
    return nipc_recv(mtype, buffer, size, nowait);
}

int nipc_next_seq() {
    seq = seq == INT32_MAX ? 1 : seq + 1;
    return seq;
}

const char* nipc_strerror(int code) { return std::strerror(code); }
