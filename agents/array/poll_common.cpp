/*
 * Looks up family objects by formatted name and queues traps by value, so that text and attribute
 * lists outlive the add call until flush.
 */
#include "agents/array/poll_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/agent.h"
#include "agent/traps.h"

reg_obj* find_family_obj(char (&name)[ARX_NAME_LEN], const family_desc& f, const char* suffix, ...) {
    va_list ap;
    va_start(ap, suffix);
    format_family_name(name, sizeof name, f.dir_word, f, suffix, ap);
    va_end(ap);
    return find_obj(&obj_Q, 0, name);
}

void trap_batch::add(std::initializer_list<int32_t> attrs, int id, const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    // Text longer than 511 characters is cut here, not refused.
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    traps.push_back({std::vector<int32_t>(attrs), text, id});
}

void trap_batch::flush(const reg_obj* o) {
    for (const auto& t : traps)
        send_trap(o, t.attrs.data(), static_cast<int>(t.attrs.size()), t.text.c_str(), t.id);
    // Emptied so that a second flush sends nothing twice.
    traps.clear();
}
