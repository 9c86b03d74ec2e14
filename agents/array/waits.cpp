// The program's start wait. A test build shortens it through the build, never through an
// option or the environment.
#ifndef ARX_START_WAIT
#define ARX_START_WAIT 5
#endif
extern const unsigned arx_start_wait_seconds;
const unsigned arx_start_wait_seconds = ARX_START_WAIT;
