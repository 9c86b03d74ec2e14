// The storage-box list (doubly linked, ascending by box index) and the box identity test, so a
// box seen through several nodes, or again after a rebuild, is one record.
#pragma once

#include "agents/fca/model.h"

// 0 when the described box is this one: by serial when either has one, else by second
// identity, else by WWN; two boxes without any identity are never the same (-1).
int box_identity_differs(const char* box_serial, const char* serial, const char* box_second,
                         const char* second, const char* box_wwn, const char* wwn);
storage_box* find_box(int kind, const char* serial, const char* second, const char* wwn);
void insert_box(int kind, storage_box* box);
storage_box* unlink_box(int kind, storage_box* box);
