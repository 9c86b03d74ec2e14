// A dotted OID text as 32-bit components, for code that cannot see the oid record (the SNMP
// library's own oid type clashes with it).
#pragma once

#include <cstdint>

// The components of a dotted OID text ("enterprises" stands for 1.3.6.1.4.1), at most max;
// the count, or -1 when the text does not parse (only digits and single dots).
int dotted_oid_ids(const char* text, uint32_t* ids, int max);
