// The main mailbox's dispatch: each message the peer manager takes goes to its handler
// (registrations, traps, object dumps, stop and reconnect).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

// The main loop calls read_mail(0, -1, 0); a reply wait calls read_mail(MAIL_OK, mailbox, seq).
// Returns -1, 0, 1, MAIL_OK or MAIL_ERROR.
int read_mail(uint8_t expect, int32_t mailbox, int32_t key);
// A reply wait that also names the mailbox the request went to: only a reply sent from there
// counts (from_mbox -1 accepts any sender).
int read_mail(uint8_t expect, int32_t mailbox, int32_t key, int32_t from_mbox);
int dump_object(const char* name);

// One whole MAIL_TRAP message (header and item) of length bytes: mail and SNMPv1 traps.
void handle_trap_message(const uint8_t* message, int length);
// Takes what is queued for the main mailbox of queue qid, without waiting, until none is left or
// give_up (CLOCK_MONOTONIC) passes: each trap goes to trap, other mail is dropped. The number
// of traps taken.
int take_queued_mail(int qid, const timespec& give_up, const std::function<void(const uint8_t*, int)>& trap);
