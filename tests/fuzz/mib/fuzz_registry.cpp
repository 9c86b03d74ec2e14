// GET and GET-NEXT read the registry, whose files any agent (of any version, or a damaged
// disk) may have left: each input fills the registry with object files and then asks. The
// registry is the real root, so the target runs only inside scripts/sandbox, where that root
// is a private, empty tmpfs: the same input gives the same answers on every machine.
//
// The input is a list of steps, each an op byte and its operands. The op's low four bits,
// modulo 5, give the step:
//   0  a record built from the input: family, name suffix, attributes (name, type, size,
//      value bytes), then an optional damaged byte (u16 offset, value);
//   1  a file of raw bytes: family, name suffix, u16 length, the bytes;
//   2  GET of an OID;
//   3  GET-NEXT of an OID, then as many more steps of the walk from its answer as bits 4-5 say;
//   4  the instance walk of a family asked with the directory index and without it.
// An OID is ENTERPRISE_ROOT (unless the op has bit 7) and up to 19 components, one byte each
// (0xF8-0xFE: edge values; 0xFF: a little-endian u32 follows).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/mibvalue.h"
#include "common/obj.h"
#include "common/registry.h"
#include "peer/mibdefs.h"
#include "peer/mibget.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/fuzz/shared/files.h"
#include "tests/fuzz/shared/quiet_output.h"
#include "tests/harness/harness.h"
#include "vxa_config.h"

using fuzzshared::expect;

namespace {

struct family {
    std::string file;                // directory/base under the registry root
    std::vector<std::string> names;  // its variables' attribute names
};

std::vector<family> families;
std::vector<uint32_t> root_ids;

bool start()
{
    if (!vxa::test::in_sandbox()) {
        std::fprintf(stderr, "fuzz_mib_registry writes the registry root: run it inside scripts/sandbox\n");
        return false;
    }
    setenv("TZ", "UTC", 1);  // log time stamps without a look at /etc/localtime each time
    if (get_mib_defs() != 0)
        return false;
    for (int i = 0; i < mib_pair_count; ++i) {
        const mib_pair& p = mib_pairs[i];
        if (families.empty() || families.back().file != p.file)
            families.push_back({p.file, {}});
        families.back().names.emplace_back(p.name);
    }
    oid* r = nvx_make_oid_from_dot(ENTERPRISE_ROOT);
    if (!r)
        return false;
    root_ids.assign(r->ids, r->ids + r->count);
    nvx_free_oid(r);
    return !families.empty();
}

struct reader {
    const uint8_t* p;
    const uint8_t* end;
    bool more() const { return p < end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t{byte()} << (8 * k);
        return v;
    }
    uint32_t component()
    {
        static const uint32_t edges[] = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x0FFFFFFF, 0x10000000, 0xFFFF};
        uint8_t b = byte();
        if (b < 0xF8)
            return b;
        return b == 0xFF ? u32() : edges[b - 0xF8];
    }
};

const family& pick_family(reader& in) { return families[in.byte() % families.size()]; }

// The file's path: the family and a suffix of the input's bytes (no slash, no zero).
std::string object_path(reader& in, const family& f)
{
    std::string path = std::string(REGISTRY_ROOT) + "/" + f.file;
    size_t n = in.byte() % 32;
    for (size_t k = 0; k < n; ++k) {
        char c = static_cast<char>(in.byte());
        path += (c == '/' || c == '\0') ? '.' : c;
    }
    return path;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::string dir = path.substr(0, path.rfind('/'));
    make_dirs(dir.c_str(), 1);
    fuzzshared::write_bytes(path, bytes.data(), bytes.size());
}

void built_record(reader& in)
{
    const family& f = pick_family(in);
    std::string path = object_path(in, f);
    if (path.size() >= OBJ_PATH_LEN)
        return;
    struct attr {
        std::string name;
        uint8_t type;
        std::vector<uint8_t> value;
    };
    std::vector<attr> attrs(in.byte() % 12);
    int data_size = 0;
    for (attr& a : attrs) {
        uint8_t pick = in.byte();
        a.name = pick < 0xF0 ? f.names[pick % f.names.size()] : "nvxNoSuchAttribute";
        a.type = in.byte() % 8;  // 6 and 7 are no type the peer presents
        a.value.resize(in.byte());
        for (uint8_t& b : a.value)
            b = in.byte();
        data_size += static_cast<int>(a.value.size());
    }
    reg_obj* o = create_obj(nullptr, 1, path.c_str(), 1, data_size, static_cast<int>(attrs.size()));
    if (!o)
        return;
    uint8_t* data = obj_data(o);
    for (size_t k = 0; k < attrs.size(); ++k) {
        const attr& a = attrs[k];
        init_attr(static_cast<int>(k) + 1, &obj_attrs(o)[k], a.name.c_str(), static_cast<int>(a.value.size()), a.type,
                  ACCESS_RD, 1, data, nullptr);
        if (!a.value.empty())
            std::memcpy(data, a.value.data(), a.value.size());
        data += a.value.size();
    }
    // Written as the agents write it, but for one byte the input may damage.
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(o), reinterpret_cast<uint8_t*>(o) + o->total_size);
    release_obj(o);
    if (uint8_t damage = in.byte()) {
        size_t at = (size_t{damage} << 8 | in.byte()) % bytes.size();
        bytes[at] = in.byte();
    }
    write_file(path, bytes);
}

void raw_file(reader& in)
{
    const family& f = pick_family(in);
    std::string path = object_path(in, f);
    size_t n = in.byte() | size_t{in.byte()} << 8;
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < n && in.more(); ++k)
        bytes.push_back(in.byte());
    write_file(path, bytes);
}

oid* request_oid(reader& in, bool absolute)
{
    std::vector<uint32_t> ids;
    if (!absolute)
        ids = root_ids;
    size_t n = in.byte() % 20;
    for (size_t k = 0; k < n; ++k)
        ids.push_back(in.component());
    return nvx_make_oid_from_ints(ids.data(), static_cast<int>(ids.size()));
}

bool same_value(const mib_value* a, const mib_value* b)
{
    if (a->type != b->type || a->integer != b->integer || a->counter != b->counter || !a->str != !b->str)
        return false;
    return !a->str || (a->str->len == b->str->len && std::memcmp(a->str->bytes, b->str->bytes, a->str->len) == 0);
}

// GET-NEXT answers an OID after the request with a value, and a GET of that OID answers the
// same value (nothing changes the registry in between), unless the file had more or fewer
// indexes than its table (a name no agent writes), whose instance GET does not address, or
// the answer is a group's fixed value given past a scalar object whose value is damaged.
// A variable's cached attribute position, left by an object of another layout, fails its
// first use and is dropped (as designed): a disagreement counts when asking again repeats it.
struct answer {
    oid* next = nullptr;
    mib_value* value = nullptr;
    ~answer()
    {
        nvx_free_oid(next);
        nvx_free_mib_value(value);
    }
};

bool get_next_agrees(const oid* request, answer& a, bool last_try)
{
    if (mib_getnext_request(request, &a.value, &a.next) != 0) {
        expect(!a.value && !a.next);
        return true;
    }
    expect(a.value && a.next && nvx_compare_oid(a.next, request) > 0);
    char path[MIB_PATH_LEN];
    const bool addressed = find_mibdef_path(a.next, path, nullptr) == 0;
    answer got;
    const bool read = mib_get_request(a.next, &got.value) == 0;
    // A fixed fallback value that GET-NEXT gave where the object's own value cannot be read,
    // which GET reports as the error it is.
    answer fixed;
    fixed.value = read ? nullptr : get_mib_revision_or_condition(a.next);
    if (!(addressed || read) || (fixed.value && same_value(a.value, fixed.value)) ||
        (read && same_value(a.value, got.value)))
        return true;
    if (last_try) {
        // Say which answer disagreed before the run stops (descriptor 2: stderr is quiet).
        dprintf(2, "GET-NEXT answered");
        for (int k = 0; k < a.next->count; ++k)
            dprintf(2, ".%u", a.next->ids[k]);
        dprintf(2, " (type %d, %d, %u); GET of it: %d", a.value->type, a.value->integer, a.value->counter, read);
        if (got.value)
            dprintf(2, " (type %d, %d, %u)", got.value->type, got.value->integer, got.value->counter);
        dprintf(2, "\n");
    }
    return false;
}

// The answer's OID (the caller frees it), or nullptr at the end of the walk.
oid* get_next(const oid* request)
{
    answer first;
    if (!get_next_agrees(request, first, false)) {
        answer again;
        expect(get_next_agrees(request, again, true));
        return std::exchange(again.next, nullptr);
    }
    return std::exchange(first.next, nullptr);
}

void get(const oid* request)
{
    mib_value* v = nullptr;
    if (mib_get_request(request, &v) == 0)
        expect(v != nullptr);
    else
        expect(v == nullptr);
    nvx_free_mib_value(v);
}

// The directory index answers the instance walk exactly as a read of the directory does.
void walk_both_ways(reader& in)
{
    const family& f = pick_family(in);
    int32_t current[WALK_MAX_INDEX] = {};
    int have = in.byte() % (WALK_MAX_INDEX + 1);
    for (int k = 0; k < have; ++k)
        current[k] = static_cast<int32_t>(in.component());
    int n1 = have, n2 = have;
    int32_t* a = find_next_instance(f.file.c_str(), current, &n1);
    std::vector<int32_t> indexed = a ? std::vector<int32_t>(a, a + WALK_MAX_INDEX) : std::vector<int32_t>();
    int32_t* b = scan_next_instance(f.file.c_str(), current, &n2);
    std::vector<int32_t> scanned = b ? std::vector<int32_t>(b, b + WALK_MAX_INDEX) : std::vector<int32_t>();
    expect(indexed == scanned);
    if (a)
        expect(n1 == n2 && n1 >= 1 && n1 <= WALK_MAX_INDEX);
}

void clear_registry()
{
    std::set<std::string> dirs;
    for (const family& f : families)
        dirs.insert(f.file.substr(0, f.file.find('/')));
    for (const std::string& d : dirs)
        remove_registry_tree((std::string(REGISTRY_ROOT) + "/" + d).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = start();
    if (!ready)
        std::exit(1);
    fuzzshared::quiet_output quiet;
    reader in{data, data + size};
    while (in.more()) {
        uint8_t op = in.byte();
        switch ((op & 0x0F) % 5) {
        case 0:
            built_record(in);
            break;
        case 1:
            raw_file(in);
            break;
        case 2: {
            oid* r = request_oid(in, op & 0x80);
            get(r);
            nvx_free_oid(r);
            break;
        }
        case 3: {
            oid* r = request_oid(in, op & 0x80);
            for (int step = 0; r && step <= ((op >> 4) & 3); ++step) {
                oid* next = get_next(r);
                nvx_free_oid(r);
                r = next;
            }
            nvx_free_oid(r);
            break;
        }
        default:
            walk_both_ways(in);
            break;
        }
    }
    clear_registry();
    return 0;
}
