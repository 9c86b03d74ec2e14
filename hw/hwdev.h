// An open device of the hardware seam, released with hw_close() at the end of its scope.
#pragma once

#include <string_view>

#include "common/owners.h"
#include "hw/hw.h"

using unique_hw_device = unique_descriptor<hw_close>;

// hw_open() into an owner; it holds -1 (errno set) when the node does not open.
inline unique_hw_device hw_open_device(std::string_view path, int flags) { return unique_hw_device(hw_open(path, flags)); }
