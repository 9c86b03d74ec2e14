#include "peer/mibdefs.h"

// The tables are not compiled in yet: the array stays empty.
int get_mib_defs() { return -1; }
