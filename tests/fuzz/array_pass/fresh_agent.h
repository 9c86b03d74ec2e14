// The drive-array agent as before its start, for each fuzz input: its controllers closed, its
// objects forgotten by the publishing layer and released, its whole state afresh (one
// assignment, arx_reset) and its registry directories opened again.
#pragma once

#include "agent/agent.h"
#include "agent/publish.h"
#include "agents/array/arxstate.h"
#include "agents/array/startup.h"
#include "common/obj.h"
#include "hw/hw.h"

inline void fresh_array_agent() {
    for (int i = 0; i < arx().ctlr_count; ++i)
        if (arx().ctlr_table[i].fd >= 0) hw_close(arx().ctlr_table[i].fd);
    publish_reset();
    while (reg_obj* o = static_cast<reg_obj*>(queue_remove(&obj_Q, QUEUE_HEAD))) release_obj(o);
    arx_reset();
    make_agent_dirs();
}
