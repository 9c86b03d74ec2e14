// Registry-backed GET and GET-NEXT.
#pragma once

#include "common/mibvalue.h"
#include "common/obj.h"

// The object (read from its file) and attribute index that answer a request OID. The object,
// when one was read, is handed to the caller also on failure; the caller frees it.
int get_mib_obj(const oid* request, reg_obj** object, int* attr_index);
