// OIDs, octet strings, typed MIB values, the definition table's keyword codes and the
// storage-group table.
#pragma once

#include <cstdint>

struct oid {
    int16_t count;
    uint32_t* ids;
};

struct octets {
    uint8_t* bytes;  // followed by a NUL that len does not count
    int32_t len;
};

constexpr int16_t NVX_INTEGER_TYPE = 2;
constexpr int16_t NVX_OCTET_PRIM_TYPE = 4;
constexpr int16_t NVX_NULL_TYPE = 5;
constexpr int16_t NVX_OBJECT_ID_TYPE = 6;
constexpr int16_t NVX_IP_ADDR_PRIM_TYPE = 64;
constexpr int16_t NVX_COUNTER_TYPE = 65;

struct mib_value {
    int16_t type;
    uint32_t counter;
    int32_t integer;
    octets* str;
};

oid* nvx_make_oid_from_dot(const char* text);
oid* nvx_copy_oid(const oid* o);
oid* nvx_make_oid_from_ints(const uint32_t* ids, int count);
// buffer holds at least 12 characters per component.
void nvx_make_dot_from_oid(const oid* o, char* buffer);
void nvx_free_oid(oid* o);
int nvx_compare_oid(const oid* a, const oid* b);

int nvx_mib_type_from_text(const char* word);
int nvx_mib_access_from_text(const char* word);
int nvx_mib_status_from_text(const char* word);

octets* nvx_make_octet_from_text(const char* text);
octets* nvx_make_octetstring(const uint8_t* bytes, int32_t len);
void nvx_free_octetstring(octets* s);
mib_value* nvx_make_mib_value();
void nvx_free_mib_value(mib_value* v);

int mib_rev_major(int group);
int mib_rev_minor(int group);
int mib_condition(int group);
int first_storage_group();
int last_storage_group();
int next_storage_group(int group);
int oid_in_storage_group(const oid* o);
int oid_text_in_storage_group(const char* text);

// ENTERPRISE_ROOT as dotted text and its component count, from the build.
const char* enterprise_root_text();
constexpr int ENTERPRISE_ROOT_LEN = 7;
