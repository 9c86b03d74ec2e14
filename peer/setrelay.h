// The SET relay: the two phases of a SET, sent to the agent that owns the object.
#pragma once

#include <cstdint>

#include "common/mibvalue.h"
#include "common/obj.h"

// The check phase of a SET (receive thread). data may be cut in place to the attribute's room.
// On success *value_type holds the mib_value type of the attribute's object-file type.
int set_request(const oid* request, int32_t integer, uint8_t* data, int data_len, int16_t* value_type);
// The commit phase: 0 commits every pending SET, any other value drops them. -1 when an owner
// refused its commit, else 0.
int commit_set_requests(uint8_t discard);

// Builds the MAIL_SET message (header space, item, value, terminator) for attribute attr_index
// of object with operation SET_CHECK; nullptr when the attribute cannot be set that way. data
// may be cut in place as set_request says. *value_type and *length describe the result; the
// caller frees the block.
uint8_t* build_set_message(const reg_obj* object, int attr_index, int32_t integer, uint8_t* data, int data_len,
                           int16_t* value_type, int* length);

// The lookup that resolves a SET's OID; get_mib_obj unless replaced (a test's own seam).
using mib_obj_lookup = int (*)(const oid* request, reg_obj** object, int* attr_index);
void set_mib_obj_lookup(mib_obj_lookup lookup);
