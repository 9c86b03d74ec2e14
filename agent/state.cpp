/*
 * Holds the settings in force until options or mail change them: sets and traps start enabled, and
 * own_mbox starts at -1.
 */
#include "agent/state.h"

const char* progname = "";
int32_t own_mbox = -1;
uint32_t poll_time = DEFAULT_POLL_TIME;
volatile sig_atomic_t poll_due = 0;
int32_t sets_flag = 0;
int32_t traps_flag = 0;
uint8_t ignore_peer_stop = 0;
int32_t debug_flag = 0;
queue obj_Q = nullptr;

int set_poll_time(uint32_t seconds) {
    // Storing 0 would arm the 30-second default instead of the shortest period.
    poll_time = seconds ? seconds : 1;
    return 0;
}

static int set_flag(int32_t* flag, int32_t value) {
    if (value != 0 && value != -1) return -1;
    *flag = value;
    return 0;
}

int set_sets_flag(int32_t value) { return set_flag(&sets_flag, value); }
int set_traps_flag(int32_t value) { return set_flag(&traps_flag, value); }
