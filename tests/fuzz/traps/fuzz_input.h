// Shared pieces of the trap fuzz targets: a private directory under /tmp that goes away at exit.
#pragma once

#include "tests/support/tempdir.h"

namespace trapfuzz {

// A directory of this process's own, removed at exit.
inline const char* private_dir() { return vxa::test::process_temp_dir("vxa-fuzz-traps").c_str(); }

}  // namespace trapfuzz
