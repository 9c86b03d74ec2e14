/*
 * Holds the registries through which device models and file generators are found, and the small
 * conversions used to turn JSON values into bytes. Registration functions fill the tables and the
 * find functions read them, with no locking, so registration must be finished before lookups run
 * alongside it. The number readers fall back to a default instead of failing, and the byte writers
 * ignore positions outside the buffer.
 */
#include <cerrno>
#include <cstring>
#include <map>

#include "sim/sim.h"

namespace {

// Filled by static registrations before main; read-only afterwards. One map per kind of entry
// (request handlers, file makers).
template <typename Fn>
std::map<std::string, Fn, std::less<>>& registry()
{
    // A local static is created on first use, so registrations from other source files work
    // whatever order their static initializers run in. std::less<> allows lookup by string_view
    // without building a string.
    static std::map<std::string, Fn, std::less<>> entries;
    return entries;
}

template <typename Fn>
Fn find_in(std::string_view name)
{
    auto it = registry<Fn>().find(name);
    return it == registry<Fn>().end() ? nullptr : it->second;
}

}  // namespace

int sim_register_files(const char* name, sim_files_fn fn)
{
    // Registering a name again replaces the earlier function. The constant result lets a static
    // variable's initializer make the call.
    registry<sim_files_fn>()[name] = fn;
    return 0;
}

sim_files_fn sim_find_files(std::string_view name) { return find_in<sim_files_fn>(name); }

int sim_register_model(const char* name, sim_handler handler)
{
    registry<sim_handler>()[name] = handler;
    return 0;
}

sim_handler sim_find_model(std::string_view name) { return find_in<sim_handler>(name); }

std::vector<std::string> sim_model_names()
{
    std::vector<std::string> out;
    for (auto& [n, h] : registry<sim_handler>())
        out.push_back(n);
    return out;
}

namespace {

std::vector<sim_machine_files_fn>& machine_files_fns()
{
    static std::vector<sim_machine_files_fn> gens;
    return gens;
}

}  // namespace

int sim_register_machine_files(sim_machine_files_fn gen)
{
    machine_files_fns().push_back(gen);
    return 0;
}

const std::vector<sim_machine_files_fn>& sim_machine_files_fns() { return machine_files_fns(); }

// Negative integers wrap, so -1 becomes the all-ones value. Fractions, null, arrays and objects
// give def.
uint64_t sim_num_value(const sim_json& v, uint64_t def)
{
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer())
        return static_cast<uint64_t>(v.get<int64_t>());
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s.empty())
            return def;
        char* end = nullptr;
        // Base 0 takes the base from the prefix: "0x1F" is 31 and "010" is 8. Trailing characters,
        // as in "12z", give def.
        uint64_t n = std::strtoull(s.c_str(), &end, 0);
        return *end ? def : n;
    }
    return def;
}

uint64_t sim_num(const sim_json& j, std::string_view key, uint64_t def)
{
    if (!j.is_object())
        return def;
    auto it = j.find(key);
    return it == j.end() ? def : sim_num_value(*it, def);
}

int sim_errno_value(const sim_json& v)
{
    static const std::pair<const char*, int> names[] = {
        {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"EIO", EIO},       {"ENXIO", ENXIO},
        {"EACCES", EACCES}, {"EBUSY", EBUSY}, {"ENODEV", ENODEV}, {"ENOTTY", ENOTTY},
        {"EAGAIN", EAGAIN}, {"EROFS", EROFS}, {"ENOMEDIUM", ENOMEDIUM},
    };
    if (v.is_string())
        for (auto& [n, e] : names)
            if (v.get_ref<const std::string&>() == n)
                return e;
    // Reached by numbers and by names not in the list. "5" gives 5, while an unknown name does not
    // parse and gives 0, meaning no usable error.
    uint64_t n = sim_num_value(v, 0);
    return n > 0 && n < 4096 ? int(n) : 0;
}

// Separators may fall even inside a byte, so "1 2" is 0x12. On false, out may already hold the
// bytes read so far.
bool sim_hex_bytes(std::string_view hex, std::vector<uint8_t>& out)
{
    out.clear();
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '\n' || c == ':' || c == ',')
            continue;
        else
            return false;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0;
}

void sim_put8(std::span<uint8_t> b, size_t off, uint64_t v)
{
    // The wider writers go through this test byte by byte, so a value crossing the end is stored
    // in part.
    if (off < b.size())
        b[off] = static_cast<uint8_t>(v);
}

void sim_put16(std::span<uint8_t> b, size_t off, uint64_t v)
{
    for (size_t i = 0; i < 2; ++i)
        sim_put8(b, off + i, v >> (8 * i));
}

void sim_put32(std::span<uint8_t> b, size_t off, uint64_t v)
{
    for (size_t i = 0; i < 4; ++i)
        sim_put8(b, off + i, v >> (8 * i));
}

uint32_t sim_get32(std::span<const uint8_t> b, size_t off)
{
    uint32_t v = 0;
    // Bytes beyond the end count as zero.
    for (size_t i = 0; i < 4 && off + i < b.size(); ++i)
        v |= uint32_t(b[off + i]) << (8 * i);
    return v;
}

uint16_t sim_get16(std::span<const uint8_t> b, size_t off)
{
    // Shortening the span to off + 2 makes sim_get32 see at most two bytes.
    return static_cast<uint16_t>(sim_get32(b.first(std::min(b.size(), off + 2)), off));
}
