#include "agents/array/blink.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "agent/family.h"
#include "agent/publish.h"
#include "agent/state.h"
#include "agents/array/arxcmd.h"
#include "agents/array/passes.h"
#include "common/bytes.h"
#include "common/log.h"

uint8_t blink_stop[ARX_MAX_SLOTS][BLINK_STOP_DRIVES];

namespace {

// Blink buffer: time at 0, a zero word at 4, drive marks from 8 (drive D at 136 + D).
std::array<uint8_t, BLINK_SIZE> blink_buf;
// The descriptor of the controller whose drive blinks, -1 when none.
int blink_fd = -1;
// The blinking drive's object, found again by its name.
char blink_obj_name[OBJ_NAME_LEN + 1];
bool countdown_due = false;

constexpr size_t BLINK_TIME = 0;
constexpr size_t BLINK_MARK_BASE = 136;

reg_obj* blinking_obj() { return blink_obj_name[0] ? find_obj(&obj_Q, 0, blink_obj_name) : nullptr; }

}  // namespace

void mark_blink_countdown_due() { countdown_due = true; }

int set_blink_time(int op, reg_obj* obj, obj_attr* attr, const uint8_t* value, int len) {
    if (!attr || attr->attr_num != PHYS_BLINK_TIME || !obj) return -1;
    if (op == SET_CHECK) {
        if (len <= 0 || !value) {
            log_printf(stderr, "nvxDaPhyDrvBlinkTime: a SET without a value is refused\n");
            return -1;
        }
        return 0;
    }
    if (len <= 0 || !value) return -1;
    // The time: at most 4 value bytes, little-endian, zero-extended.
    uint32_t time = 0;
    for (int k = 0; k < len && k < 4; ++k) time |= static_cast<uint32_t>(value[k]) << (8 * k);

    poll_divisor = 1;
    if (blink_fd > 0) {
        reg_obj* old = blinking_obj();
        // A new time for the drive that blinks already is no newer blink of another drive.
        if (old && old != obj && obj_get_u32(old, PHYS_BLINK_TIME) != 0) {
            obj_set_u32(old, PHYS_BLINK_TIME, 0);
            const uint32_t cntlr = obj_get_u32(old, 0), index = obj_get_u32(old, 1);
            if (cntlr < ARX_MAX_SLOTS && index < BLINK_STOP_DRIVES) blink_stop[cntlr][index] = 1;
        }
    }
    obj_set_u32(obj, PHYS_BLINK_TIME, time);
    const int n = obj->index_count;
    const int S = n >= 2 ? obj->index[n - 2] : -1, D = n >= 1 ? obj->index[n - 1] : -1;
    // The command goes to the drive's controller on that controller's driver.
    const int fd = ctlr_fd(S);
    blink_buf.fill(0);
    put_le32(blink_buf.data() + BLINK_TIME, time);
    if (D >= 0 && BLINK_MARK_BASE + static_cast<size_t>(D) < BLINK_SIZE) blink_buf[BLINK_MARK_BASE + D] = 1;
    if (fd >= 0) arx_cmd(arx_link{fd, ctlr_driver_type(S)}, BMIC_BLINK, blink_buf, 0, 0);
    const int result = write_always(obj);
    if (time < 2 || fd < 0) {
        blink_fd = -1;
    } else {
        blink_fd = fd;
        std::memset(blink_obj_name, 0, sizeof blink_obj_name);
        std::memcpy(blink_obj_name, obj->name, OBJ_NAME_LEN);
    }
    return result;
}

void blink_countdown_step(const ctlr_context& c) {
    if (blink_fd <= 0 || c.cur_fd != blink_fd) return;
    if (arx_cmd(c, BMIC_SENSE_BLINK, blink_buf, 0, 0) < 0 || !countdown_due) return;
    uint32_t r = le32(blink_buf, BLINK_TIME);
    const uint32_t k = poll_divisor * 150;
    if (k <= r) r -= k;
    if (reg_obj* o = blinking_obj()) obj_set_u32(o, PHYS_BLINK_TIME, r);
    countdown_due = false;
    if (r == 0) poll_divisor = FULL_PASS_DIVISOR;
}
