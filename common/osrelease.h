// The operating system's release as the array agent records it: the "Release = " line of the
// output of "uname -X" (a program of the system, so its text is outside input).
#pragma once

#include <string>
#include <string_view>

// The rest of the last line that starts with "Release = ", less its last character (the line
// end), each line first cut to 255 characters; empty when no line starts so.
std::string os_release_from_uname(std::string_view uname_output);
