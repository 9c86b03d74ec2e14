/*
 * Holds the storage-box and tape tables and resets them, giving later comparisons a known start
 * instead of zero-filled memory.
 */
#include <cstring>

#include "agents/array/pollers.h"

box_state box_states[ARX_MAX_SLOTS][ARX_MAX_BUSES];
uint32_t tape_state[TAPE_TABLES][TAPE_TABLE_WORDS];

void reset_poller_tables() {
    for (auto& slot : box_states)
        for (box_state& b : slot) b = {BOX_STATE_RESET, BOX_STATE_RESET, BOX_STATE_RESET, BOX_STATE_RESET, BOX_CONDITION_RESET};
    for (auto& t : tape_state) {
        memset(t, 0xFF, sizeof t);
        t[0] = 0;
    }
}
