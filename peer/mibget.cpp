#include "peer/mibget.h"

// No definition array yet, so no OID names an object.
int get_mib_obj(const oid* request, reg_obj** object, int* attr_index) {
    *object = nullptr;
    *attr_index = -1;
    return -1;
}
