// A MAIL_TRAP message as an agent sends it: header, item head, n attribute indexes, the text,
// its zero and 4 zero bytes.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/mailitem.h"

inline std::vector<uint8_t> trap_message(const std::string& name, int id, const std::vector<int32_t>& attrs,
                                         const std::string& text) {
    // The 5 bytes at the end are never written; they are zero from the fill.
    std::vector<uint8_t> m(MAIL_HDR_SIZE + MAIL_ITEM_HEAD + 4 * attrs.size() + text.size() + 5, 0);
    auto* item = reinterpret_cast<mail_item*>(m.data() + MAIL_HDR_SIZE);
    // Cuts a name too long for the field and always ends it with a zero.
    snprintf(item->name, sizeof item->name, "%s", name.c_str());
    item->op = id;
    item->attr = static_cast<int32_t>(attrs.size());
    // Counts the mail header too, unlike trap_payload_len().
    item->msg_len = static_cast<int32_t>(m.size());
    uint8_t* after = m.data() + MAIL_HDR_SIZE + MAIL_ITEM_HEAD;
    // An empty vector may have a null data pointer, which memcpy must not get.
    if (!attrs.empty()) memcpy(after, attrs.data(), 4 * attrs.size());
    memcpy(after + 4 * attrs.size(), text.data(), text.size());
    return m;
}

// Points into m, so it holds only while m lives and is not resized.
inline const mail_item* trap_item(const std::vector<uint8_t>& m) {
    return reinterpret_cast<const mail_item*>(m.data() + MAIL_HDR_SIZE);
}
inline int trap_payload_len(const std::vector<uint8_t>& m) { return static_cast<int>(m.size()) - MAIL_HDR_SIZE; }
