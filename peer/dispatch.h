// The main mailbox's dispatch: each message the peer manager takes goes to its handler
// (registrations, traps, object dumps, stop and reconnect).
#pragma once

#include <cstdint>

// The main loop calls read_mail(0, -1, 0); a reply wait calls read_mail(MAIL_OK, mailbox, seq).
// Returns -1, 0, 1, MAIL_OK or MAIL_ERROR.
int read_mail(uint8_t expect, int32_t mailbox, int32_t key);
// A reply wait that also names the mailbox the request went to: only a reply sent from there
// counts (from_mbox -1 accepts any sender).
int read_mail(uint8_t expect, int32_t mailbox, int32_t key, int32_t from_mbox);
int dump_object(const char* name);
