/*
 * Builds the registry objects for IDE controllers, disks, logical drives and ATAPI devices from
 * the state in ide() and from identify requests. A constructor makes its object from an attribute
 * table, fills attributes by position, then writes it. Controllers must come first:
 * create_cntrl_obj records the number in known_ctlrs, without which disk and ATAPI objects stay
 * unwritten, and may set raid_flag, which steers where RAID disks get their data and whether
 * logical drives are built. A disk whose identify request fails is filled except for its identity,
 * parked in pending and finished by retry_pending_disks.
 */
#include "agents/ide/ideobjs.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agents/ide/identify.h"
#include "agents/ide/idestate.h"
#include "common/registry.h"

namespace {

const attr_spec MIB_ROWS[] = {
    {"nvxIdeMibRevMajor", 4, UNSIGNED_TYPE},
    {"nvxIdeMibRevMinor", 4, UNSIGNED_TYPE},
    {"nvxIdeMibCondition", 4, UNSIGNED_TYPE},
};
// create_cntrl_obj fills these rows by literal position 0 to 4, so inserting or moving a row means
// renumbering there.
const attr_spec CNTRL_ROWS[] = {
    {"nvxIdeControllerIndex", 4, UNSIGNED_TYPE},
    {"nvxIdeControllerOverallCondition", 4, UNSIGNED_TYPE},
    {"nvxIdeControllerModel", 50, STRING_TYPE},
    {"nvxIdeControllerFwRev", 8, STRING_TYPE},
    {"nvxIdeControllerSlot", 4, UNSIGNED_TYPE},
};
// Row order must match disk_attr, whose values serve as positions here and in ata_disk_trap.
// Eleven 4-byte numbers plus texts of 81, 11 and 41 bytes give 177, the data size
// create_ata_disk_obj passes.
const attr_spec DISK_TABLE[] = {
    {"nvxIdeAtaDiskControllerIndex", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskIndex", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskModel", 81, STRING_TYPE},
    {"nvxIdeAtaDiskFwRev", 11, STRING_TYPE},
    {"nvxIdeAtaDiskSerialNumber", 41, STRING_TYPE},
    {"nvxIdeAtaDiskStatus", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskCondition", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskCapacity", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskSmartEnabled", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskTransferMode", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskChannel", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskNumber", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskLogicalDriveMember", 4, UNSIGNED_TYPE},
    {"nvxIdeAtaDiskIsSpare", 4, UNSIGNED_TYPE},
};
// Row order must match logdrv_attr. Eight 4-byte numbers and two 256-byte id lists give the 544
// passed by create_ide_logdrv_obj.
const attr_spec LOGDRV_TABLE[] = {
    {"nvxIdeLogicalDriveControllerIndex", 4, UNSIGNED_TYPE},
    {"nvxIdeLogicalDriveIndex", 4, UNSIGNED_TYPE},
    {"nvxIdeLogicalDriveRaidLevel", 4, UNSIGNED_TYPE},
    {"nvxIdeLogicalDriveCapacity", 4, UNSIGNED_TYPE},
    {"nvxIdeLogicalDriveStatus", 4, UNSIGNED_TYPE},
    {"nvxIdeLogicalDriveCondition", 4, UNSIGNED_TYPE},
    {"nvxIdeLogicalDriveDiskIds", 256, STRING_TYPE},
    {"nvxIdeLogicalDriveStripeSize", 4, UNSIGNED_TYPE},
    {"nvxIdeLogicalDriveSpareIds", 256, STRING_TYPE},
    {"nvxIdeLogicalDriveRebuildingDisk", 4, UNSIGNED_TYPE},
};
const attr_spec CD_ROWS[] = {
    {"nvxIdeAtapiDeviceControllerIndex", 4, UNSIGNED_TYPE},
    {"nvxIdeAtapiDeviceIndex", 4, UNSIGNED_TYPE},
    {"nvxIdeAtapiDeviceModel", 18, STRING_TYPE},
    {"nvxIdeAtapiDeviceFwRev", 9, STRING_TYPE},
    {"nvxIdeAtapiDeviceType", 4, UNSIGNED_TYPE},
    {"nvxIdeAtapiDeviceTypeExtended", 4, UNSIGNED_TYPE},
    {"nvxIdeAtapiDeviceChannel", 4, UNSIGNED_TYPE},
    {"nvxIdeAtapiDeviceNumber", 4, UNSIGNED_TYPE},
};
// Filled by literal position in create_atapi_obj. Seven 4-byte numbers plus texts of 42, 22, 10
// and 33 bytes make its data size of 135.
const attr_spec ID_ROWS[] = {
    {"nvxIdeIdentIndex", 4, UNSIGNED_TYPE},
    {"nvxIdeIdentModel", 42, STRING_TYPE},
    {"nvxIdeIdentSerNum", 22, STRING_TYPE},
    {"nvxIdeIdentFWVers", 10, STRING_TYPE},
    {"nvxIdeIdentCondition", 4, UNSIGNED_TYPE},
    {"nvxIdeIdentErrorNumber", 33, STRING_TYPE},
    {"nvxIdeIdentType", 4, UNSIGNED_TYPE},
    {"nvxIdeIdentTypeExtended", 4, UNSIGNED_TYPE},
    {"nvxIdeIdentCondition2", 4, UNSIGNED_TYPE},
    {"nvxIdeIdentStatus", 4, UNSIGNED_TYPE},
    {"nvxIdeIdentUltraAtaAvailability", 4, UNSIGNED_TYPE},
};

// The row count is deduced from the array, so it follows the table by itself. data_size does not:
// it is given by hand and has to be changed with the widths, for example 3 rows of 4 bytes give 12
// for MIB_ROWS.
template <size_t N>
reg_obj* make(int data_size, int indexes, const std::string& path, const attr_spec (&rows)[N])
{
    return create_obj_from_table(data_size, int(N), indexes, path.c_str(), rows);
}

// Statuses 2, 3 and 4 carry over as the condition; anything else becomes 1. ata_disk_trap applies
// the same rule inline, so the two have to change together.
uint32_t disk_condition_of_status(uint32_t status)
{
    return status == 2 || status == 3 || status == 4 ? status : 1;
}

// Gate before writing: it passes only for numbers create_cntrl_obj has inserted, and otherwise
// logs a line so that the caller leaves its object unwritten.
bool controller_known(int ctl)
{
    if (ide().known_ctlrs.count(ctl))
        return true;
    std::fprintf(stderr, "controller %d not found\n", ctl);
    return false;
}

// The values every disk gets that has its own identify data.
void fill_from_identity(reg_obj* o, const ata_identity& id)
{
    // A text that is absent leaves its attribute as it was, while capacity and mode are set
    // regardless.
    if (id.model)
        obj_set_text(o, DISK_MODEL, *id.model);
    if (id.firmware)
        obj_set_text(o, DISK_FWREV, *id.firmware);
    if (id.serial)
        obj_set_text(o, DISK_SERIAL, *id.serial);
    obj_set_u32(o, DISK_CAPACITY, id.capacity_mb);
    obj_set_u32(o, DISK_MODE, id.transfer_mode);
}

// Identify data of the disk at letter into o; false (object to wait) when the request failed.
bool identify_into(reg_obj* o, char letter)
{
    int status = 0;
    auto id = ata_identify(letter, &status);
    // Only a nonzero status counts as a failed request worth repeating. Status 0 without data
    // still returns true, so the disk is published without identity texts instead of waiting.
    if (status != 0)
        return false;
    if (id)
        fill_from_identity(o, *id);
    return true;
}

// Shared by the CD-ROM and tape constructors, which differ in type alone (7 and 3). It makes two
// objects for one device: the "cd" object named by controller and index, and an "id" object named
// by a running number.
void create_atapi_obj(int ctl, int channel, int idx, int number, uint32_t type)
{
    reg_obj* cd = make(51, 2, ide_obj_path("cd", ctl, idx), CD_ROWS);
    if (!cd)
        return;
    // When the identify request yields nothing, the default-constructed identity is used and the
    // device is still published. The request goes to cur_ide_letter, so the caller must have set
    // that to this device first.
    atapi_identity id;
    if (auto got = atapi_identify(ide().cur_ide_letter))
        id = *got;
    obj_set_u32(cd, 0, uint32_t(ctl));
    obj_set_u32(cd, 1, uint32_t(idx));
    obj_set_text(cd, 2, id.model);
    obj_set_text(cd, 3, id.firmware);
    obj_set_u32(cd, 4, type);
    obj_set_u32(cd, 5, 1);
    // Channel and number arrive counted from 0 and are published from 1.
    obj_set_u32(cd, 6, uint32_t(channel + 1));
    obj_set_u32(cd, 7, uint32_t(number + 1));
    // Checked before ident_count is raised, so a device on an unknown controller uses up no "id"
    // number and neither object is written.
    if (!controller_known(ctl))
        return;
    int k = ++ide().ident_count;
    reg_obj* ident = make(135, 1, ide_obj_path("id", k), ID_ROWS);
    if (ident) {
        obj_set_u32(ident, 0, uint32_t(idx));
        obj_set_text(ident, 1, id.model);
        obj_set_text(ident, 2, "");
        obj_set_text(ident, 3, id.firmware);
        obj_set_u32(ident, 4, 2);
        obj_set_text(ident, 5, "");
        obj_set_u32(ident, 6, type);
        obj_set_u32(ident, 7, 1);
        obj_set_u32(ident, 8, 2);
        obj_set_u32(ident, 9, 2);
        obj_set_u32(ident, 10, 1);
    }
    write_always(cd);
    if (ident)
        write_always(ident);
}

// Copies the full fixed-width field, so src needs no terminator but must be at least size bytes
// long. The callers pass the destination's size, which equals the width of the matching
// raid_drive_rec field.
void copy_trimmed(char* dst, const char* src, size_t size)
{
    std::memcpy(dst, src, size);
    rtrim_spaces(dst, size);
}

}  // namespace

// A negative index is left out: ("mib") gives "ide/mib", ("cntrl", 1) gives "ide/cntrl.1" and
// ("disk", 1, 2) gives "ide/disk.1.2". Lookups with find_obj use this form, without the registry
// root.
std::string ide_obj_name(const char* base, int a, int b)
{
    std::string n = std::string("ide/") + base;
    if (a >= 0)
        n += "." + std::to_string(a);
    if (b >= 0)
        n += "." + std::to_string(b);
    return n;
}

std::string ide_obj_path(const char* base, int a, int b)
{
    return std::string(REGISTRY_ROOT) + "/" + ide_obj_name(base, a, b);
}

// Used when a disk object is first built. disk_trap_status is a separate table for later changes
// and differs for state 1: 4 here, 3 there.
uint32_t disk_status_of_state(uint32_t state)
{
    switch (state) {
    case 0:
    case 13:
    case 14:
        return 2;
    case 1:
    case 2:
    case 15:
        return 4;
    default:
        return 1;
    }
}

// States not listed give 0, which logdrv_condition_of_status turns into condition 0. State 14 is
// among them here, while logdrv_trap_status maps it to 4.
uint32_t logdrv_status_of_state(uint32_t state)
{
    switch (state) {
    case 0:
        return 2;
    case 1:
    case 3:
        return 5;
    case 2:
        return 3;
    default:
        return 0;
    }
}

// Takes a status, not a raw state: state 1 becomes status 5 and then condition 4. Status 4 comes
// only from logdrv_trap_status, since the discovery table does not produce it.
uint32_t logdrv_condition_of_status(uint32_t status)
{
    switch (status) {
    case 2:
        return 2;
    case 3:
    case 4:
        return 3;
    case 5:
        return 4;
    default:
        return 0;
    }
}

void create_ide_mib_obj()
{
    reg_obj* o = make(12, 0, ide_obj_path("mib"), MIB_ROWS);
    if (!o)
        return;
    obj_set_u32(o, 0, 1);
    obj_set_u32(o, 1, 5);
    obj_set_u32(o, 2, 2);
    write_always(o);
}

// Calling it again for the same number is harmless, because an existing object ends the call
// before anything is changed.
void create_cntrl_obj(int ctl)
{
    ide_state& s = ide();
    if (find_obj(&obj_Q, 0, ide_obj_name("cntrl", ctl).c_str()))
        return;
    reg_obj* o = make(70, 1, ide_obj_path("cntrl", ctl), CNTRL_ROWS);
    if (!o)
        return;
    // Controller n is the n-th counted PCI controller; a number outside the table has none.
    static const pci_ctrl_entry none = {};
    // Controller numbers start at 1, so controller 1 reads entry 0 and controller 32 the last one.
    // For 0 or 33 the zeroed entry applies, giving the standard model name, no firmware and slot
    // 0.
    const pci_ctrl_entry& e = ctl >= 1 && ctl <= IDE_PCI_MAX ? s.ide_pci_table[ctl - 1] : none;
    const char* model = "Standard IDE Controller";
    std::string firmware;
    if (e.subsys_word == SUBSYS_ATA100) {
        model = "Norvex ATA/100 IDE Controller";
        firmware = "v 02";
    } else if (e.subsys_word == SUBSYS_INTEGRATED) {
        model = "Integrated Ultra ATA/100 IDE Controller";
    } else if (e.subsys_word == SUBSYS_RAID) {
        model = "Integrated Ultra ATA/100 IDE Controller";
        // The firmware field may fill its 8 bytes without a terminator, hence the bounded length.
        // Without RAID data the text stays empty.
        if (s.raid_present)
            firmware.assign(s.raid_ctlr.firmware, strnlen(s.raid_ctlr.firmware, sizeof s.raid_ctlr.firmware));
    }
    obj_set_u32(o, 0, uint32_t(ctl));
    obj_set_u32(o, 1, 2);
    obj_set_text(o, 2, model);
    obj_set_text(o, 3, firmware);
    obj_set_u32(o, 4, e.slot);
    // From here on RAID disks take their data from the RAID records and logical drives can be
    // built, so this must happen before their constructors run.
    if (e.subsys_word == SUBSYS_RAID)
        s.raid_flag = 1;
    s.known_ctlrs.insert(ctl);
    write_always(o);
}

// Has three outcomes: a RAID record's data, bare indexes when the RAID side is silent, or fixed
// defaults with the disk's own identity where it has one.
void create_ata_disk_obj(int ctl, int channel, int idx, int number, disk_source source)
{
    ide_state& s = ide();
    reg_obj* o = make(177, 2, ide_obj_path("disk", ctl, idx), DISK_TABLE);
    if (!o)
        return;
    obj_set_u32(o, DISK_CTL, uint32_t(ctl));
    obj_set_u32(o, DISK_IDX, uint32_t(idx));
    if (source == DISK_FROM_RAID && s.raid_flag && s.raid_present) {
        raid_drive_data d{};
        // If no record has this index, the identity and status attributes stay unset, but position
        // and membership are still filled in below.
        if (raid_drive_info(idx, d)) {
            obj_set_text(o, DISK_MODEL, d.model);
            obj_set_text(o, DISK_FWREV, d.firmware);
            obj_set_text(o, DISK_SERIAL, d.serial);
            obj_set_u32(o, DISK_CAPACITY, d.capacity_mb);
            obj_set_u32(o, DISK_MODE, d.transfer_mode);
            uint32_t status = disk_status_of_state(d.state);
            obj_set_u32(o, DISK_STATUS, status);
            obj_set_u32(o, DISK_CONDITION, disk_condition_of_status(status));
            // Yes/no attributes in this table are 2 for yes and 3 for no, as with spare and member
            // below.
            obj_set_u32(o, DISK_SMART, d.smart ? 2 : 3);
        }
        obj_set_u32(o, DISK_CHANNEL, uint32_t(channel + 1));
        obj_set_u32(o, DISK_NUMBER, uint32_t(number + 1));
        bool spare = is_spare_drive(idx);
        obj_set_u32(o, DISK_SPARE, spare ? 2 : 3);
        // Member is the opposite of spare: a RAID disk is published as one or the other.
        obj_set_u32(o, DISK_MEMBER, spare ? 3 : 2);
    } else if (source == DISK_FROM_RAID && s.raid_flag) {
        // Only the indexes: the RAID driver did not answer.
    } else {
        bool waiting = false;
        // A RAID record's disk while the RAID controller is not taken for one has no letter of
        // its own: empty texts and capacity 0.
        if (source == DISK_FROM_PROC)
            waiting = !identify_into(o, s.cur_ide_letter);
        else
            obj_set_u32(o, DISK_MODE, 1);
        obj_set_u32(o, DISK_STATUS, 2);
        obj_set_u32(o, DISK_CONDITION, 2);
        obj_set_u32(o, DISK_SMART, 3);
        obj_set_u32(o, DISK_CHANNEL, uint32_t(channel + 1));
        obj_set_u32(o, DISK_NUMBER, uint32_t(number + 1));
        obj_set_u32(o, DISK_MEMBER, 3);
        obj_set_u32(o, DISK_SPARE, 3);
        // The remaining attributes are already set, so the retry has only the identity to add. The
        // letter is saved because cur_ide_letter may name another disk by then.
        if (waiting) {
            s.pending.push_back({s.cur_ide_letter, ctl, channel, idx, number});
            return;
        }
    }
    if (controller_known(ctl))
        write_always(o);
}

// Runs over pending once and keeps the entries that fail again, in their order. An entry also
// leaves the list when its object is gone or its controller is unknown.
void retry_pending_disks()
{
    ide_state& s = ide();
    std::vector<pending_disk> still;
    for (const pending_disk& p : s.pending) {
        // The object is looked up again by name, since pending holds indexes and no pointer to it.
        reg_obj* o = find_obj(&obj_Q, 0, ide_obj_name("disk", p.ctl, p.idx).c_str());
        if (!o)
            continue;
        if (!identify_into(o, p.letter)) {
            still.push_back(p);
            continue;
        }
        if (controller_known(p.ctl))
            write_always(o);
    }
    // Replaced after the loop, because changing pending while iterating over it would invalidate
    // the iteration.
    s.pending = std::move(still);
}

// Does nothing until a RAID controller object has set raid_flag and a RAID read has succeeded. ld
// is the record's number + 1.
void create_ide_logdrv_obj(int ctl, int ld)
{
    ide_state& s = ide();
    if (!s.raid_flag || !s.raid_cur)
        return;
    // The record that carries this number (never a position taken from a number).
    const raid_logdrv_rec* rec = nullptr;
    for (int i = 0; i < s.raid_cur->count; ++i)
        if (int64_t(s.raid_cur->drives[i].number) + 1 == ld) {
            rec = &s.raid_cur->drives[i];
            break;
        }
    if (!rec)
        return;
    reg_obj* o = make(544, 2, ide_obj_path("logdrv", ctl, ld), LOGDRV_TABLE);
    if (!o)
        return;
    obj_set_u32(o, LD_CTL, uint32_t(ctl));
    obj_set_u32(o, LD_IDX, uint32_t(ld));
    obj_set_u32(o, LD_LEVEL, rec->raid_level + 1);
    // Sectors of 512 bytes to megabytes: 2048 sectors make one, so 4194304 >> 11 gives 2048. A
    // remainder is dropped.
    obj_set_u32(o, LD_CAPACITY, rec->capacity >> 11);
    uint32_t status = logdrv_status_of_state(rec->state);
    obj_set_u32(o, LD_STATUS, status);
    obj_set_u32(o, LD_CONDITION, logdrv_condition_of_status(status));
    std::string ids;
    // The list is raw bytes, not digits: drive ids 0 and 1 become the bytes 1 and 2. Adding 1
    // keeps drive 0 from being a zero byte. The loop relies on member_count having been clamped to
    // the records present when the reply was accepted.
    for (uint32_t j = 0; j < rec->member_count; ++j)
        ids.push_back(char(rec->members[j].drive_id + 1));
    obj_set_text(o, LD_DISKIDS, ids);
    obj_set_u32(o, LD_STRIPE, rec->stripe >> 11);
    // These are raw levels, published as 3 and 4 by the + 1 above. For other levels the spare list
    // stays unset.
    if ((rec->raid_level == 2 || rec->raid_level == 3) && s.spare_cur) {
        std::string spares;
        for (uint32_t j = 0; j < s.spare_cur->count; ++j)
            spares.push_back(char(s.spare_cur->spares[j].drive_id + 1));
        obj_set_text(o, LD_SPAREIDS, spares);
    }
    // The bit pattern of -1, the same value logdrv_trap stores when a state change names no
    // rebuilding disk.
    obj_set_u32(o, LD_REBUILDING, 0xFFFFFFFFu);
    write_always(o);
}

void create_atapi_cdrom_obj(int ctl, int channel, int idx, int number) { create_atapi_obj(ctl, channel, idx, number, 7); }
void create_atapi_tape_obj(int ctl, int channel, int idx, int number) { create_atapi_obj(ctl, channel, idx, number, 3); }

// Searches logical drive members before spares and stops at the first match, so a drive in both
// gives its member record. out is untouched when nothing matches.
bool raid_drive_info(int index, raid_drive_data& out)
{
    ide_state& s = ide();
    const raid_drive_rec* hit = nullptr;
    if (s.raid_cur)
        for (int i = 0; i < s.raid_cur->count && !hit; ++i)
            for (uint32_t j = 0; j < s.raid_cur->drives[i].member_count && !hit; ++j)
                if (int64_t(s.raid_cur->drives[i].members[j].drive_id) + 1 == index)
                    hit = &s.raid_cur->drives[i].members[j];
    if (!hit && s.spare_cur)
        for (uint32_t j = 0; j < s.spare_cur->count && !hit; ++j)
            if (int64_t(s.spare_cur->spares[j].drive_id) + 1 == index)
                hit = &s.spare_cur->spares[j];
    if (!hit)
        return false;
    out.capacity_mb = hit->capacity >> 11;
    copy_trimmed(out.serial, hit->serial, sizeof out.serial);
    copy_trimmed(out.firmware, hit->firmware, sizeof out.firmware);
    copy_trimmed(out.model, hit->model, sizeof out.model);
    // The record's mode is 2 lower than the published one, so 3 becomes 5.
    out.transfer_mode = hit->transfer_mode + 2;
    out.state = hit->state;
    out.smart = hit->smart;
    return true;
}

// Looks at the spare pool alone and answers 0 while no pool has been read.
int is_spare_drive(int index)
{
    ide_state& s = ide();
    if (!s.spare_cur)
        return 0;
    for (uint32_t j = 0; j < s.spare_cur->count; ++j)
        if (int64_t(s.spare_cur->spares[j].drive_id) + 1 == index)
            return 1;
    return 0;
}

int smart_enabled(int) { return 0; }
