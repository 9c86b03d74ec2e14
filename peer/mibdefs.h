// The compiled-in MIB definition and pairing tables and the sorted definition array that the
// GET, GET-NEXT and SET paths search.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/mibvalue.h"

constexpr uint8_t SCALAR = 1;  // one object file, no index
constexpr uint8_t TABLE = 2;   // one object file per instance

constexpr int MIB_NAME_LEN = 80;
constexpr int MIB_FILE_LEN = 80;

// One MIB variable of the storage groups: {name, dotted OID, syntax, access, status}.
struct mib_def_row {
    const char* name;
    const char* dot;
    const char* syntax;
    const char* access;
    const char* status;
};

// Which object file holds a variable, and under which attribute name.
struct mib_pair {
    char name[MIB_NAME_LEN];
    // Position of the attribute in the family's object files, -1 until first use. Only the
    // receive thread writes it; atomic so that any other reader stays well defined.
    std::atomic<int32_t> attr_index;
    uint8_t index_count;
    char file[MIB_FILE_LEN];  // relative to the registry root: directory '/' base name
    uint8_t kind;             // SCALAR or TABLE
};

struct mibdef {
    struct oid* oid;
    mib_pair* pairs_ptr;
    int data_type;
    int access;
    int status;
};

struct mibdefs_entry {
    mibdef* def;
    const char* asn_dot;  // points into the definition table
};

// The definition table (ended by a row of nulls) and its row count without that row.
extern const mib_def_row mib_def_table[];
extern const int mib_def_count;
// The pairing table and its row count.
extern mib_pair mib_pairs[];
extern const int mib_pair_count;

// The paired variables in ascending OID order; read-only after get_mib_defs but for the
// pairing rows' cached attribute indexes.
extern mibdefs_entry* mibdefsarray;
extern int mibdefs_count;

// Builds the sorted definition array; -1 leaves it empty (the peer then answers from its
// fallback values only). A second call keeps the array built by the first.
int get_mib_defs();
mib_pair* find_mib_pair(const char* name);
// A malloc'd copy of the dotted OID text of the paired variable with that name, or nullptr;
// *kind (if given) receives the pairing row's kind.
char* get_mib_oid_by_name(const char* name, uint8_t* kind);
void free_mibdef(mibdef* record);
