// Builds registry object records for the peer tests: a path, an owner mailbox and a few
// attributes with their values, laid out by the common library as an agent would.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/obj.h"

namespace peer_test {

struct attr_def {
    const char* name;
    uint8_t type;
    uint8_t access;
    uint8_t enabled;
    uint16_t size;
    uint32_t number;   // the value of an integer attribute
    const char* text;  // the value of any other attribute (cut to size)
};

inline reg_obj* make_obj(const std::string& path, int32_t owner, std::initializer_list<attr_def> attrs) {
    int data_size = 0;
    for (const attr_def& a : attrs) data_size += a.size;
    reg_obj* o = create_obj(nullptr, 1, path.c_str(), 1, data_size, static_cast<int>(attrs.size()));
    if (!o) return nullptr;
    o->owner_mbox = owner;
    uint8_t* value = obj_data(o);
    int i = 0;
    for (const attr_def& a : attrs) {
        init_attr(i, &obj_attrs(o)[i], a.name, a.size, a.type, a.access, a.enabled, value, nullptr);
        if (a.type == UNSIGNED_TYPE || a.type == SIGNED_TYPE) std::memcpy(value, &a.number, a.size < 4 ? a.size : 4);
        else if (a.text) std::memcpy(value, a.text, strnlen(a.text, a.size));
        value += a.size;
        ++i;
    }
    return o;
}

}  // namespace peer_test
