// vxaided: the IDE agent. Finds the IDE controllers by PCI scan, the integrated IDE RAID
// controller through its driver's request, and the drives under /proc/ide, at its first poll;
// publishes them as registry objects and, at every later poll, raises the disk and
// logical-drive traps for what changed on the RAID controller.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/agent.h"
#include "agent/dirhooks.h"
#include "agents/ide/identify.h"
#include "agents/ide/ideobjs.h"
#include "agents/ide/idepci.h"
#include "agents/ide/idestate.h"
#include "agents/ide/raidtraps.h"
#include "hw/hw.h"

// The shipped program waits 15 seconds at start-up for the drivers to settle; a test build
// compiles in a shorter wait.
#ifndef AGENT_START_WAIT
#define AGENT_START_WAIT 15
#endif

namespace {

// Channel and number of disk index e on its controller; other indexes keep the last ones.
void channel_number(int e, int& channel, int& number)
{
    switch (e) {
    case 1: channel = 1, number = 1; break;
    case 2: channel = 1, number = 2; break;
    case 3: channel = 2, number = 1; break;
    case 4: channel = 2, number = 2; break;
    default: break;
    }
}

void add_disk_map(int ctl, int idx, const char* serial, size_t len)
{
    ide_state& s = ide();
    if (s.disk_map_count >= DISK_MAP_MAX)
        return;
    disk_map_entry& e = s.disk_map[s.disk_map_count++];
    e.ctl = ctl;
    e.idx = idx;
    std::memset(e.serial, 0, sizeof e.serial);
    std::memcpy(e.serial, serial, std::min(len, sizeof e.serial));
}

// The RAID part of discovery; false when it ended discovery (a RAID read failed).
bool discover_raid()
{
    ide_state& s = ide();
    int why = 0;
    int fd = open_raid_node(&why);
    if (fd < 0) {
        s.raid_present = 0;
        if (why == 1)
            std::fprintf(stderr, "%s: %s is not the IDE RAID controller; no vendor request sent\n", progname,
                         RAID_NODE);
        return true;
    }
    s.raid_present = 1;
    if (get_controller_info(fd) != 0) {
        std::fputs("get_controller_info error\n", stderr);
        s.raid_present = 0;
        hw_close(fd);
        return true;
    }
    for (uint32_t i = 0; i < s.ctlr->count; ++i) {
        const raid_ctlr_entry& c = s.ctlr->entries[i];
        if (c.present == 0)
            break;
        std::snprintf(s.raid_ctlr.model, sizeof s.raid_ctlr.model, "%s", "AMI Controller");
        // The record holds 8 bytes; longer version texts are cut.
        char version[16];
        std::snprintf(version, sizeof version, "%d.%d", c.major, c.minor);
        std::snprintf(s.raid_ctlr.firmware, sizeof s.raid_ctlr.firmware, "%.7s", version);
        s.raid_ctlr.slot = 0;
        create_cntrl_obj(1);
    }
    if (get_raid_info(fd) != 0) {
        std::fputs("get_raid_info error\n", stderr);
        hw_close(fd);
        return false;
    }
    if (get_sparepool_info(fd) != 0) {
        std::fputs("get_sparepool_info error\n", stderr);
        hw_close(fd);
        return false;
    }
    s.disk_map_count = 0;
    int channel = 0, number = 0;
    for (int i = 0; i < s.raid_cur->count; ++i) {
        const raid_logdrv_rec& ld = s.raid_cur->drives[i];
        for (uint32_t j = 0; j < ld.member_count; ++j) {
            const raid_drive_rec& m = ld.members[j];
            if (m.drive_id > RAID_MAX_DRIVE_ID)
                continue;
            int e = int(m.drive_id + 1);
            channel_number(e, channel, number);
            create_ata_disk_obj(1, channel, e, number, DISK_FROM_RAID);
            add_disk_map(1, e, m.serial, sizeof m.serial);
            // Logical-drive objects come from the member loop (each made once).
            for (int k = 0; k < s.raid_cur->count; ++k)
                create_ide_logdrv_obj(1, int(s.raid_cur->drives[k].number + 1));
        }
    }
    for (uint32_t j = 0; j < s.spare_cur->count; ++j) {
        const raid_drive_rec& sp = s.spare_cur->spares[j];
        // Spare ids are bound as member ids are: beyond them a record is malformed.
        if (sp.drive_id > RAID_MAX_DRIVE_ID)
            continue;
        int e = int(sp.drive_id + 1);
        channel_number(e, channel, number);
        create_ata_disk_obj(1, channel, e, number, DISK_FROM_RAID);
        add_disk_map(1, e, sp.serial, sizeof sp.serial);
    }
    hw_close(fd);
    keep_previous_raid_copies();
    return true;
}

struct letter_place {
    int idx, channel, number, disk_ctl, atapi_ctl, atapi_ctl_raid;
};
constexpr letter_place LETTERS[8] = {
    {1, 1, 1, 1, 1, 2}, {2, 1, 2, 1, 1, 2}, {3, 2, 1, 1, 1, 2}, {4, 2, 2, 1, 1, 2},
    {1, 1, 1, 2, 2, 3}, {2, 1, 2, 2, 2, 3}, {3, 2, 1, 2, 2, 3}, {4, 2, 2, 2, 2, 3},
};

void discover_proc_ide()
{
    ide_state& s = ide();
    for (int n = 0; n < 8; ++n) {
        char letter = char('a' + n);
        s.cur_ide_letter = letter;
        char path[32];
        std::snprintf(path, sizeof path, "/proc/ide/hd%c/media", letter);
        auto media = hw_read_file(path, 512);
        if (!media)
            continue;
        ide_media kind = ide_media_kind(*media);
        const letter_place& p = LETTERS[n];
        if (kind == MEDIA_DISK) {
            std::string serial;
            read_ide_serial(letter, serial);
            create_cntrl_obj(p.disk_ctl);
            create_ata_disk_obj(p.disk_ctl, p.channel, p.idx, p.number, DISK_FROM_PROC);
            add_disk_map(p.disk_ctl, p.idx, serial.c_str(), serial.size());
        } else if (kind == MEDIA_CDROM || kind == MEDIA_TAPE) {
            int ctl = s.raid_present ? p.atapi_ctl_raid : p.atapi_ctl;
            create_cntrl_obj(ctl);
            if (kind == MEDIA_CDROM)
                create_atapi_cdrom_obj(ctl, p.channel, p.idx, p.number);
            else
                create_atapi_tape_obj(ctl, p.channel, p.idx, p.number);
        }
    }
}

int ide_init()
{
    startup_wait(AGENT_START_WAIT);
    create_ide_mib_obj();
    return 0;
}

}  // namespace

void discover_ide(int first)
{
    if (!first)
        return;
    if (discover_raid())
        discover_proc_ide();
}

int do_ide()
{
    ide_state& s = ide();
    scan_pci_ide();
    bool first = s.discovery_pending;
    discover_ide(s.discovery_pending);
    if (!first) {
        retry_pending_disks();
        if (s.raid_present) {
            refresh_raid_info();
            check_raid_changes();
            keep_previous_raid_copies();
        }
    }
    s.discovery_pending = 0;
    return 0;
}

int parse_options(int argc, char** argv) { return dir_agent_parse_options(argc, argv, "ide", ide_init); }
int do_poll() { return dir_agent_poll(do_ide); }
int agent_cleanup() { return dir_agent_cleanup(); }
