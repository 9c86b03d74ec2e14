// The drive-array agent for its fuzz targets: named and kept from sending traps once a run,
// as before its start for each input (its controllers closed, its objects forgotten by the
// publishing layer and released, its whole state afresh: one assignment, arx_reset, and its
// registry directories opened again), and its tables checked against their bounds.
#pragma once

#include <cstring>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agent/state.h"
#include "agents/array/arxstate.h"
#include "agents/array/startup.h"
#include "common/obj.h"
#include "hw/hw.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/fuzz/shared/objects.h"

// Once a run, after the machine is there.
inline void offline_array_agent() {
    progname = "vxaarrayd";
    set_traps_flag(-1);  // traps are built, not sent: no peer manager and no mail here
}

inline void fresh_array_agent() {
    for (int i = 0; i < arx().ctlr_count; ++i)
        if (arx().ctlr_table[i].fd >= 0) hw_close(arx().ctlr_table[i].fd);
    publish_reset();
    fuzzshared::forget_objects();
    arx_reset();
    make_agent_dirs();
}

// What every pass keeps to, with at most max_ctlrs controllers found.
inline void expect_array_bounds(int max_ctlrs) {
    using fuzzshared::expect;
    const arx_state& a = arx();
    expect(a.ctlr_count >= 0 && a.ctlr_count <= max_ctlrs);
    expect(a.pair_count >= 0 && a.pair_count <= ARX_MAX_PAIRS);
    expect(a.spare_status_count >= 0 && a.spare_status_count <= ARX_MAX_SPARE_RECS);
    expect(a.current.drive_count >= 0 && a.current.drive_count <= ARX_MAX_DRIVES);
    for (const slot_state& s : a.slots) {
        expect(s.condition <= 4);
        fuzzshared::expect_terminated(s.box_text);
    }
}
