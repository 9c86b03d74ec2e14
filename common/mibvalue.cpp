/*
 * Builds, copies, compares and frees OID and octet-string records, and answers lookups in small
 * fixed tables. A record is a malloc'ed head with a separate array, so it must be released with
 * the matching nvx_free function; its makers return null on bad input or when memory runs out.
 * Text becomes an OID through nvx_make_oid_from_dot, and oid_in_storage_group picks one component
 * out of an OID and looks it up in the storage-group rows that the revision functions also use.
 */
#include "common/mibvalue.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vxa_config.h"

namespace {

constexpr size_t OID_TEXT_MAX = 255;

struct keyword {
    const char* word;
    int code;
};

// Matches without regard to case and gives 0 for a null or unknown word, so no table may use 0 as
// a code.
template <size_t N>
int code_of(const keyword (&table)[N], const char* word) {
    if (!word) return 0;
    for (const auto& k : table)
        if (strcasecmp(k.word, word) == 0) return k.code;
    return 0;
}

constexpr keyword syntax_words[] = {
    {"Aggregate", 1}, {"Counter", 2},         {"DisplayString", 3}, {"Gauge", 4},
    {"INTEGER", 5},   {"IpAddress", 6},       {"NetworkAddress", 7}, {"ObjectID", 8},
    {"OctetString", 9}, {"PhysAddress", 10},  {"TimeTicks", 11},
};
constexpr keyword access_words[] = {{"not-accessible", 1}, {"read-only", 2}, {"read-write", 3}};
constexpr keyword status_words[] = {{"deprecated", 1}, {"mandatory", 2}};

// Three parallel rows, each ended by 0. The condition row is the major-revision row.
constexpr int storage_groups[] = {3, 5, 7, 8, 14, 16, 0};
// Entry i belongs to storage_groups[i], so a new group needs an entry at the same position in both
// revision rows.
constexpr int mib_rev_majors[] = {1, 1, 1, 1, 1, 1, 0};
constexpr int mib_rev_minors[] = {17, 18, 1, 11, 4, 7, 0};

int group_value(const int* row, int group) {
    for (int i = 0; storage_groups[i] != 0; ++i)
        if (storage_groups[i] == group) return row[i];
    return -1;
}

// The count is stored in 16 bits, so anything above 32767 is refused. The ids are left
// uninitialised for the caller to fill, and a count of 0 gives a null array.
oid* alloc_oid(int count) {
    if (count < 0 || count > INT16_MAX) return nullptr;
    auto* o = static_cast<oid*>(malloc(sizeof(oid)));
    if (!o) return nullptr;
    o->count = static_cast<int16_t>(count);
    o->ids = nullptr;
    if (count > 0) {
        o->ids = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * static_cast<size_t>(count)));
        if (!o->ids) {
            free(o);
            return nullptr;
        }
    }
    return o;
}

}  // namespace

const char* enterprise_root_text() { return ENTERPRISE_ROOT; }

oid* nvx_make_oid_from_dot(const char* text) {
    if (!text) return nullptr;
    // No allocation but the result's, so running out of memory can only give none.
    char combined[OID_TEXT_MAX + 1];
    constexpr std::string_view prefix = "enterprises";
    if (strncasecmp(text, prefix.data(), prefix.size()) == 0) {
        snprintf(combined, sizeof combined, "1.3.6.1.4.1%s", text + prefix.size());
        text = combined;
    }
    // There is one component more than there are dots, so "1.3.6" gives 3, and an empty text gives
    // the single component 0.
    int count = 1;
    for (const char* c = text; *c; ++c) count += *c == '.';
    oid* o = alloc_oid(count);
    if (!o) return nullptr;
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        // As atoi reads it, a negative number included (-1 is 4294967295).
        o->ids[i] = static_cast<uint32_t>(strtoll(p, nullptr, 10));
        const char* dot = strchr(p, '.');
        p = dot ? dot + 1 : p + strlen(p);
    }
    return o;
}

oid* nvx_copy_oid(const oid* o) {
    if (!o) return nullptr;
    return nvx_make_oid_from_ints(o->ids, o->count);
}

oid* nvx_make_oid_from_ints(const uint32_t* ids, int count) {
    if (count > 0 && !ids) return nullptr;
    oid* o = alloc_oid(count);
    if (o && count > 0) memcpy(o->ids, ids, sizeof(uint32_t) * static_cast<size_t>(count));
    return o;
}

void nvx_make_dot_from_oid(const oid* o, char* buffer) {
    if (!buffer) return;
    buffer[0] = '\0';
    if (!o) return;
    char* p = buffer;
    // Printing as signed mirrors the parser: 4294967295 comes out as -1 and is read back as
    // 4294967295. The longest piece is a dot and "-2147483648", 12 characters.
    for (int i = 0; i < o->count; ++i)
        p += sprintf(p, i ? ".%d" : "%d", static_cast<int32_t>(o->ids[i]));
}

void nvx_free_oid(oid* o) {
    if (!o) return;
    free(o->ids);
    free(o);
}

// Compares component by component as unsigned numbers; when one OID is the start of the other, the
// shorter sorts first, so 1.3 comes before 1.3.6. A null OID counts as empty.
int nvx_compare_oid(const oid* a, const oid* b) {
    int na = a ? a->count : 0, nb = b ? b->count : 0;
    int n = na < nb ? na : nb;
    for (int i = 0; i < n; ++i)
        if (a->ids[i] != b->ids[i]) return a->ids[i] > b->ids[i] ? 1 : -1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

int nvx_mib_type_from_text(const char* word) { return code_of(syntax_words, word); }
int nvx_mib_access_from_text(const char* word) { return code_of(access_words, word); }
int nvx_mib_status_from_text(const char* word) { return code_of(status_words, word); }

octets* nvx_make_octet_from_text(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    if (n > INT32_MAX) return nullptr;
    return nvx_make_octetstring(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(n));
}

octets* nvx_make_octetstring(const uint8_t* bytes, int32_t len) {
    if (len < 0 || (len > 0 && !bytes)) return nullptr;
    auto* s = static_cast<octets*>(malloc(sizeof(octets)));
    if (!s) return nullptr;
    s->bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(len) + 1));
    if (!s->bytes) {
        free(s);
        return nullptr;
    }
    if (len > 0) memcpy(s->bytes, bytes, static_cast<size_t>(len));
    s->bytes[len] = 0;
    s->len = len;
    return s;
}

void nvx_free_octetstring(octets* s) {
    if (!s) return;
    free(s->bytes);
    free(s);
}

mib_value* nvx_make_mib_value() { return static_cast<mib_value*>(calloc(1, sizeof(mib_value))); }

// Frees the string as well, so str must belong to this value alone.
void nvx_free_mib_value(mib_value* v) {
    if (!v) return;
    nvx_free_octetstring(v->str);
    free(v);
}

int mib_rev_major(int group) { return group_value(mib_rev_majors, group); }
int mib_rev_minor(int group) { return group_value(mib_rev_minors, group); }
int mib_condition(int group) { return group_value(mib_rev_majors, group); }

int first_storage_group() {
    int best = storage_groups[0];
    for (int i = 1; storage_groups[i] != 0; ++i)
        if (storage_groups[i] < best) best = storage_groups[i];
    return best;
}

int last_storage_group() {
    int best = storage_groups[0];
    for (int i = 1; storage_groups[i] != 0; ++i)
        if (storage_groups[i] > best) best = storage_groups[i];
    return best;
}

// The row need not be sorted, since the smallest group above the given one is searched for: 8
// gives 14, and 16 gives -1. Starting from first_storage_group, repeated calls walk the groups in
// rising order.
int next_storage_group(int group) {
    int best = -1;
    for (int i = 0; storage_groups[i] != 0; ++i)
        if (storage_groups[i] > group && (best < 0 || storage_groups[i] < best)) best = storage_groups[i];
    return best;
}

int oid_in_storage_group(const oid* o) {
    // Seven root components come first, so index 7, the eighth component, is the group. The root
    // itself is not compared here.
    if (!o || o->count < ENTERPRISE_ROOT_LEN + 1) return 0;
    uint32_t g = o->ids[ENTERPRISE_ROOT_LEN];
    return g <= INT32_MAX && mib_rev_major(static_cast<int>(g)) != -1 ? 1 : 0;
}

int oid_text_in_storage_group(const char* text) {
    oid* o = nvx_make_oid_from_dot(text);
    // A text that gives no OID needs no test of its own: both calls accept null, and the answer is
    // 0.
    int r = oid_in_storage_group(o);
    nvx_free_oid(o);
    return r;
}
