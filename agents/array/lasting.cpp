/*
 * Keeps one entry for each message text in the shared agent state, so a new text is printed and a
 * repeat only marks its entry. The end of the pass clears the marks and drops, with a closing
 * line, the entries left unmarked.
 */
#include "agents/array/lasting.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "agents/array/arxstate.h"
#include "common/log.h"

namespace {

void tell(bool log_line, const char* text) {
    if (log_line)
        log_printf(stderr, "%s", text);
    else
        fputs(text, stderr);
}

}  // namespace

void tell_lasting(bool log_line, const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // By message text: the text names the condition (its slot, logical drive, spare and so on).
    auto [it, added] = arx().lasting.try_emplace(text, lasting_condition{log_line, true});
    it->second.told_this_pass = true;
    if (added) tell(log_line, text);
}

void end_lasting_pass() {
    auto& conditions = arx().lasting;
    for (auto it = conditions.begin(); it != conditions.end();) {
        // Clearing the mark makes the condition prove itself again: unless it is told in the next
        // pass, that pass's end reports it ended.
        if (it->second.told_this_pass) {
            it->second.told_this_pass = false;
            ++it;
            continue;
        }
        const std::string& text = it->first;
        // Drops the outer newlines, so "\nNo room\n" is told as "ended: No room".
        const size_t first = text.find_first_not_of(" \n");
        const size_t last = text.find_last_not_of(" \n");
        const std::string what = first == std::string::npos ? "" : text.substr(first, last - first + 1);
        tell(it->second.log_line, ("ended: " + what + "\n").c_str());
        it = conditions.erase(it);
    }
}
