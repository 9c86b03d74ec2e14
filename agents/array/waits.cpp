// The program's start wait. A test build shortens it through the build, never through an
// option or the environment.
#ifndef AGENT_START_WAIT
#define AGENT_START_WAIT 5
#endif
extern const unsigned arx_start_wait_seconds;
const unsigned arx_start_wait_seconds = AGENT_START_WAIT;
