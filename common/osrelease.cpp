#include "common/osrelease.h"

std::string os_release_from_uname(std::string_view out) {
    constexpr std::string_view KEY = "Release = ";
    std::string release;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        bool ended = end != std::string_view::npos;
        std::string_view line = out.substr(pos, ended ? end - pos + 1 : std::string_view::npos);
        pos = ended ? end + 1 : out.size();
        if (line.size() > 255) line = line.substr(0, 255);
        if (!line.starts_with(KEY)) continue;
        // The rest of the line without its last character, the line end.
        std::string_view rest = line.substr(KEY.size());
        if (!rest.empty()) rest.remove_suffix(1);
        release.assign(rest);
    }
    return release;
}
