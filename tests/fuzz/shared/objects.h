// The agent's objects between two fuzz inputs: every one taken off the object queue and
// released, so the next input builds them afresh.
#pragma once

#include "agent/state.h"
#include "common/obj.h"
#include "common/queue.h"

namespace fuzzshared {

inline void forget_objects()
{
    while (reg_obj* o = static_cast<reg_obj*>(queue_remove(&obj_Q, QUEUE_HEAD)))
        release_obj(o);
}

}  // namespace fuzzshared
