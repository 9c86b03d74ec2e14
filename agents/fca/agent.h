// The fibre-channel agent's poll cycle behind the framework's hooks (agent/agent.h).
#pragma once

#include "agents/fca/model.h"

// One poll: the first call checks the drivers and builds the model; later calls rebuild it
// when a controller reported a configuration change. 0 or -1.
int do_fca();
// One whole poll: do_fca, then the publishing layer's pass (agent/publish.h), which writes again
// whatever was lost since the last one. do_fca's result.
int fca_poll();
// do_fca as the start-up runs it: 0, or -1 to stop the agent.
int first_poll();
// The walks that write the objects; changed marks every object met for the sweep.
int do_update_fca_all(int changed);
int do_update_fca_Ss_all(storage_box* head, int changed);
