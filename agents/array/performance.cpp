/*
 * Starts a controller's performance monitoring and reads its data, with a running mark per slot
 * linking the two: the read does nothing until a start has succeeded. The data goes into one
 * shared buffer, so it must be used before the next controller is read.
 */
#include "agents/array/performance.h"

#include <cstdio>
#include <cstring>

#include "agents/array/arxstate.h"
#include "agents/array/ctlr_decode.h"

void reset_performance() {
    for (slot_state& s : arx().slots) {
        memset(s.subsys_text, 0, sizeof s.subsys_text);
        s.perf_read_failed = 0;
    }
}

void start_performance(const ctlr_context& c) {
    const int slot = c.cur_slot;
    slot_state& s = arx_slot(slot);
    std::array<uint8_t, PERF_SIZE>& perf_buffer = arx().perf_buffer;
    if (has_subsys_texts(c.cur_board)) {
        std::array<uint8_t, SUBSYS_INFO_SIZE> info{};
        if (arx_cmd(c, BMIC_SUBSYS_INFO, info) == 0) {
            const subsys_texts t = decode_subsys_info(info);
            std::memcpy(s.subsys_text[0], t.ctlr, sizeof t.ctlr);
            std::memcpy(s.subsys_text[1], t.accel, sizeof t.accel);
        } else {
            fprintf(stderr, "\nCan't get arx sense subsys info, device: %s, slot: %d\n", c.cur_device, slot);
        }
    }
    // A failed stop is only reported, and the start is tried all the same. The start's result
    // alone decides whether perf_running is set.
    if (arx_cmd(c, BMIC_PERF_STOP, perf_buffer) != 0)
        fprintf(stderr, "\nCan't stop controller performance monitoring, device: %s, slot: %d\n", c.cur_device, slot);
    if (arx_cmd(c, BMIC_PERF_START, perf_buffer) != 0)
        fprintf(stderr, "\nCan't start controller performance monitoring, device: %s, slot: %d\n", c.cur_device, slot);
    else
        s.perf_running = 1;
}

void read_performance(const ctlr_context& c) {
    const int slot = c.cur_slot;
    slot_state& s = arx_slot(slot);
    if (!s.perf_running || !c.cur_perf) return;
    if (arx_cmd(c, BMIC_PERF_READ, arx().perf_buffer, 0, PERF_READ_BLOCK) != 0 && !s.perf_read_failed) {
        // Silences later failures of this slot until reset_performance, but the read itself is
        // still tried on every pass.
        s.perf_read_failed = 1;
        fprintf(stderr, "\nCan't read controller performance, device: %s, slot: %d\n", c.cur_device, slot);
    }
}
