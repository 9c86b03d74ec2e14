// Logical drives (trap 3008) and their performance objects; the spares are spare_poll.h's. The
// family loop works on the primary controller of a pair with its family's phase byte: 0, or -1
// when a logical drive's status cannot be read.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"
#include "agents/array/slot_state.h"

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

// f(d) for each spare drive d of the slot's spare map that logical drive i lists, in drive order,
// until f gives false (then false, else true). Without big maps: the drives below 14 of the map's
// only word. With big maps: on each bus the drives whose bit is exactly the logical drive's spare
// word there, or with whole_bus every drive of the bus's map.
template <class F>
bool for_each_listed_spare(const ctlr_context& c, const slot_state& rec, int i, bool whole_bus, F&& f) {
    if (!has_big_maps(c)) {
        const uint16_t m = rec.spare_map[0];
        for (int d = 0; m && d < 14; ++d)
            if ((m & (1u << d)) && !f(d)) return false;
        return true;
    }
    const int P = per_bus(c);
    for (int b = 0; b < ARX_MAX_BUSES; ++b) {
        const uint16_t m = rec.spare_map[b];
        if (!m) continue;
        for (int t = 0; t < bus_positions(c); ++t) {
            const uint16_t w = rec.bus_spare_word[b][i];
            const bool take = whole_bus ? (m & (1u << t)) != 0 : (w != 0 && w == (m & (1u << t)));
            if (take && !f(b * P + t)) return false;
        }
    }
    return true;
}
