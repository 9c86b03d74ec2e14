#include "agent/register.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agent/publish.h"
#include "agent/signals.h"
#include "agent/state.h"
#include "common/log.h"
#include "common/obj.h"

namespace {

backoff_state backoff;
alignas(8) uint8_t mail_buf[AGENT_MAIL_SIZE];

// Reads the header of a message known to hold at least MAIL_HDR_SIZE bytes.
mail_hdr header_of(const uint8_t* message) {
    mail_hdr h;
    memcpy(&h, message, sizeof h);
    return h;
}

// MAIL_CONNECT and MAIL_DISCONNECT carry the program's base name and its NUL.
int send_name_mail(int32_t cmd, int32_t seq) {
    // A long name is cut so that the header, the name and its NUL fit the buffer.
    size_t name_len = strnlen(progname, AGENT_MAIL_SIZE - MAIL_HDR_SIZE - 1);
    memcpy(mail_buf + MAIL_HDR_SIZE, progname, name_len);
    mail_buf[MAIL_HDR_SIZE + name_len] = 0;
    return send_mail_msg(peer_mbox, cmd, mail_buf, static_cast<int>(MAIL_HDR_SIZE + name_len + 1), seq, PEER_MAIN_MBOX);
}

// The reply mirrors the new state: a positive value stores 0 (enabled) and answers MAIL_OK, while
// zero or a negative value stores -1 (disabled) and answers MAIL_ERROR. Mail that is too short is
// also answered MAIL_ERROR but leaves the flag alone.
mail_action config_mail(const uint8_t* message, int length, int32_t* flag, const char* what) {
    if (length < MAIL_HDR_SIZE + 4) {
        log_printf(stderr, "%s: %s configuration mail of %d bytes is too short, ignored\n", progname, what, length);
        return {MAIL_ERROR, 0};
    }
    int32_t value;
    memcpy(&value, message + MAIL_HDR_SIZE, sizeof value);
    *flag = value > 0 ? 0 : -1;
    return {*flag == 0 ? MAIL_OK : MAIL_ERROR, 0};
}

}  // namespace

// The limit grows when an attempt is granted, before its outcome is known; connect_to_peer resets
// it on success. Starting from zeros, pass 1 tries, pass 2 is skipped, pass 3 tries, passes 4 and
// 5 are skipped and pass 6 tries. With a 30-second poll the limit stops at 900 / 30 = 30 skipped
// passes. A period of 0 never raises it, which also avoids dividing by zero.
bool backoff_due(backoff_state& b, uint32_t poll_seconds) {
    b.skip_count++;
    if (b.skip_count <= b.skip_limit) return false;
    b.skip_count = 0;
    if (poll_seconds != 0 && b.skip_limit < BACKOFF_SECONDS / poll_seconds) b.skip_limit++;
    return true;
}

int connect_to_peer() {
    if (!backoff_due(backoff, poll_time)) return -1;
    if (open_peer_queue() != 0) return -1;
    if (register_with_peer() != 0) {
        drop_registration();
        return -1;
    }
    mark_registered();
    backoff.skip_limit = 0;
    return 0;
}

int register_with_peer() {
    // The wait ends at the next signal after this point, normally the poll alarm; a stop asked
    // for just before it would otherwise wait for that alarm.
    uint32_t since = signal_count();
    if (agent_exit_pending()) return -1;
    int32_t seq = nipc_next_seq();
    if (send_name_mail(MAIL_CONNECT, seq) != 0) return -1;
    for (;;) {
        // The same since serves every round, so unrelated mail cannot stretch the wait beyond the
        // next signal. MAIL_DISCARDED is negative but not -1, so it falls under the short-message
        // test and the loop goes on.
        int n = receive_mail(mail_buf, sizeof mail_buf, since);
        if (n == -1 || n == 0) return -1;
        if (n < MAIL_HDR_SIZE) continue;  // discarded, as is any other mail meanwhile
        mail_hdr h = header_of(mail_buf);
        // Matching the sequence number keeps a late answer to an earlier attempt from being taken
        // for this one.
        if (h.seq == seq) return h.cmd == MAIL_OK ? 0 : -1;
    }
}

int unregister_from_peer() { return send_name_mail(MAIL_DISCONNECT, nipc_next_seq()); }

int agent_read_mail(uint32_t since) {
    int n = receive_mail(mail_buf, sizeof mail_buf, since);
    if (n == -1) return -1;
    // A signal (0) and a discarded message (-2) both leave the registration in place; only -1
    // reports a broken receive.
    if (n <= 0) return 0;
    mail_action act = dispatch_mail(mail_buf, n);
    if (act.reply != 0) {
        // Copied out before the send writes the reply's header over the request in the same
        // buffer. The reply is a bare header with the request's sequence number, addressed to its
        // sender.
        mail_hdr req = header_of(mail_buf);
        // Replies go on the queue this agent holds, whatever queue id the request names.
        send_mail_msg(peer_mbox, act.reply, mail_buf, MAIL_HDR_SIZE, req.seq, req.from_mbox);
    }
    return act.result;
}

mail_action dispatch_mail(const uint8_t* message, int length) {
    if (length < MAIL_HDR_SIZE) {
        log_printf(stderr, "%s: Mail of %d bytes is shorter than its header, ignored\n", progname, length);
        return {};
    }
    mail_hdr h = header_of(message);
    switch (h.cmd) {
    case MAIL_PEER_STOP:
        if (ignore_peer_stop) {
            // The result stays 0 because the registration is already dropped here; the other
            // branch returns 1 and leaves that to the main loop.
            drop_registration();
            return {0, 0};
        }
        return {0, 1};
    case MAIL_PING:
        return {MAIL_OK, 0};
    case MAIL_DEBUG:
        debug_flag = !debug_flag;
        fflush(stderr);
        return {};
    case MAIL_OK:
    case MAIL_ERROR:
        return {};
    case MAIL_RECONNECT:
        return {0, MAIL_RECONNECT};
    case MAIL_SETS_CONFIG:
        return config_mail(message, length, &sets_flag, "sets");
    case MAIL_TRAPS_CONFIG:
        return config_mail(message, length, &traps_flag, "traps");
    case MAIL_SET: {
        const mail_item* item = mail_set_item(message, length);
        return {item && apply_set_request(item) == 0 ? MAIL_OK : MAIL_ERROR, 0};
    }
    default:
        log_printf(stderr, "%s: Unknown mail command: %d  (PEER3006)\n", progname, h.cmd);
        return {0, -1};
    }
}

int apply_set_request(const mail_item* item) {
    if (sets_flag != 0) return -1;
    reg_obj* o = find_obj(&obj_Q, 0, item->name);
    if (!o) return -1;
    uint32_t idx = static_cast<uint32_t>(item->attr);
    if (idx >= static_cast<uint32_t>(o->attr_count)) return -1;
    obj_attr* attr = &obj_attrs(o)[idx];
    if (!attr->enabled || attr->access == ACCESS_RD) return -1;

    auto* value = reinterpret_cast<const uint8_t*>(item) + MAIL_ITEM_HEAD;
    int value_len = item->value_len;
    set_handler_fn handler = obj_set_handler(attr);
    int rc = 0;
    std::vector<uint8_t> before;  // the value a failed write puts back, so memory keeps to the file
    uint8_t* dst = nullptr;
    if (handler) {
        rc = handler(item->op, o, attr, value, value_len);
        if (rc == -1) return -1;
    } else if (item->op == SET_COMMIT) {
        dst = obj_attr_value(o, static_cast<int>(idx));
        if (!dst) return -1;
        uint16_t n = static_cast<uint16_t>(value_len);
        if (n > attr->max_size) n = attr->max_size;
        before.assign(dst, dst + n);
        copy_bytes(dst, value, n);
    }
    // A value that cannot be stored is a refused SET: the manager must not be told it took.
    if (rc == 0 && write_always(o) != 0) {
        if (dst && !before.empty()) copy_bytes(dst, before.data(), static_cast<uint16_t>(before.size()));
        log_printf(stderr, "%s: SET of %.*s in %s not stored, refused\n", progname,
                   static_cast<int>(obj_attr_name_len(attr)), attr->name, o->name);
        return -1;
    }
    return 0;
}
