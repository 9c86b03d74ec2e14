/*
 * Keeps controller entries in a fixed array whose first count slots are live: adding appends
 * there, clearing resets only the count, and the descriptor lookup scans just that live part.
 */
#include "agents/fca/handle.h"

namespace {

struct {
    nciss_ctlr_entry entry[NCISS_MAX_CTLRS];
    int count = 0;
} ciss;

}  // namespace

std::span<nciss_ctlr_entry> nciss_ctlrs()
{
    return {ciss.entry, size_t(ciss.count)};
}

bool add_nciss_ctlr(const nciss_ctlr_entry& e)
{
    if (ciss.count >= NCISS_MAX_CTLRS)
        return false;
    ciss.entry[ciss.count++] = e;
    return true;
}

void clear_nciss_ctlrs()
{
    ciss.count = 0;
}

int is_nciss_device(int fd)
{
    for (int i = 0; i < ciss.count; ++i)
        if (ciss.entry[i].fd == fd)
            return 1;
    return 0;
}
