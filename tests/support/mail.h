// Mail as the programs send and receive it over the queue, for tests that play one side of
// the protocol: build a message, send it, and wait for one without a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/nipc.h"

namespace vxa::test {

using namespace std::chrono_literals;

struct mail {
    mail_hdr hdr;
    std::string payload;
};

// A whole message (header, then payload) on the queue this process holds (peer_mbox).
std::vector<uint8_t> make_mail(int32_t dest, int32_t from, int32_t seq, int32_t cmd, const std::string& payload = "");
bool send_mail_to(int32_t dest, int32_t from, int32_t seq, int32_t cmd, const std::string& payload = "");
// MAIL_CONNECT's and MAIL_DISCONNECT's payload: the name and its NUL.
std::string name_payload(const std::string& name);
std::optional<mail> to_mail(const uint8_t* buffer, int n);

// The next message for mailbox as received, waiting until the deadline (polling, no signal).
std::optional<std::vector<uint8_t>> poll_mail(int32_t mbox, std::chrono::milliseconds deadline = 10s);
// The same, split into header and payload.
std::optional<mail> recv_mail(int32_t mbox, std::chrono::milliseconds deadline = 10s);
// True when nothing is queued for mailbox right now.
bool mailbox_empty(int32_t mbox);

key_t queue_key();
bool queue_exists();

}  // namespace vxa::test
