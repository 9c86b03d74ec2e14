// The compiled-in MIB definition and pairing tables and the sorted definition array.
#pragma once

// Builds the sorted definition array; -1 leaves it empty (the peer then answers from its
// fallback values only).
int get_mib_defs();
