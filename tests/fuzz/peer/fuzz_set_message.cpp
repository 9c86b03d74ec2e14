// A SET's value comes from whoever sends to the peer's port, and the object it names from a
// registry file an agent wrote: build the SET mail for any attribute layout, index and value,
// and check that the mail is one the owning agent's checked view accepts, carrying the value
// as the attribute's room allows.
//
// Input: attribute count, then per attribute type, access, enabled and a 16-bit room; the name
// length and name; the attribute index, the integer, the data length and a flags byte; the
// rest is the value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mailitem.h"
#include "common/mibvalue.h"
#include "common/obj.h"
#include "common/owners.h"
#include "peer/dispatch.h"
#include "peer/mailbox.h"
#include "peer/setrelay.h"
#include "tests/fuzz/shared/expect.h"

namespace {

constexpr int MAX_ATTRS = 8;

using fuzzshared::expect;

struct input {
    const uint8_t* p;
    size_t n;
    template <class T>
    T take() {
        T v{};
        const size_t k = n < sizeof v ? n : sizeof v;
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

int16_t expected_type(uint8_t type) {
    switch (type) {
    case UNSIGNED_TYPE:
        return NVX_COUNTER_TYPE;
    case SIGNED_TYPE:
        return NVX_INTEGER_TYPE;
    case STRING_TYPE:
    case RAW_TYPE:
        return NVX_OCTET_PRIM_TYPE;
    case OID_TYPE:
        return NVX_OBJECT_ID_TYPE;
    case IPADDR_TYPE:
        return NVX_IP_ADDR_PRIM_TYPE;
    default:
        return -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    input in{bytes, size};
    const int attr_count = 1 + in.take<uint8_t>() % MAX_ATTRS;
    const size_t block = OBJ_HEADER_SIZE + static_cast<size_t>(OBJ_ATTR_SIZE) * attr_count;
    malloc_ptr<uint8_t> mem(static_cast<uint8_t*>(std::calloc(block, 1)));
    auto* object = reinterpret_cast<reg_obj*>(mem.get());
    object->owner_mbox = 4242;
    object->attr_count = attr_count;
    object->total_size = static_cast<int32_t>(block);
    obj_attr* attrs = obj_attrs(object);
    for (int i = 0; i < attr_count; ++i) {
        attrs[i].type = in.take<uint8_t>();
        attrs[i].access = in.take<uint8_t>();
        attrs[i].enabled = in.take<uint8_t>();
        attrs[i].max_size = in.take<uint16_t>();
        attrs[i].attr_num = static_cast<uint16_t>(i);
    }
    // The name field may be full, with no terminator in it.
    const size_t name_len = in.take<uint8_t>() % (OBJ_NAME_LEN + 1);
    for (size_t i = 0; i < name_len; ++i) object->name[i] = static_cast<char>(in.take<uint8_t>());

    const int attr_index = in.take<int32_t>();
    const int32_t integer = in.take<int32_t>();
    int data_len = in.take<int16_t>();
    const uint8_t flags = in.take<uint8_t>();
    // The caller's data holds data_len bytes; a negative length, or none with a length, is its
    // mistake to be refused.
    if (data_len > static_cast<int>(in.n)) data_len = static_cast<int>(in.n);
    std::vector<uint8_t> data(in.p, in.p + (data_len > 0 ? data_len : 0));
    const std::vector<uint8_t> sent_data = data;
    uint8_t* data_ptr = flags & 1 ? nullptr : data.data();

    int16_t value_type = -1;
    int length = -1;
    malloc_ptr<uint8_t> msg(build_set_message(object, attr_index, integer, data_ptr, data_len, &value_type, &length));
    expect(build_set_message(nullptr, attr_index, integer, data_ptr, data_len, &value_type, &length) == nullptr);
    if (!msg) return 0;

    expect(attr_index >= 0 && attr_index < attr_count);
    const obj_attr& a = attrs[attr_index];
    expect(a.enabled && a.access != ACCESS_RD);
    expect(value_type == expected_type(a.type));
    const bool integer_type = a.type == UNSIGNED_TYPE || a.type == SIGNED_TYPE;
    const int full = integer_type ? 4 : data_len;
    expect(full >= 0);
    const int value_len = full < a.max_size ? full : a.max_size;
    expect(length == value_len + SET_MSG_EXTRA && length <= MAIL_MAX);

    // The agent's side takes it as it stands.
    const mail_item* item = mail_set_item(msg.get(), length);
    expect(item != nullptr);
    expect(item->owner == object->owner_mbox && item->op == SET_CHECK && item->attr == attr_index);
    expect(item->value_len == value_len && item->msg_len == length);
    expect(std::strncmp(item->name, object->name, OBJ_NAME_LEN - 1) == 0 &&
          strnlen(item->name, OBJ_NAME_LEN) < OBJ_NAME_LEN);

    const uint8_t* value = msg.get() + MAIL_HDR_SIZE + MAIL_ITEM_HEAD;
    expect(value[value_len] == 0);
    if (integer_type) {
        expect(std::memcmp(value, &integer, static_cast<size_t>(value_len)) == 0);
        return 0;
    }
    // A cut string keeps its terminator inside the room; any other value is the data's prefix.
    const bool cut_string = a.type == STRING_TYPE && value_len < data_len && value_len > 0;
    const int same = cut_string ? value_len - 1 : value_len;
    if (same > 0) expect(std::memcmp(value, sent_data.data(), static_cast<size_t>(same)) == 0);
    if (cut_string) expect(value[value_len - 1] == 0 && data[value_len - 1] == 0);
    return 0;
}
