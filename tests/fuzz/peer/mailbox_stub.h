// An in-process stand-in for the mailbox layer, linked into the peer's fuzz targets in place of
// the System V queue: nothing reaches a real queue, and every send is kept for the harness to
// check.
#pragma once

#include <cstdint>
#include <vector>

// Queues one message for the next receive, whatever mailbox it asks for: the receive hands it
// over with its type word set to that mailbox, as the kernel would.
void stub_deliver(std::vector<uint8_t> message);
// Messages sent since the last stub_reset, each exactly as long as the send said.
const std::vector<std::vector<uint8_t>>& stub_sent();
// Forgets undelivered and sent messages, and lifts the guard a receive left behind.
void stub_reset();
// A receive marks the rest of the caller's buffer, past the message, as unreadable so that a
// read beyond the message is caught; the caller's buffer lives in the receiver's frame, so the
// harness lifts the mark once the receiving call has returned.
void stub_unguard();
