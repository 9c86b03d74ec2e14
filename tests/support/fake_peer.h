// The peer manager's side of the queue, played by a test: it creates the queue as the peer
// does, reads its main mailbox, answers an agent's MAIL_CONNECT, receives replies under its
// own process id and records every message it took.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/nipc.h"
#include "tests/support/mail.h"

namespace vxa::test {

struct FakePeer {
    int qid = -1;
    int32_t seq = 1000;
    // The program name an agent's MAIL_CONNECT must carry.
    std::string agent_name;
    // Every message received, in order.
    std::vector<std::vector<uint8_t>> received;

    explicit FakePeer(std::string agent = "vxatestd");
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;
    // Removes the queue, as a peer that stops does.
    void remove();

    // One message for mtype, waited for up to the deadline.
    std::optional<std::vector<uint8_t>> recv(int32_t mtype, std::chrono::milliseconds deadline = 10s);
    // Waits for a command on the main mailbox, skipping others.
    std::optional<std::vector<uint8_t>> recv_cmd(int32_t cmd, std::chrono::milliseconds deadline = 10s);
    static mail_hdr hdr(const std::vector<uint8_t>& m);

    // Sends raw bytes whose first word is the destination; the mailbox layer's result.
    int32_t send_raw(std::vector<uint8_t> msg);
    // Sends a command from this process's mailbox; returns the sequence number used.
    int32_t send(int32_t to, int32_t cmd, const std::vector<uint8_t>& payload = {}, int32_t use_seq = 0);
    // Sends and waits for the reply to that sequence number; its command, 0 when none came.
    int32_t ask(int32_t to, int32_t cmd, const std::vector<uint8_t>& payload = {});
    // Waits for the agent's MAIL_CONNECT and accepts it; the agent's pid, or 0.
    int32_t accept(std::chrono::milliseconds deadline = 20s);
};

}  // namespace vxa::test
