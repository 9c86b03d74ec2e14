/*
 * Builds and splits queue messages as a fixed header followed by raw payload bytes. Sending goes
 * through make_mail, which puts the current peer_mbox in the header, so that must be set first.
 * Receiving polls in poll_mail, and recv_mail passes the result to to_mail.
 */
#include "tests/support/mail.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>
#include <thread>

namespace vxa::test {

std::vector<uint8_t> make_mail(int32_t dest, int32_t from, int32_t seq, int32_t cmd, const std::string& payload) {
    std::vector<uint8_t> m(MAIL_HDR_SIZE + payload.size());
    const mail_hdr h{dest, peer_mbox, from, seq, cmd};
    std::memcpy(m.data(), &h, sizeof h);
    if (!payload.empty()) std::memcpy(m.data() + MAIL_HDR_SIZE, payload.data(), payload.size());
    return m;
}

bool send_mail_to(int32_t dest, int32_t from, int32_t seq, int32_t cmd, const std::string& payload) {
    std::vector<uint8_t> m = make_mail(dest, from, seq, cmd, payload);
    return nipc_send(peer_mbox, m.data(), static_cast<int>(m.size())) >= 0;
}

std::string name_payload(const std::string& name) { return name + std::string(1, '\0'); }

std::optional<mail> to_mail(const uint8_t* buffer, int n) {
    // Exactly a header's length is valid and gives an empty payload; anything shorter gives no
    // mail.
    if (n < MAIL_HDR_SIZE) return std::nullopt;
    mail m;
    std::memcpy(&m.hdr, buffer, sizeof m.hdr);
    m.payload.assign(reinterpret_cast<const char*>(buffer) + MAIL_HDR_SIZE, static_cast<size_t>(n - MAIL_HDR_SIZE));
    return m;
}

std::optional<std::vector<uint8_t>> poll_mail(int32_t mbox, std::chrono::milliseconds deadline) {
    std::vector<uint8_t> buffer(MAIL_MAX);
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int n = nipc_recv(mbox, buffer.data(), MAIL_MAX, 1);
        if (n > 0) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        // The deadline is checked after a receive, so even a zero deadline gets one try. A
        // negative result ends the wait at once, while zero means nothing was there yet.
        if (n < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

std::optional<mail> recv_mail(int32_t mbox, std::chrono::milliseconds deadline) {
    auto m = poll_mail(mbox, deadline);
    if (!m) return std::nullopt;
    return to_mail(m->data(), static_cast<int>(m->size()));
}

// Makes the same receive call as poll_mail, so use it where a message that is found need not be
// read afterwards. An error result is negative and also gives false.
bool mailbox_empty(int32_t mbox) {
    uint8_t buffer[MAIL_MAX];
    return nipc_recv(mbox, buffer, MAIL_MAX, 1) == 0;
}

key_t queue_key() { return ftok(NIPC_KEY_PATH, NIPC_KEY_ID); }
// Without IPC_CREAT msgget only looks the queue up, so asking does not create it.
bool queue_exists() { return msgget(queue_key(), 0) >= 0; }

}  // namespace vxa::test
