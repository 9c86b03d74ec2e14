// Logical drives (trap 3008) and their performance objects; the spares are spare_poll.h's. The
// family loop works on the primary controller of a pair with its family's phase byte: 0, or -1
// when a logical drive's status cannot be read.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"

int poll_logdrv_all(ctlr_context& c, uint8_t phase);

// What the logical-drive, spare and controller loops share: the status (12h) of logical drive i read into
// the context, 0 or -1 after its message; and f(i) for each logical drive of the map, in order
// and no more than the configured count, until f gives a negative result (then -1, else 0).
int read_logdrv_status(ctlr_context& c, int i);
template <class F>
int for_each_logdrv(const ctlr_context& c, F&& f) {
    int handled = 0;
    for (int i = 0; i < ARX_MAX_LOGDRVS && handled < configured_logdrvs(c); ++i) {
        if (!(c.logdrv_map & (1u << i))) continue;
        ++handled;
        if (f(i) < 0) return -1;
    }
    return 0;
}
