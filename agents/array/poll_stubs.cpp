// Stand-ins for the family pollers until they are written: each does nothing and succeeds.
#include "agents/array/pollers.h"

int poll_ctlr(uint8_t) { return 0; }
int poll_ctlr_perf(uint8_t) { return 0; }
int poll_accel(uint8_t) { return 0; }
int poll_storage_box(uint8_t, int, const uint8_t*) { return 0; }
int poll_phys_all(uint8_t) { return 0; }
int poll_threshold_all(uint8_t) { return 0; }
int poll_logdrv_all(uint8_t) { return 0; }
int poll_spare_all(uint8_t) { return 0; }
int poll_tape_all(uint8_t) { return 0; }
void read_phys_drive_info() {}
void mark_blink_countdown_due() {}
// No blink without the blink poller: every SET is refused.
int set_blink_time(int, reg_obj*, obj_attr*, const uint8_t*, int) { return -1; }
