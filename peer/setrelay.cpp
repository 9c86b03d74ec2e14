/*
 * Carries a SET to the mailbox of the agent that owns the object, in two phases. set_request
 * resolves the OID, has build_set_message put the value into one mail block, sends that block as
 * the check and, once the write succeeds, queues it. commit_set_requests later drains the queue,
 * changes each block's operation to SET_COMMIT and sends it again, or only frees it when told to
 * discard. One holder owns a block at a time: set_request, then the queue, then the commit loop.
 */
#include "peer/setrelay.h"

#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "common/mailitem.h"
#include "common/nipc.h"
#include "common/queue.h"
#include "peer/mailbox.h"
#include "peer/mibget.h"

namespace {

// SETs that passed their check and wait for their commit; only the receive thread uses it.
queue pending_sets = nullptr;

// Holds a callable function at all times: the setter puts get_mib_obj back when handed nullptr, so
// set_request calls it without a check.
mib_obj_lookup obj_lookup = get_mib_obj;

}  // namespace

void set_mib_obj_lookup(mib_obj_lookup lookup) { obj_lookup = lookup ? lookup : get_mib_obj; }

uint8_t* build_set_message(const reg_obj* object, int attr_index, int32_t integer, uint8_t* data, int data_len,
                           int16_t* value_type, int* length) {
    if (!object || !value_type || !length) return nullptr;
    // Must come before obj_attrs is indexed. It also catches the -1 that set_request starts with,
    // should a lookup leave the index unset.
    if (attr_index < 0 || attr_index >= object->attr_count) {
        log_printf(stderr, "set_request: attribute %d out of range for %.*s\n", attr_index, OBJ_NAME_LEN, object->name);
        return nullptr;
    }
    const obj_attr* attr = &obj_attrs(object)[attr_index];
    if (!attr->enabled || attr->access == ACCESS_RD) return nullptr;

    int16_t type;
    switch (attr->type) {
    case UNSIGNED_TYPE:
        type = NVX_COUNTER_TYPE;
        break;
    case SIGNED_TYPE:
        type = NVX_INTEGER_TYPE;
        break;
    case STRING_TYPE:
    case RAW_TYPE:
        type = NVX_OCTET_PRIM_TYPE;
        break;
    case OID_TYPE:
        type = NVX_OBJECT_ID_TYPE;
        break;
    case IPADDR_TYPE:
        type = NVX_IP_ADDR_PRIM_TYPE;
        break;
    default:
        log_printf(stderr, "Unrecognized info->type: %d\n", attr->type);
        return nullptr;
    }

    // An integer attribute carries the request's 32-bit integer, whatever data length came
    // with it; every other type carries the request's data bytes.
    const bool integer_type = attr->type == UNSIGNED_TYPE || attr->type == SIGNED_TYPE;
    uint8_t integer_bytes[4];
    const uint8_t* source;
    int value_len;
    if (integer_type) {
        // The four bytes go out in host byte order. A signed -1 and an unsigned 4294967295 give
        // the same bytes, ff ff ff ff; only *value_type tells them apart.
        std::memcpy(integer_bytes, &integer, sizeof integer_bytes);
        source = integer_bytes;
        value_len = static_cast<int>(sizeof integer_bytes);
    } else {
        // An empty value is allowed, even with null data: value_len is then 0 and nothing is
        // copied below.
        if (data_len < 0 || (data_len > 0 && !data)) {
            log_printf(stderr, "set_request: bad value length %d\n", data_len);
            return nullptr;
        }
        source = data;
        value_len = data_len;
    }
    // A value that is too long is cut, not refused. With max_size 8, a 12-byte string becomes 8
    // bytes with data[7] set to 0, so 7 characters survive; raw bytes keep all 8.
    if (value_len > attr->max_size) {
        value_len = attr->max_size;
        // The string keeps its terminator inside the attribute's room.
        if (attr->type == STRING_TYPE && value_len > 0) data[value_len - 1] = 0;
    }
    const int total = value_len + SET_MSG_EXTRA;
    if (total > MAIL_MAX) {
        log_printf(stderr, "set_request: value of %d bytes does not fit a mail\n", value_len);
        return nullptr;
    }

    // The zero fill supplies the terminator after the value and clears the unused part of the
    // name.
    auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), 1));
    if (!block) return nullptr;
    auto* item = reinterpret_cast<mail_item*>(block + MAIL_HDR_SIZE);
    item->owner = object->owner_mbox;
    std::memcpy(item->name, object->name, strnlen(object->name, OBJ_NAME_LEN - 1));
    item->op = SET_CHECK;
    item->msg_len = total;
    item->attr = attr_index;
    item->value_len = value_len;
    if (value_len > 0) std::memcpy(block + MAIL_HDR_SIZE + MAIL_ITEM_HEAD, source, static_cast<size_t>(value_len));
    *value_type = type;
    *length = total;
    return block;
}

int set_request(const oid* request, int32_t integer, uint8_t* data, int data_len, int16_t* value_type) {
    reg_obj* object = nullptr;
    int attr_index = -1;
    if (obj_lookup(request, &object, &attr_index) != 0 || !object) {
        std::free(object);
        return -1;
    }
    // Copied out because the object is freed before the mail is written.
    const int32_t owner = object->owner_mbox;
    // A SET to the peer's own mailboxes would be taken as mail to the peer itself.
    if (owner <= PEER_MAIN_MBOX || owner == my_pid) {
        log_printf(stderr, "set_request: %.*s has no agent mailbox (%d), refused\n", OBJ_NAME_LEN, object->name, owner);
        std::free(object);
        return -1;
    }
    int length = 0;
    uint8_t* block = build_set_message(object, attr_index, integer, data, data_len, value_type, &length);
    std::free(object);
    if (!block) return -1;
    if (write_mail(owner, MAIL_SET, block, length, 1, my_pid) != 0) {
        std::free(block);
        return -1;
    }
    // Tail in, head out: commits go to the owners in the order the checks were made. From here the
    // queue owns the block.
    if (!queue_insert(&pending_sets, block, QUEUE_TAIL)) {
        std::free(block);
        return -1;
    }
    return 0;
}

int commit_set_requests(uint8_t discard) {
    int result = 0;
    // A refusal does not end the loop: later SETs still get their commit, and the queue is empty
    // on return. With nothing pending the result is 0.
    while (void* data = queue_remove(&pending_sets, QUEUE_HEAD)) {
        auto* block = static_cast<uint8_t*>(data);
        if (!discard) {
            auto* item = reinterpret_cast<mail_item*>(block + MAIL_HDR_SIZE);
            item->op = SET_COMMIT;
            // An owner that refuses its commit (it could not store the value) fails the SET. A
            // commit left unanswered may still be applied late, so it is not taken as refused.
            if (write_mail_reply(item->owner, MAIL_SET, block, item->msg_len, 1, my_pid) == MAIL_ERROR) {
                log_printf(stderr, "commit_set_requests: %.*s refused the commit of attribute %d\n",
                           static_cast<int>(sizeof item->name),
                           item->name, item->attr);
                result = -1;
            }
        }
        std::free(block);
    }
    return result;
}
