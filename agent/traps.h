// Traps: MAIL_TRAP to the peer manager while registered; otherwise (and when that send fails)
// an e-mail to root at once and a copy kept, in order and without bound, for the peer
// manager after the next registration. A trap is never lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/obj.h"

// Builds the whole trap message (mail_hdr left zero, then the trap item): the object's name
// and index values when it and attribute indexes are given, else "NOOBJNEEDED" (or the
// object's name) and no indexes; the text "Trap-ID=%d\n\n%s". False when out of memory.
bool build_trap_msg(std::vector<uint8_t>& msg, const reg_obj* obj, const int32_t* attr_indexes, int count,
                    const char* text, int trap_id);
// The trap text as sent and mailed.
std::vector<char> trap_text(int trap_id, const char* text);

// 0 when traps are disabled; -1 when out of memory, or when the message would be longer than
// the peer manager receives (logged and mailed to root, neither sent nor kept); else the
// send's result, or the e-mail's when the trap could not be handed to the peer manager.
int send_trap(const reg_obj* obj, const int32_t* attr_indexes, int count, const char* text, int trap_id);

// Sends the pending traps to mailbox 1, oldest first, each with a fresh header. 0 when all
// went; -1 at the first failed send, which keeps that trap and the later ones pending.
int send_pending_traps();
size_t pending_trap_count();
