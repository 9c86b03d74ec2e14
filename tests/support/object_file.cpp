/*
 * Each lookup reads the object file afresh into a record it owns, copies one attribute out and
 * frees the record on return, so no result points into it.
 */
#include "tests/support/object_file.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/obj.h"

namespace vxa::test {

namespace {

struct free_obj {
    void operator()(reg_obj* o) const { free(o); }
};
using obj_ptr = std::unique_ptr<reg_obj, free_obj>;

obj_ptr read(const std::string& path) { return obj_ptr(read_obj(path.c_str())); }

// Takes a null record as well, so the lookup by index can pass on a failed read unchecked.
std::optional<uint32_t> u32_of(const reg_obj* o, int attr) {
    uint32_t v = 0;
    if (!o || !obj_attr_u32(o, attr, &v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<uint32_t> object_u32(const std::string& path, int attr) { return u32_of(read(path).get(), attr); }

std::optional<uint32_t> object_u32(const std::string& path, const char* name) {
    obj_ptr o = read(path);
    if (!o) return std::nullopt;
    int attr = find_attr(name, o.get());
    return attr >= 0 ? u32_of(o.get(), attr) : std::nullopt;
}

std::optional<std::string> object_text(const std::string& path, int attr) {
    obj_ptr o = read(path);
    if (!o) return std::nullopt;
    size_t len = 0;
    const uint8_t* v = obj_attr_value(o.get(), attr, &len);
    if (!v) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(v);
    // A value that fills its attribute may have no NUL, so len bounds the scan: "abcd" in 4 bytes
    // gives all four characters.
    return std::string(text, strnlen(text, len));
}

}  // namespace vxa::test
