#include "agents/array/blink.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "agent/family.h"
#include "agent/publish.h"
#include "agent/state.h"
#include "agents/array/arxcmd.h"
#include "agents/array/arxstate.h"
#include "agents/array/ctlr.h"
#include "common/bytes.h"
#include "common/log.h"

namespace {

constexpr size_t BLINK_TIME = 0;
constexpr size_t BLINK_MARK_BASE = 136;

reg_obj* blinking_obj(const blink_state& b) { return b.obj_name[0] ? find_obj(&obj_Q, 0, b.obj_name) : nullptr; }

}  // namespace

void mark_blink_countdown_due() { arx().blink.countdown_due = true; }

uint8_t* blink_stop_mark(const reg_obj* phys) {
    const uint32_t cntlr = obj_get_u32(phys, 0), index = obj_get_u32(phys, 1);
    return cntlr < ARX_MAX_SLOTS && index < BLINK_STOP_DRIVES ? &arx_slot(static_cast<int>(cntlr)).blink_stop[index]
                                                               : nullptr;
}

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

    arx_state& a = arx();
    blink_state& bl = a.blink;
    a.poll_divisor = 1;
    if (bl.fd > 0) {
        reg_obj* old = blinking_obj(bl);
        // A new time for the drive that blinks already is no newer blink of another drive.
        if (old && old != obj && obj_get_u32(old, PHYS_BLINK_TIME) != 0) {
            obj_set_u32(old, PHYS_BLINK_TIME, 0);
            if (uint8_t* stop = blink_stop_mark(old)) *stop = 1;
        }
    }
    obj_set_u32(obj, PHYS_BLINK_TIME, time);
    const int n = obj->index_count;
    const int S = n >= 2 ? obj->index[n - 2] : -1, D = n >= 1 ? obj->index[n - 1] : -1;
    // The command goes to the drive's controller on that controller's driver.
    const int fd = ctlr_fd(S);
    bl.buf.fill(0);
    put_le32(bl.buf.data() + BLINK_TIME, time);
    if (D >= 0 && BLINK_MARK_BASE + static_cast<size_t>(D) < BLINK_SIZE) bl.buf[BLINK_MARK_BASE + D] = 1;
    if (fd >= 0) arx_cmd(arx_link{fd, ctlr_driver_type(S)}, BMIC_BLINK, bl.buf, 0, 0);
    const int result = write_always(obj);
    if (time < 2 || fd < 0) {
        bl.fd = -1;
    } else {
        bl.fd = fd;
        std::memset(bl.obj_name, 0, sizeof bl.obj_name);
        std::memcpy(bl.obj_name, obj->name, OBJ_NAME_LEN);
    }
    return result;
}

void blink_countdown_step(const ctlr_context& c) {
    arx_state& a = arx();
    blink_state& bl = a.blink;
    if (bl.fd <= 0 || c.cur_fd != bl.fd) return;
    if (arx_cmd(c, BMIC_SENSE_BLINK, bl.buf, 0, 0) < 0 || !bl.countdown_due) return;
    uint32_t r = le32(bl.buf, BLINK_TIME);
    const uint32_t k = a.poll_divisor * 150;
    if (k <= r) r -= k;
    if (reg_obj* o = blinking_obj(bl)) obj_set_u32(o, PHYS_BLINK_TIME, r);
    bl.countdown_due = false;
    if (r == 0) a.poll_divisor = FULL_PASS_DIVISOR;
}
