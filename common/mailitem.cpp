/*
 * Checks a received SET or TRAP message against its own length before its payload is used. Both
 * entry points begin with checked_head and then test the lengths and counts peculiar to their
 * kind. What they give back are pointers into the message, not copies, so the message buffer must
 * outlive them.
 */
#include "common/mailitem.h"

#include <cstring>

#include "common/log.h"
#include "common/obj.h"

namespace {

constexpr int ITEM_AT = MAIL_HDR_SIZE;
constexpr int AFTER_HEAD = MAIL_HDR_SIZE + MAIL_ITEM_HEAD;

// The common checks of both payloads: room for the head and a name that ends inside its field.
const mail_item* checked_head(const void* message, int len, const char* kind) {
    if (!message || len < AFTER_HEAD) {
        log_printf(stderr, "%s mail of %d bytes is shorter than its %d-byte head, refused\n", kind, len, AFTER_HEAD);
        return nullptr;
    }
    auto* item = reinterpret_cast<const mail_item*>(static_cast<const uint8_t*>(message) + ITEM_AT);
    if (memchr(item->name, '\0', sizeof item->name) == nullptr) {
        log_printf(stderr, "%s mail object name is not terminated, refused\n", kind);
        return nullptr;
    }
    return item;
}

}  // namespace

const mail_item* mail_set_item(const void* message, int len) {
    const mail_item* item = checked_head(message, len, "SET");
    if (!item) return nullptr;
    // The mail header and the item head take 268 bytes together, so a 272-byte message can carry a
    // value of at most 4.
    if (item->value_len < 0 || item->value_len > len - AFTER_HEAD) {
        log_printf(stderr, "SET mail value length %d does not fit its %d bytes, refused\n", item->value_len, len);
        return nullptr;
    }
    if (item->op != SET_CHECK && item->op != SET_COMMIT) {
        log_printf(stderr, "SET mail operation %d is unknown, refused\n", item->op);
        return nullptr;
    }
    return item;
}

bool mail_trap_parse(const void* message, int len, mail_trap* out) {
    const mail_item* item = checked_head(message, len, "TRAP");
    if (!item || !out) return false;
    if (item->index_count < 0 || item->index_count > OBJ_MAX_INDEX) {
        log_printf(stderr, "TRAP mail index count %d is out of range, refused\n", item->index_count);
        return false;
    }
    int n = item->attr;
    // Dividing the room instead of multiplying n keeps a huge count from overflowing. In a
    // 300-byte message 32 bytes follow the head, so n may be at most 8.
    if (n < 0 || n > (len - AFTER_HEAD) / 4) {
        log_printf(stderr, "TRAP mail attribute count %d does not fit its %d bytes, refused\n", n, len);
        return false;
    }
    const auto* base = static_cast<const uint8_t*>(message);
    const uint8_t* text = base + AFTER_HEAD + 4 * n;
    // With n at that limit nothing is left for the text, the search covers 0 bytes and the message
    // is refused.
    if (memchr(text, '\0', static_cast<size_t>(base + len - text)) == nullptr) {
        log_printf(stderr, "TRAP mail text is not terminated inside its %d bytes, refused\n", len);
        return false;
    }
    out->item = item;
    out->attrs = base + AFTER_HEAD;
    out->attr_count = n;
    out->text = reinterpret_cast<const char*>(text);
    return true;
}

int32_t mail_trap_attr(const mail_trap& trap, int i) {
    if (i < 0 || i >= trap.attr_count) return -1;
    int32_t v;
    // attrs has no guaranteed alignment, so the value is copied out rather than read through an
    // int32_t pointer.
    memcpy(&v, trap.attrs + 4 * i, sizeof v);
    return v;
}
