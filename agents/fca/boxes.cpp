/*
 * Keeps the box records in a doubly linked list sorted by index and finds them by identity. The
 * list head is held elsewhere, behind box_list_head and set_box_list_head, so insertion and
 * removal update it whenever the first box changes.
 */
#include "agents/fca/boxes.h"

#include <cstring>

int box_identity_differs(const char* box_serial, const char* serial, const char* box_second,
                         const char* second, const char* box_wwn, const char* wwn)
{
    auto s = [](const char* p) { return p ? p : ""; };
    // One serial is enough to decide: "A1" against an empty or null serial differs, and the later
    // identities are not consulted.
    if (*s(box_serial) || *s(serial))
        return std::strcmp(s(box_serial), s(serial));
    if (*s(box_second) || *s(second))
        return std::strcmp(s(box_second), s(second));
    if (*s(box_wwn) || *s(wwn))
        return std::strcmp(s(box_wwn), s(wwn));
    return -1;
}

storage_box* find_box(int kind, const char* serial, const char* second, const char* wwn)
{
    for (storage_box* b = box_list_head(kind); b; b = b->next)
        if (box_identity_differs(b->serial, serial, b->scsiboard_serial, second, b->wwn, wwn) == 0)
            return b;
    return nullptr;
}

void insert_box(int kind, storage_box* box)
{
    if (!box || kind != 1)
        return;
    storage_box* prev = nullptr;
    storage_box* cur = box_list_head(kind);
    // Stops at an equal index too, so a box goes in front of others with its number.
    while (cur && cur->index < box->index) {
        prev = cur;
        cur = cur->next;
    }
    box->prev = prev;
    box->next = cur;
    if (cur)
        cur->prev = box;
    if (prev)
        prev->next = box;
    else
        set_box_list_head(kind, box);
}

storage_box* unlink_box(int kind, storage_box* box)
{
    if (!box)
        return nullptr;
    if (box->prev)
        box->prev->next = box->next;
    if (box->next)
        box->next->prev = box->prev;
    if (box_list_head(kind) == box)
        set_box_list_head(kind, box->next);
    // The record is not freed; it goes back to the caller with cleared links.
    box->next = box->prev = nullptr;
    return box;
}
