// Mail arrives from any process that can reach the queue: run each input through the checked
// views of SET and TRAP mail and touch what they hand out.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mailitem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAIL_MAX) return 0;
    // A copy of exactly the received length, as nipc_recv leaves it, so reads past it are caught.
    std::vector<uint8_t> msg(data, data + size);
    int len = static_cast<int>(size);

    if (const mail_item* set = mail_set_item(msg.data(), len)) {
        const uint8_t* value = msg.data() + MAIL_HDR_SIZE + MAIL_ITEM_HEAD;
        volatile uint8_t sum = 0;
        for (int i = 0; i < set->value_len; ++i) sum = sum + value[i];
        volatile size_t n = strlen(set->name);
        (void)n;
    }
    mail_trap trap{};
    if (mail_trap_parse(msg.data(), len, &trap)) {
        volatile uint32_t sum = 0;
        for (int i = 0; i < trap.attr_count; ++i) sum = sum + static_cast<uint32_t>(mail_trap_attr(trap, i));
        volatile size_t n = strlen(trap.text) + strlen(trap.item->name);
        (void)n;
    }
    return 0;
}
