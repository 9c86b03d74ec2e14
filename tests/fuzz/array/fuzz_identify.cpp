// The identification decoders over arbitrary controller replies: the identify-controller
// block, the redundant-controller parameters, and per logical drive its status (12h),
// configuration (50h) and identify data (10h); then every map lookup over every drive number.
//
// Input: 512 bytes of identify data, 2 bytes of 82h (A, B), 1 byte slot, then repeating
// records of 1024 + 512 + 512 bytes, one per logical drive (short records are zero-filled).
// Each input starts from the agent's state at start-up, so no input changes the next one's
// result.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "agents/array/arxstate.h"
#include "agents/array/identify.h"
#include "agents/array/spare_poll.h"

namespace {

size_t take(const uint8_t*& p, size_t& left, uint8_t* out, size_t n) {
    size_t k = left < n ? left : n;
    memset(out, 0, n);
    if (k) memcpy(out, p, k);
    p += k;
    left -= k;
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    arx_reset();
    const uint8_t* p = data;
    size_t left = size;
    ctlr_context& c = arx().current;
    take(p, left, c.id_ctlr.data(), c.id_ctlr.size());
    uint8_t red[3];
    take(p, left, red, sizeof red);
    c.cur_device = "/dev/fuzz";
    c.cur_slot = red[2] % 20;  // some outside the tables
    identify_pass_reset();
    take_identify(c);
    note_pair(c, c.id_ctlr[id_ctlr_off::RED_STATUS], red[0], red[1]);
    c.cur_multibus = is_multibus_board(c.cur_board);
    c.cur_perf = is_perf_board(c.cur_board);
    prepare_drive_tables(c);
    for (int j = 0; j < ARX_MAX_LOGDRVS && left > 0; ++j) {
        take(p, left, c.logdrv_status.data(), c.logdrv_status.size());
        take(p, left, c.logdrv_config[j].data(), c.logdrv_config[j].size());
        std::array<uint8_t, ID_LOGDRV_SIZE> idl;
        take(p, left, idl.data(), idl.size());
        add_logdrv_maps(c, j);
        store_logdrv_geometry(c, j, idl);
    }
    int sink = any_configured_drive(c);
    for (int d = -1; d <= 300; ++d) {
        sink += drive_present(c, d) + drive_configured(c, d) + drive_bus(c, d) + map_bit(c, d, c.failed_map) +
                static_cast<int>(drive_address(c, d)) + spare_rebuild_percent(c, c.cur_slot, d) +
                drive_was_seen(c.cur_slot, d);
        (void)drive_buffers(c.cur_slot, d);
    }
    for (int s = -1; s <= 20; ++s) sink += is_partner_ctlr(s) + partner_slot(s) + pair_index(s) + object_slot(s);
    // Keeps the lookups from being optimised away.
    volatile int keep = sink;
    (void)keep;
    return 0;
}
