/*
 * Reads the RAID controller's records into the agent's state, compares them with the preceding
 * copy and sends a trap for what changed. The order for one round is keep_previous_raid_copies,
 * refresh_raid_info, then check_raid_changes; copying after the refresh would make both copies
 * equal and hide the changes. A trap function updates and writes the existing disk or logical
 * drive object before it sends, so those objects must have been created at discovery.
 */
#include "agents/ide/raidtraps.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/agent.h"
#include "agent/family.h"
#include "agent/publish.h"
#include "agent/traps.h"
#include "agents/ide/ideobjs.h"
#include "agents/ide/idestate.h"
#include "agents/ide/raidreq.h"
#include "common/registry.h"
#include "hw/hw.h"

namespace {

// Reads one reply and replaces the buffer only after both the call and the check succeed, so a
// failure leaves the last good data in place. The buffer is allocated at the first success; until
// then it stays null, which other code tests for.
template <typename T>
int read_into(int fd, uint32_t sub, std::unique_ptr<T>& buffer, bool (*accept)(std::span<const uint8_t>, T&))
{
    // Static storage is shared by calls for the same T, which holds up because the agent's state
    // is used by one thread.
    static uint8_t payload[sizeof(T)];
    if (megaide_call(fd, sub, std::span<uint8_t>(payload, sizeof(T))) != 0)
        return -1;
    T got;
    if (!accept(std::span<const uint8_t>(payload, sizeof(T)), got))
        return -1;
    if (!buffer)
        buffer = std::make_unique<T>();
    *buffer = got;
    return 0;
}

// Matches by number because a logical drive may sit at a different position in the two copies.
const raid_logdrv_rec* previous_with_number(const raid_info& prev, uint32_t number)
{
    for (int i = 0; i < prev.count; ++i)
        if (prev.drives[i].number == number)
            return &prev.drives[i];
    return nullptr;
}

}  // namespace

int get_controller_info(int fd) { return read_into(fd, MEGAIDE_SUB_CTLR_INFO, ide().ctlr, accept_ctlr_info); }
int get_raid_info(int fd) { return read_into(fd, MEGAIDE_SUB_RAID_INFO, ide().raid_cur, accept_raid_info); }
int get_sparepool_info(int fd) { return read_into(fd, MEGAIDE_SUB_SPARE_POOL, ide().spare_cur, accept_spare_pool); }

// Returns 0 only when both reads succeed. If just the spare pool fails, raid_cur is already new
// while spare_cur keeps its older data.
int refresh_raid_info()
{
    int fd = open_raid_node();
    // A node that does not open (or is no longer the controller) is a failed read.
    if (fd < 0 || get_raid_info(fd) != 0) {
        std::fputs("get_raid_info error\n", stderr);
        if (fd >= 0)
            hw_close(fd);
        return -1;
    }
    if (get_sparepool_info(fd) != 0) {
        std::fputs("get_sparepool_info error\n", stderr);
        hw_close(fd);
        return -1;
    }
    hw_close(fd);
    return 0;
}

// Copies the contents instead of moving the pointers, so the current data stays available if the
// next read fails. Both copies are then equal and no change is reported.
void keep_previous_raid_copies()
{
    ide_state& s = ide();
    if (s.raid_cur) {
        if (!s.raid_prev)
            s.raid_prev = std::make_unique<raid_info>();
        *s.raid_prev = *s.raid_cur;
    }
    if (s.spare_cur) {
        if (!s.spare_prev)
            s.spare_prev = std::make_unique<spare_pool>();
        *s.spare_prev = *s.spare_cur;
    }
}

std::vector<raid_change> find_raid_changes(const raid_info& prev, const raid_info& cur,
                                          std::span<const disk_map_entry> disk_map)
{
    std::vector<raid_change> out;
    for (int i = 0; i < cur.count && i < RAID_MAX_RECORDS; ++i) {
        const raid_logdrv_rec& c = cur.drives[i];
        // A logical drive is known by its number, in both copies and in its object's name.
        const raid_logdrv_rec* p = previous_with_number(prev, c.number);
        // A logical drive that was not in the previous copy has nothing to compare with and
        // reports no change.
        if (!p)
            continue;
        // Matches the object name from discovery: number 0 is drive 1, so the trap looks for
        // "ide/logdrv.1.1".
        int ld = int(c.number + 1);
        if (c.state != p->state)
            out.push_back({RAID_CHANGE_LOGDRV, 1, ld, c.state, -1});
        // Members are compared position by position; the second limit keeps j inside both
        // four-record arrays.
        for (uint32_t j = 0; j < c.member_count && j < RAID_MAX_RECORDS; ++j) {
            const raid_drive_rec& m = c.members[j];
            if (m.state == p->members[j].state)
                continue;
            for (const disk_map_entry& e : disk_map) {
                // The map's serial has no terminator when it is 20 characters long, so the
                // comparison stops there. A disk whose serial is not in the map yields no change.
                if (std::strncmp(e.serial, m.serial, sizeof e.serial) != 0)
                    continue;
                out.push_back({RAID_CHANGE_DISK, e.ctl, e.idx, m.state, 0});
                // State 14 also raises a logical drive change carrying the disk's index. It
                // follows the drive's own state change, so that index replaces the -1 stored by
                // the earlier one.
                if (m.state == 14)
                    out.push_back({RAID_CHANGE_LOGDRV, 1, ld, 14, e.idx});
            }
        }
    }
    return out;
}

int check_raid_changes()
{
    ide_state& s = ide();
    // Until two reads have been kept there is no pair to compare. The result is 0 either way, and
    // failures of single traps are not passed on.
    if (!s.raid_present || !s.raid_cur || !s.raid_prev)
        return 0;
    for (const raid_change& c : find_raid_changes(*s.raid_prev, *s.raid_cur,
                                                  std::span<const disk_map_entry>(s.disk_map, s.disk_map_count))) {
        if (c.kind == RAID_CHANGE_DISK)
            ata_disk_trap(c.ctl, c.index, c.state);
        else
            logdrv_trap(c.ctl, c.index, c.state, c.rebuilding);
    }
    return 0;
}

uint32_t disk_trap_status(uint32_t state)
{
    switch (state) {
    case 0:
    case 13:
    case 14:
        return 2;
    case 1:
        return 3;
    case 2:
    case 15:
        return 4;
    default:
        return 1;
    }
}

// Unlike logdrv_status_of_state this one knows state 14, giving 4. A 0 tells logdrv_trap to leave
// the published status alone.
uint32_t logdrv_trap_status(uint32_t state)
{
    switch (state) {
    case 0:
        return 2;
    case 1:
    case 3:
        return 5;
    case 2:
        return 3;
    case 14:
        return 4;
    default:
        return 0;
    }
}

int ata_disk_trap(int ctl, int idx, uint32_t state)
{
    std::string name = ide_obj_name("disk", ctl, idx);
    reg_obj* o = find_obj(&obj_Q, 0, name.c_str());
    if (!o) {
        std::fprintf(stderr, "can't find obj, path = %s\n", name.c_str());
        return -1;
    }
    uint32_t status = disk_trap_status(state);
    obj_set_u32(o, DISK_STATUS, status);
    obj_set_u32(o, DISK_CONDITION, status == 2 || status == 3 || status == 4 ? status : 1);
    obj_set_u32(o, DISK_SMART, 3);
    write_always(o);
    // Positions in DISK_TABLE: the two indexes, model, firmware, serial, status, channel and
    // number. They must follow any reordering there, and the 8 below is their count.
    static const int32_t vars[] = {0, 1, 2, 3, 4, 5, 10, 11};
    return send_trap(o, vars, 8, "ATA Disk Status Changes\n", TRAP_ATA_DISK);
}

int logdrv_trap(int ctl, int ld, uint32_t state, int32_t rebuilding_disk)
{
    ide_state& s = ide();
    std::string name = ide_obj_name("logdrv", ctl, ld);
    reg_obj* o = find_obj(&obj_Q, 0, name.c_str());
    if (!o) {
        std::fprintf(stderr, "can't find obj, path = %s\n", name.c_str());
        return -1;
    }
    obj_set_u32(o, LD_REBUILDING, uint32_t(rebuilding_disk));
    // For an unlisted state the old status and condition stay, and the trap carries the status
    // read back from the object below.
    if (uint32_t status = logdrv_trap_status(state)) {
        obj_set_u32(o, LD_STATUS, status);
        obj_set_u32(o, LD_CONDITION, logdrv_condition_of_status(status));
    }
    write_always(o);
    uint32_t status = obj_get_u32(o, LD_STATUS);

    std::string path = ide_obj_path("trap14005", s.trap_counter);
    ++s.trap_counter;  // a 16-bit counter: after 65535 the names start again at 0
    // A temporary object holds the trap's variables, since they come from both controller and
    // logical drive. Its 272 bytes are a 256-byte text and four 4-byte numbers at offsets 256,
    // 260, 264 and 268.
    reg_obj* t = create_obj(nullptr, next_obj_id(), path.c_str(), 1, 272, 5);
    if (!t) {
        std::printf("can't create trap obj  path=%s\n", path.c_str());
        std::fflush(stdout);
        return -1;
    }
    uint8_t* d = obj_data(t);
    obj_attr* a = obj_attrs(t);
    init_attr(0, &a[0], "nvxIdeControllerModel", 256, STRING_TYPE, ACCESS_RD, 1, d, nullptr);
    init_attr(1, &a[1], "nvxIdeControllerSlot", 4, SIGNED_TYPE, ACCESS_RD, 1, d + 256, nullptr);
    init_attr(2, &a[2], "nvxIdeLogicalDriveControllerIndex", 4, SIGNED_TYPE, ACCESS_RD, 1, d + 260, nullptr);
    init_attr(3, &a[3], "nvxIdeLogicalDriveIndex", 4, SIGNED_TYPE, ACCESS_RD, 1, d + 264, nullptr);
    init_attr(4, &a[4], "nvxIdeLogicalDriveStatus", 4, SIGNED_TYPE, ACCESS_RD, 1, d + 268, nullptr);
    obj_set_text(t, 0, std::string_view(s.raid_ctlr.model, strnlen(s.raid_ctlr.model, sizeof s.raid_ctlr.model)));
    obj_set_u32(t, 1, s.raid_ctlr.slot);
    obj_set_u32(t, 2, uint32_t(ctl));
    obj_set_u32(t, 3, uint32_t(ld));
    obj_set_u32(t, 4, status);
    write_once(t);
    static const int32_t vars[] = {0, 1, 2, 3, 4};
    int r = send_trap(t, vars, 5, "IDE Logical Drive Status Changes\n", TRAP_IDE_LOGDRV);
    // Released only after send_trap, which is given this object to send from.
    release_obj(t);
    return r;
}
