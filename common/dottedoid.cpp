/*
 * Checks dotted OID text strictly before handing it to the parser from common/mibvalue.h, which
 * takes almost any text, then copies the components out and frees the parsed record.
 */
#include "common/dottedoid.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "common/mibvalue.h"

int dotted_oid_ids(const char* text, uint32_t* ids, int max) {
    if (!text || !*text || !ids || max <= 0) return -1;
    // Only digits and single dots (and the one leading word the common parser knows).
    std::string_view s(text);
    bool named = s.rfind("enterprises", 0) == 0;
    if (named) s.remove_prefix(11);
    if (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (s.empty() && !named) return -1;
    bool digit_seen = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            digit_seen = true;
        } else if (s[i] != '.' || !digit_seen || i + 1 == s.size()) {
            return -1;
        } else {
            digit_seen = false;
        }
    }
    if (!digit_seen && !s.empty()) return -1;
    // A leading dot has to go, since the parser would read the nothing before it as a component:
    // ".1.3" would give 0, 1, 3.
    oid* o = nvx_make_oid_from_dot(text[0] == '.' ? text + 1 : text);
    if (!o) return -1;
    int n = o->count <= max ? o->count : max;
    memcpy(ids, o->ids, sizeof(uint32_t) * static_cast<size_t>(n));
    nvx_free_oid(o);
    return n;
}
