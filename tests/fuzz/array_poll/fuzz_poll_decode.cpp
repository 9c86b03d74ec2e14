// Byte 0 picks the reply, the rest is the reply as the controller (or the tape) returned it,
// of any length: every decoder must stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "agents/array/ctlr_decode.h"
#include "agents/array/drive_decode.h"
#include "agents/array/tape_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0];
    std::span<const uint8_t> r(data + 1, size - 1);
    volatile uint32_t sink = 0;
    switch (which % 8) {
    case 0: {  // C1h posted-write status
        auto v = decode_accel(r);
        sink = v.status + v.battery + v.condition + v.memory + std::strlen(v.battery_text) + std::strlen(v.status_text);
        break;
    }
    case 1: {  // 65h bus parameters
        auto v = decode_box(r);
        sink = v.condition + std::strlen(v.model) + std::strlen(v.serial) + std::strlen(v.vendor) + v.total_bays;
        break;
    }
    case 2: {  // 12h logical drive status
        auto v = decode_logdrv_status(r);
        const char* text;
        sink = logdrv_status_of(v.unit_status, &text) + v.blocks_left + v.replaced[31] + v.failed_per_bus[7];
        break;
    }
    case 3: {  // A0h monitor data, first and second block, A4h controls: thirds of the input
        const size_t third = r.size() / 3;
        auto m = decode_monitor(r.first(third), r.subspan(third, third), r.subspan(2 * third));
        for (int i = 0; i < 3; ++i)
            if (m.ft[i] != -1 && (m.ft[i] < 80 || m.ft[i] > 100)) __builtin_trap();
        sink = m.attr[6] + m.attr[21] + static_cast<uint32_t>(m.ft[2]);
        break;
    }
    case 4: {  // A2h thresholds and A4h controls: halves
        const size_t half = r.size() / 2;
        uint32_t keep[36] = {};
        auto t = decode_thresholds(r.first(half), r.subspan(half), keep);
        sink = t.thr[35] + t.violated[4];
        break;
    }
    case 5: {  // 15h identify physical drive
        sink = phys_current_speed(r) + phys_current_width(r) + phys_size_mb(r);
        break;
    }
    case 6: {  // 92h inquiry
        auto t = decode_inquiry(r);
        sink = t.device_type + std::strlen(t.name) + std::strlen(t.serial) + std::strlen(t.fw_rev) +
               tape_type_of(t.type_name);
        break;
    }
    case 7: {  // LOG SENSE pages: every parameter code the pollers ask for
        int32_t v;
        for (uint16_t code : {1, 2, 3, 5, 6}) sink = sink + find_log_param(r, code, &v, true) + static_cast<uint32_t>(v);
        auto c = sum_tape_counters(r, r);
        int32_t a = 0, b = 0, n = 0;
        tape_cleaning(r, &a, &b, &n);
        sink = sink + c.total_errors + a + b + n;
        break;
    }
    }
    (void)sink;
    return 0;
}
