#include "agents/array/performance.h"

#include <cstdio>
#include <cstring>

#include "agents/array/ctlr_decode.h"
#include "agents/array/identify.h"

uint8_t perf_running[ARX_MAX_SLOTS];
char subsys_text[ARX_MAX_SLOTS][2][SUBSYS_TEXT_LEN];
std::array<uint8_t, PERF_SIZE> perf_buffer{};

namespace {

uint8_t perf_read_failed[ARX_MAX_SLOTS];

// A subsystem text: up to 33 bytes at off with their NUL bytes dropped. The controller's serial
// field is 32 bytes wide and the accelerator's follows at once: reading 33 there would join the
// accelerator serial's first character to a shorter controller serial.
void take_text(char* out, const uint8_t* in, size_t len = SUBSYS_TEXT_LEN - 1) {
    size_t k = 0;
    for (size_t i = 0; i < len; ++i)
        if (in[i]) out[k++] = static_cast<char>(in[i]);
    out[k] = '\0';
}

}  // namespace

void reset_performance() {
    memset(subsys_text, 0, sizeof subsys_text);
    memset(perf_read_failed, 0, sizeof perf_read_failed);
}

void start_performance(const ctlr_context& c) {
    const int slot = c.cur_slot;
    if (has_subsys_texts(c.cur_board)) {
        std::array<uint8_t, SUBSYS_INFO_SIZE> info{};
        if (arx_cmd(c, BMIC_SUBSYS_INFO, info) == 0) {
            take_text(subsys_text[slot][0], info.data() + SUBSYS_SERIAL, SUBSYS_ACCEL_SERIAL - SUBSYS_SERIAL);
            take_text(subsys_text[slot][1], info.data() + SUBSYS_ACCEL_SERIAL);
        } else {
            fprintf(stderr, "\nCan't get arx sense subsys info, device: %s, slot: %d\n", c.cur_device, slot);
        }
    }
    if (arx_cmd(c, BMIC_PERF_STOP, perf_buffer) != 0)
        fprintf(stderr, "\nCan't stop controller performance monitoring, device: %s, slot: %d\n", c.cur_device, slot);
    if (arx_cmd(c, BMIC_PERF_START, perf_buffer) != 0)
        fprintf(stderr, "\nCan't start controller performance monitoring, device: %s, slot: %d\n", c.cur_device, slot);
    else
        perf_running[slot] = 1;
}

void read_performance(const ctlr_context& c) {
    const int slot = c.cur_slot;
    if (!perf_running[slot] || !c.cur_perf) return;
    if (arx_cmd(c, BMIC_PERF_READ, perf_buffer, 0, PERF_READ_BLOCK) != 0 && !perf_read_failed[slot]) {
        perf_read_failed[slot] = 1;
        fprintf(stderr, "\nCan't read controller performance, device: %s, slot: %d\n", c.cur_device, slot);
    }
}
