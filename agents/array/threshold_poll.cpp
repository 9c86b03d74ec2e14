#include "agents/array/threshold_poll.h"

#include <cstdio>

#include "agents/array/arxstate.h"
#include "agents/array/drive_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/poll_common.h"

namespace {

int poll_threshold(const ctlr_context& c, uint8_t phase, int d, int N) {
    const int slot = c.cur_slot, s = object_slot(c.cur_slot);
    if (phase == 1) return 0;
    if (phase == 2) {
        if (!create_threshold_obj(c, N)) {
            fprintf(stderr, "\nThreshold initialization failed, device: %s, slot: %d, inst: %d\n", c.cur_device, s, N);
            return -1;
        }
        return 0;
    }
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_THRESHOLD, ".%d.%d", s, N);
    if (!o) {
        fprintf(stderr, "\nCan't find threshold obj: %s for device: %s\n", name, c.cur_device);
        return -1;
    }
    obj_set_u32(o, 0, static_cast<uint32_t>(s));
    obj_set_u32(o, 1, static_cast<uint32_t>(N));
    slot_state& rec = arx_slot(slot);
    if (!rec.thresh_unreadable) {
        const drive_bufs* b = drive_buffers(slot, d);
        if (!b || !b->controls) {
            fprintf(stderr, "null, slot_num: 0x%x drive_id: 0x%x\n", slot, d);
            return 0;
        }
        uint32_t keep[36];
        for (int n = 0; n < 36; ++n) keep[n] = obj_get_u32(o, n);
        const threshold_values v = decode_thresholds(drive_buf_bytes(b->thresholds, MON_THRESHOLDS_SIZE),
                                                     drive_buf_bytes(b->controls, MON_CONTROLS_SIZE), keep);
        for (int n = 2; n < 36; ++n) obj_set_u32(o, n, v.thr[n]);
        for (int k = 0; k < 5; ++k) rec.violation[k][d] = v.violated[k];
    }
    write_if_changed(o);
    return 0;
}

}  // namespace

int poll_threshold_all(ctlr_context& c, uint8_t phase) {
    const int slot = c.cur_slot;
    // Without this pass's violation status the thresholds wait for the next pass.
    if (!slot_ok(slot) || any_configured_drive(c) == 0 || arx_slot(slot).thresh_read_failed) return 0;
    int result = 0;
    for (int d = 0; d < c.drive_count && d < ARX_MAX_DRIVES; ++d) {
        if (!drive_present(c, d)) continue;
        // As for the drives: a missing object does not stop the drives after it.
        if (poll_threshold(c, phase, d, drive_id(c, d)) != 0) {
            fprintf(stderr, "\nCan't get physical drive threshold, device: %s, slot: %d\n", c.cur_device, slot);
            result = -1;
        }
    }
    return result;
}
