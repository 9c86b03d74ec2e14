// Registry-backed GET and GET-NEXT: a request OID becomes a value read from an agent's object
// file through the definition array, with fixed revision and condition values as fallback.
#pragma once

#include "common/mibvalue.h"
#include "common/obj.h"
#include "peer/mibdefs.h"

// Longest object path and longest request text the lookups accept.
constexpr int MIB_PATH_LEN = 256;

// The variable an instance OID belongs to and its object file path (path has MIB_PATH_LEN
// bytes); def (if given) receives the variable. 0 or -1.
int find_mibdef_path(const oid* request, char* path, mibdef** def);
// The object (read from its file) and attribute index that answer a request OID. The object,
// when one was read, is handed to the caller also on failure; the caller frees it.
int get_mib_obj(const oid* request, reg_obj** object, int* attr_index);
// Index in mibdefsarray of the variable at which a GET-NEXT starts, or -1.
int find_next_mibdef(const oid* request);
// The first instance of variable index after the request: the object (caller frees), the
// variable's OID in *column and the attribute index; nullptr when the column has none.
// *instance receives the index tuple of the file read and *instance_count its length.
reg_obj* get_first_obj(const oid* request, int index, const oid** column, int* attr_index,
                       int32_t* instance, int* instance_count);
// The first instance after the request in any later variable; *next is a new OID.
int getnext_mib_obj(const oid* request, reg_obj** object, int* attr_index, oid** next);
// The value of attribute index of the object, or nullptr.
mib_value* nvx_mib_get(const reg_obj* object, int attr_index);
int mib_get_request(const oid* request, mib_value** value);
int mib_getnext_request(const oid* request, mib_value** value, oid** next);
mib_value* get_mib_revision_or_condition(const oid* request);
mib_value* is_there_next_mib_revision_or_condition(const oid* request, oid** next);
