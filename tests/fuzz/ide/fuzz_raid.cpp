// The RAID controller's replies are outside input: each input is a controller information,
// RAID information and spare pool reply (the input repeated to each record's size), then a
// second RAID information (the input read from its other end) to compare with the first, with
// a disk map from the first reply's serial numbers. Every count is bound, and every lookup and
// comparison stays inside the records.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agents/ide/ideobjs.h"
#include "agents/ide/idestate.h"
#include "agents/ide/raidreq.h"
#include "agents/ide/raidtraps.h"

namespace {

std::vector<uint8_t> sized(const uint8_t* data, size_t size, size_t want, bool reversed)
{
    std::vector<uint8_t> out(want, 0);
    for (size_t i = 0; size && i < want; ++i)
        out[i] = data[reversed ? size - 1 - i % size : i % size];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ctlr_info c;
    if (accept_ctlr_info(sized(data, size, sizeof c, false), c) && c.count > RAID_MAX_RECORDS)
        __builtin_trap();
    ide_reset();
    ide_state& s = ide();
    s.raid_cur = std::make_unique<raid_info>();
    s.spare_cur = std::make_unique<spare_pool>();
    raid_info prev;
    if (!accept_raid_info(sized(data, size, sizeof prev, false), prev) ||
        !accept_raid_info(sized(data, size, sizeof prev, true), *s.raid_cur) ||
        !accept_spare_pool(sized(data, size, sizeof(spare_pool), false), *s.spare_cur))
        __builtin_trap();
    if (s.raid_cur->count > RAID_MAX_RECORDS || s.spare_cur->count > RAID_MAX_RECORDS)
        __builtin_trap();
    // A short input is refused.
    if (size < sizeof(spare_pool) && accept_spare_pool({data, size}, *s.spare_cur))
        __builtin_trap();

    disk_map_entry map[DISK_MAP_MAX] = {};
    int n = 0;
    for (int i = 0; i < prev.count && n < DISK_MAP_MAX; ++i)
        for (uint32_t j = 0; j < prev.drives[i].member_count && n < DISK_MAP_MAX; ++j, ++n) {
            map[n].ctl = 1;
            map[n].idx = int(prev.drives[i].members[j].drive_id + 1);
            std::memcpy(map[n].serial, prev.drives[i].members[j].serial, sizeof map[n].serial);
        }
    (void)find_raid_changes(prev, *s.raid_cur, std::span<const disk_map_entry>(map, size_t(n)));
    for (int idx = -1; idx <= 18; ++idx) {
        raid_drive_data d{};
        if (raid_drive_info(idx, d) && (strnlen(d.model, sizeof d.model) == sizeof d.model ||
                                        strnlen(d.serial, sizeof d.serial) == sizeof d.serial))
            __builtin_trap();
        (void)is_spare_drive(idx);
    }
    return 0;
}
