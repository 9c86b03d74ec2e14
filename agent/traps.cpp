#include "agent/traps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>

#include "agent/mailbox.h"
#include "agent/state.h"
#include "common/log.h"
#include "common/mailitem.h"
#include "common/shellcmd.h"

namespace {

// Whole trap messages, oldest first; each keeps its own length.
std::deque<std::vector<uint8_t>> pending_traps;

// The trap text and a newline to root, at once.
int mail_root(int trap_id, const char* text) {
    std::vector<char> body_text = trap_text(trap_id, text);
    char* body = make_mail_body(body_text.data());
    if (!body) return -1;
    int rc = send_mail(ROOT_TRAP_MAIL_CMD, body);
    free(body);
    return rc;
}

// Mails the trap text to root and keeps the message for the next registration. Root's mail
// goes out even when there is no memory left to keep the copy.
int mail_and_keep(std::vector<uint8_t>&& msg, int trap_id, const char* text) {
    try {
        pending_traps.push_back(std::move(msg));
    } catch (const std::bad_alloc&) {
        log_printf(stderr, "%s: Trap %d could not be kept for the peer manager\n", progname, trap_id);
    }
    return mail_root(trap_id, text);
}

}  // namespace

std::vector<char> trap_text(int trap_id, const char* text) {
    const char* t = text ? text : "";
    int n = snprintf(nullptr, 0, "Trap-ID=%d\n\n%s", trap_id, t);
    std::vector<char> out(static_cast<size_t>(n) + 1);
    snprintf(out.data(), out.size(), "Trap-ID=%d\n\n%s", trap_id, t);
    return out;
}

bool build_trap_msg(std::vector<uint8_t>& msg, const reg_obj* obj, const int32_t* attr_indexes, int count,
                    const char* text, int trap_id) {
    try {
        std::vector<char> body = trap_text(trap_id, text);
        bool with_attrs = obj && count > 0 && attr_indexes;
        int n = with_attrs ? count : 0;
        size_t text_len = body.size() - 1;
        size_t len = MAIL_HDR_SIZE + MAIL_ITEM_HEAD + 4 * static_cast<size_t>(n) + text_len + 1 + 4;
        msg.assign(len, 0);

        mail_item item{};
        const char* name = obj ? obj->name : TRAP_NO_OBJECT;
        memcpy(item.name, name, strnlen(name, sizeof item.name - 1));
        item.op = trap_id;
        if (with_attrs) {
            memcpy(item.index, obj->index, sizeof item.index);
            item.index_count = obj->index_count;
        }
        item.msg_len = static_cast<int32_t>(len);
        item.attr = n;
        uint8_t* p = msg.data() + MAIL_HDR_SIZE;
        memcpy(p, &item, sizeof item);
        p += MAIL_ITEM_HEAD;
        if (n > 0) memcpy(p, attr_indexes, 4 * static_cast<size_t>(n));
        p += 4 * static_cast<size_t>(n);
        memcpy(p, body.data(), text_len);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int send_trap(const reg_obj* obj, const int32_t* attr_indexes, int count, const char* text, int trap_id) {
    if (traps_flag != 0) return 0;
    try {
        std::vector<uint8_t> msg;
        if (!build_trap_msg(msg, obj, attr_indexes, count, text, trap_id)) return -1;
        // The peer manager could never take it, and kept pending it would hold back every
        // later trap at each registration: root alone gets it.
        if (msg.size() > static_cast<size_t>(MAIL_MAX)) {
            log_printf(stderr, "%s: Trap %d of %zu bytes is longer than the peer manager takes, mailed only\n",
                       progname, trap_id, msg.size());
            mail_root(trap_id, text);
            return -1;
        }
        if (peer_reachable()) {
            if (send_mail_msg(peer_mbox, MAIL_TRAP, msg.data(), static_cast<int>(msg.size()), nipc_next_seq(),
                              PEER_MAIN_MBOX) == 0)
                return 0;
            // The peer manager is gone or its queue broken: take the unregistered path so the
            // trap still reaches root now and the peer manager later.
            log_printf(stderr, "%s: Trap %d could not be sent, registration dropped\n", progname, trap_id);
            drop_registration();
        }
        return mail_and_keep(std::move(msg), trap_id, text);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int send_pending_traps() {
    while (!pending_traps.empty()) {
        std::vector<uint8_t>& msg = pending_traps.front();
        if (send_mail_msg(peer_mbox, MAIL_TRAP, msg.data(), static_cast<int>(msg.size()), nipc_next_seq(),
                          PEER_MAIN_MBOX) != 0)
            return -1;
        pending_traps.pop_front();
    }
    return 0;
}

size_t pending_trap_count() { return pending_traps.size(); }
