/*
 * Keeps one record per disk and tape drive under its SCSI controller, publishes each as registry
 * objects, and folds their health into the controller and mib conditions. The first scan probes
 * device nodes and appends records; linking and id matching must then run before the objects are
 * made, because object names are built from those numbers. Later scans add nothing: they mark all
 * records missing, clear the mark for drives that answer, and turn what is left into status
 * changes. The probing calls take no descriptor, since they work on the shared current device, so
 * each node is opened, probed and closed in turn.
 */
#include "agents/scsi/devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "agent/agent.h"
#include "agent/family.h"
#include "agent/publish.h"
#include "agents/scsi/hosts.h"
#include "agents/scsi/procscsi.h"
#include "common/obj.h"
#include "hw/hw.h"

// Set at the first scan as soon as the node opens, even if the serial number then cannot be read
// and no record is made.
bool disk_slot_opened[SCSI_DISK_SLOTS];
bool tape_slot_opened[SCSI_TAPE_SLOTS];

namespace {

// Null until create_scsi_mib_obj succeeds; update_conditions skips the last write while it is
// null.
reg_obj* mib_obj = nullptr;

// The maker's tape drive models, by capacity and recording technology. A name that begins
// with an earlier one must come after it: the first name contained wins.
constexpr const char* TAPE_NAMES[11] = {
    "DAT 4/8",   "DAT 12/24", "DAT 20/40",  "DLT 20/40",    "DLT 35/70",         "DLT 40/80",
    "AIT 35/90", "AIT 50/130", "SDLT 110/220", "LTO 100/200", "DLT 35/70 Loader",
};

// ---- attribute tables ----

constexpr attr_spec MIB_ATTRS[] = {
    {"nvxScsiMibRevMajor", 4, UNSIGNED_TYPE},
    {"nvxScsiMibRevMinor", 4, UNSIGNED_TYPE},
    {"nvxScsiMibCondition", 4, UNSIGNED_TYPE},
};

// The position of an entry, counted from 0, is the row number that put and obj_set_text use.
// Inserting or moving an entry therefore means renumbering the calls that fill the object.
constexpr attr_spec HA_ATTRS[] = {
    {"nvxScsiCntlrIndex", 4, UNSIGNED_TYPE},      {"nvxScsiCntlrBusIndex", 4, UNSIGNED_TYPE},
    {"nvxScsiCntlrModel", 4, UNSIGNED_TYPE},      {"nvxScsiCntlrSlot", 4, UNSIGNED_TYPE},
    {"nvxScsiCntlrStatus", 4, UNSIGNED_TYPE},     {"nvxScsiCntlrHardResets", 4, UNSIGNED_TYPE},
    {"nvxScsiCntlrSoftResets", 4, UNSIGNED_TYPE}, {"nvxScsiCntlrTimeouts", 4, UNSIGNED_TYPE},
    {"nvxScsiCntlrBaseIOAddr", 4, UNSIGNED_TYPE}, {"nvxScsiCntlrCondition", 4, UNSIGNED_TYPE},
    {"nvxScsiCntlrBusWidth", 4, UNSIGNED_TYPE},   {"nvxScsiCntlrFWVers", 6, STRING_TYPE},
    {"nvxScsiCntlrSWVers", 6, STRING_TYPE},       {"nvxScsiCntlrSerialNum", 17, STRING_TYPE},
    {"nvxScsiCntlrModelExtended", 17, STRING_TYPE},
};
// Must stay the row of nvxScsiCntlrCondition, as the polls rewrite that row by this number.
constexpr int HA_CONDITION = 9;

constexpr attr_spec HD_ATTRS[] = {
    {"nvxScsiPhyDrvCntlrIndex", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvBusIndex", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvIndex", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvModel", 18, STRING_TYPE},
    {"nvxScsiPhyDrvFWRev", 9, STRING_TYPE},
    {"nvxScsiPhyDrvVendor", 10, STRING_TYPE},
    {"nvxScsiPhyDrvSize", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvScsiID", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvStatus", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvServiceHours", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvHighReadSectors", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvLowReadSectors", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvHighWriteSectors", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvLowWriteSectors", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvHardReadErrs", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvHardWriteErrs", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvEccCorrReads", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvRecvReadErrs", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvRecvWriteErrs", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvSeekErrs", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvSpinupTime", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvUsedReallocs", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvTimeouts", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvPostErrs", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvPostErrCode", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvCondition", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvFuncTest1", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvFuncTest2", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvStatsPreserved", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvSerialNum", 14, STRING_TYPE},
    {"nvxScsiPhyDrvLocation", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvParent", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvSectorSize", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvHotPlug", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvPlacement", 4, UNSIGNED_TYPE},
    {"nvxScsiPhyDrvPreFailMonitoring", 4, UNSIGNED_TYPE},
};
// The two disk rows that change after creation; update_hd_obj rewrites these and leaves the others
// as first published.
constexpr int HD_STATUS = 8, HD_CONDITION = 25;

// Target objects are filled by create_target_obj for disks and tapes alike, so a row change here
// affects both.
constexpr attr_spec ID_ATTRS[] = {
    {"nvxScsiTargetCntlrIndex", 4, UNSIGNED_TYPE},    {"nvxScsiTargetBusIndex", 4, UNSIGNED_TYPE},
    {"nvxScsiTargetScsiIdIndex", 4, UNSIGNED_TYPE},   {"nvxScsiTargetType", 4, UNSIGNED_TYPE},
    {"nvxScsiTargetParityErrs", 4, UNSIGNED_TYPE},    {"nvxScsiTargetPhaseErrs", 4, UNSIGNED_TYPE},
    {"nvxScsiTargetSelectTimeouts", 4, UNSIGNED_TYPE}, {"nvxScsiTargetMsgRejects", 4, UNSIGNED_TYPE},
    {"nvxScsiTargetLocation", 4, UNSIGNED_TYPE},      {"nvxScsiTargetNegSpeed", 4, UNSIGNED_TYPE},
    {"nvxScsiTargetPhysWidth", 4, UNSIGNED_TYPE},     {"nvxScsiTargetNegWidth", 4, UNSIGNED_TYPE},
    {"nvxScsiTargetTypeExtended", 4, UNSIGNED_TYPE},  {"nvxScsiTargetModel", 18, STRING_TYPE},
    {"nvxScsiTargetFWRev", 9, STRING_TYPE},           {"nvxScsiTargetVendor", 10, STRING_TYPE},
};

constexpr attr_spec TAPEPHY_ATTRS[] = {
    {"nvxTapePhyDrvCntlrIndex", 4, UNSIGNED_TYPE},     {"nvxTapePhyDrvBusIndex", 4, UNSIGNED_TYPE},
    {"nvxTapePhyDrvScsiIdIndex", 4, UNSIGNED_TYPE},    {"nvxTapePhyDrvLunIndex", 4, UNSIGNED_TYPE},
    {"nvxTapePhyDrvType", 4, UNSIGNED_TYPE},           {"nvxTapePhyDrvCondition", 4, UNSIGNED_TYPE},
    {"nvxTapePhyDrvMagSize", 4, UNSIGNED_TYPE},        {"nvxTapePhyDrvSerialNumber", 64, STRING_TYPE},
    {"nvxTapePhyDrvCleanReq", 4, UNSIGNED_TYPE},       {"nvxTapePhyDrvCleanTapeRepl", 4, UNSIGNED_TYPE},
    {"nvxTapePhyDrvFwSubtype", 4, UNSIGNED_TYPE},      {"nvxTapePhyDrvName", 128, STRING_TYPE},
    {"nvxTapePhyDrvCleanTapeCount", 4, UNSIGNED_TYPE}, {"nvxTapePhyDrvFwRev", 8, STRING_TYPE},
    {"nvxTapePhyDrvStatus", 4, UNSIGNED_TYPE},         {"nvxTapePhyDrvHotPlug", 4, UNSIGNED_TYPE},
    {"nvxTapePhyDrvPlacement", 4, UNSIGNED_TYPE},
};
// Rows in TAPEPHY_ATTRS; the counter object has neither a status nor a condition.
constexpr int TAPE_CONDITION = 5, TAPE_STATUS = 14;

constexpr attr_spec TAPECOUNTER_ATTRS[] = {
    {"nvxTapeCountersCntlrIndex", 4, UNSIGNED_TYPE},
    {"nvxTapeCountersBusIndex", 4, UNSIGNED_TYPE},
    {"nvxTapeCountersScsiIdIndex", 4, UNSIGNED_TYPE},
    {"nvxTapeCountersLunIndex", 4, UNSIGNED_TYPE},
    {"nvxTapeCountersReWrites", 4, UNSIGNED_TYPE},
    {"nvxTapeCountersReReads", 4, UNSIGNED_TYPE},
    {"nvxTapeCountersTotalErrors", 4, UNSIGNED_TYPE},
    {"nvxTapeCountersTotalUncorrectable", 4, UNSIGNED_TYPE},
    {"nvxTapeCountersTotalBytes", 4, UNSIGNED_TYPE},
};

// Adds the attribute sizes at compile time, so an object's data length follows from its table and
// cannot drift from it.
template <size_t N>
constexpr int data_size(const attr_spec (&t)[N])
{
    int n = 0;
    for (const attr_spec& a : t)
        n += a.size;
    return n;
}
// These totals pin the data layouts, so a changed size or a dropped attribute stops the build. For
// the controller table, 11 numbers of 4 bytes make 44, and texts of 6, 6, 17 and 17 make 46,
// together 90.
static_assert(data_size(MIB_ATTRS) == 12);
static_assert(data_size(HA_ATTRS) == 90);
static_assert(data_size(HD_ATTRS) == 179);
static_assert(data_size(ID_ATTRS) == 89);
static_assert(data_size(TAPEPHY_ATTRS) == 256);
static_assert(data_size(TAPECOUNTER_ATTRS) == 36);

// index_count equals the count of numbers in the object's name: 0 for mib, 2 for ha, 3 for hd and
// id, 4 for the tape objects. The callers that build numbered names treat a null result as a name
// already in use.
template <size_t N>
reg_obj* make_obj(const attr_spec (&t)[N], int index_count, const char* path)
{
    return create_obj_from_table(data_size(t), static_cast<int>(N), index_count, path, t);
}

// Negative values pass through the cast unchanged in their bits, so -1 is stored as 4294967295.
void put(reg_obj* o, int row, int32_t v) { obj_set_u32(o, row, static_cast<uint32_t>(v)); }

// The object a record writes to; nullptr with the message when it has none.
reg_obj* obj_or_complain(reg_obj* o, const char* path)
{
    if (!o)
        std::fprintf(stderr, "can't find obj, path = %s\n", path);
    return o;
}

// The zeroed start leaves mark at 0, which means present, and the texts empty. The id holds the
// unmatched value until match_scsi_ids replaces it.
scsi_disk_rec new_disk_rec(const char* dev_path)
{
    scsi_disk_rec d{};
    d.scsi_id = SCSI_ID_UNMATCHED;
    d.status = 2;
    d.condition = 2;
    d.location = 1;
    d.parent = -1;
    d.sector_size = 512;
    d.hot_plug = 1;
    d.placement = 1;
    d.prefail = 2;
    std::snprintf(d.dev_path, sizeof d.dev_path, "%s", dev_path);
    return d;
}

// Status, type, id and lun stay 0 here; add_tape sets status and type, and sets id and lun when
// the drive has a /proc/scsi/scsi node.
scsi_tape_rec new_tape_rec(const char* dev_path)
{
    scsi_tape_rec t{};
    std::snprintf(t.dev_path, sizeof t.dev_path, "%s", dev_path);
    t.condition = 2;
    t.mag_size = 1;
    t.clean_required = 1;
    t.clean_tape_replace = 1;
    t.fw_subtype = 0;
    t.clean_tape_count = -1;
    t.hot_plug = 1;
    t.placement = 1;
    return t;
}

// Needs the controller link and the matched id. Controller 2, bus 1, id 0 gives hd.2.1.0, while a
// disk that was never matched ends in 9999.
void hd_name(const scsi_disk_rec& d, char* out, size_t n)
{
    std::snprintf(out, n, "hd.%d.%d.%d", d.ctl_index, d.bus_index, d.scsi_id);
}

// The base separates a drive's two objects, for instance tapephy.2.1.4.0 and tapecounter.2.1.4.0.
// The lun is part of the name, so two units at one id stay apart.
void tape_name(const char* base, const scsi_tape_rec& t, char* out, size_t n)
{
    std::snprintf(out, n, "%s.%d.%d.%d.%d", base, t.ctl_index, t.bus_index, t.scsi_id, t.lun);
}

// An object of a name another record already took is not made again: the first wins.
void taken(const char* path)
{
    std::fprintf(stderr, "vxascsid: object %s exists already, a second device of that name is not published\n",
                 path);
}

// When the name is taken, ha_obj stays null, which is how later updates know the controller has no
// object of its own.
void create_ha_obj(scsi_cntlr_rec& c)
{
    char path[64];
    std::snprintf(path, sizeof path, "ha.%d.%d", c.index, c.bus_index);
    reg_obj* o = make_obj(HA_ATTRS, 2, path);
    if (!o) {
        taken(path);
        return;
    }
    put(o, 0, c.index);
    put(o, 1, c.bus_index);
    put(o, 2, c.model);
    put(o, 3, c.slot);
    put(o, 4, 2);
    put(o, 8, static_cast<int32_t>(c.io_base));
    put(o, HA_CONDITION, c.condition);
    put(o, 10, 3);
    write_always(o);
    c.ha_obj = o;
}

// The object pointer is not kept, so a target is written once here and is not touched by the
// polls.
void create_target_obj(int32_t ctl, int32_t bus, int32_t id, int32_t type, int32_t type_ext,
                       const char* model, const char* fw, const char* vendor)
{
    char path[64];
    std::snprintf(path, sizeof path, "id.%d.%d.%d", ctl, bus, id);
    reg_obj* o = make_obj(ID_ATTRS, 3, path);
    if (!o) {
        taken(path);
        return;
    }
    put(o, 0, ctl);
    put(o, 1, bus);
    put(o, 2, id);
    put(o, 3, type);
    // Rows 4 to 7 are the four error counts, for which no reading is taken; -1 fills them.
    for (int r = 4; r <= 7; ++r)
        put(o, r, -1);
    put(o, 8, 2);
    put(o, 9, -1);
    put(o, 10, 3);
    put(o, 11, 16);
    put(o, 12, type_ext);
    obj_set_text(o, 13, model);
    obj_set_text(o, 14, fw);
    obj_set_text(o, 15, vendor);
    write_always(o);
}

// Target type 2 with extended type 3 stands for a disk; init_tape_target passes 3 and 1 for a tape
// drive.
void do_init_target(const scsi_disk_rec& d)
{
    create_target_obj(d.ctl_index, d.bus_index, d.scsi_id, 2, 3, d.product, d.revision, d.vendor);
}

void init_tape_target(const scsi_tape_rec& t)
{
    // The target's model holds the drive name's first 17 characters.
    char model[18] = {};
    // At most 17 characters are copied into 18 zeroed bytes, so the text stays terminated even
    // when the drive name is longer.
    std::memcpy(model, t.drive_name, strnlen(t.drive_name, sizeof model - 1));
    create_target_obj(t.ctl_index, t.bus_index, t.scsi_id, 3, 1, model, t.fw_rev, t.vendor);
}

// Takes the records by reference because each one must remember its own object for the later
// updates.
void create_hd_objs(std::vector<scsi_disk_rec>& disks)
{
    for (scsi_disk_rec& d : disks) {
        char path[64];
        hd_name(d, path, sizeof path);
        reg_obj* o = make_obj(HD_ATTRS, 3, path);
        if (!o) {
            taken(path);
        } else {
            put(o, 0, d.ctl_index);
            put(o, 1, d.bus_index);
            put(o, 2, d.scsi_id);
            obj_set_text(o, 3, d.product);
            obj_set_text(o, 4, d.revision);
            obj_set_text(o, 5, d.vendor);
            put(o, 6, d.capacity);
            put(o, 7, d.scsi_id);
            put(o, HD_STATUS, d.status);
            // Rows 9 to 24, service hours through the power-on test error code, are 16 statistics
            // that are not read, so they are published as -1.
            for (int r = 9; r <= 24; ++r)
                put(o, r, -1);
            put(o, HD_CONDITION, d.condition);
            put(o, 26, -1);
            put(o, 27, -1);
            put(o, 28, 7);
            obj_set_text(o, 29, d.serial);  // cut to 13 characters by its size
            put(o, 30, d.location);
            put(o, 31, d.parent);
            put(o, 32, d.sector_size);
            put(o, 33, d.hot_plug);
            put(o, 34, d.placement);
            put(o, 35, d.prefail);
            write_always(o);
            d.hd_obj = o;
        }
        // Runs even when the disk object was refused, because the target has a separate name and
        // may still be free.
        do_init_target(d);
    }
}

// Fills whichever of the two objects exists and leaves the writing to the caller, so both creation
// and later updates can use it.
void fill_tape_objs(const scsi_tape_rec& t)
{
    if (reg_obj* o = t.phy_obj) {
        put(o, 0, t.ctl_index);
        put(o, 1, t.bus_index);
        put(o, 2, t.scsi_id);
        put(o, 3, t.lun);
        put(o, 4, t.type);
        put(o, TAPE_CONDITION, t.condition);
        put(o, 6, t.mag_size);
        obj_set_text(o, 7, t.serial);
        put(o, 8, t.clean_required);
        put(o, 9, t.clean_tape_replace);
        put(o, 10, t.fw_subtype);
        obj_set_text(o, 11, t.drive_name);
        put(o, 12, t.clean_tape_count);
        obj_set_text(o, 13, t.fw_rev);
        put(o, TAPE_STATUS, t.status);
        put(o, 15, t.hot_plug);
        put(o, 16, t.placement);
    }
    if (reg_obj* o = t.counter_obj) {
        put(o, 0, t.ctl_index);
        put(o, 1, t.bus_index);
        put(o, 2, t.scsi_id);
        put(o, 3, t.lun);
        put(o, 4, t.counters.rewrites);
        put(o, 5, t.counters.rereads);
        put(o, 6, t.counters.total_errors);
        put(o, 7, t.counters.total_uncorrectable);
        put(o, 8, t.counters.total_bytes);
    }
}

void create_tape_objs(std::vector<scsi_tape_rec>& tapes)
{
    for (scsi_tape_rec& t : tapes) {
        char path[64];
        tape_name("tapephy", t, path, sizeof path);
        // The two objects are made independently: a taken name for one leaves its pointer null and
        // does not hold back the other.
        if (!(t.phy_obj = make_obj(TAPEPHY_ATTRS, 4, path)))
            taken(path);
        tape_name("tapecounter", t, path, sizeof path);
        if (!(t.counter_obj = make_obj(TAPECOUNTER_ATTRS, 4, path)))
            taken(path);
        fill_tape_objs(t);
        if (t.phy_obj)
            write_always(t.phy_obj);
        if (t.counter_obj)
            write_always(t.counter_obj);
        init_tape_target(t);
    }
}

// Opens a device node read-only and makes it the current device; -1 with errno when it does
// not open.
int open_current(const char* path)
{
    // A failed open leaves scsi_cur_fd as it was, and nothing here runs after it that could
    // disturb errno, which scan_tapes reads.
    int fd = hw_open(path, O_RDONLY);
    if (fd >= 0)
        scsi_cur_fd = fd;
    return fd;
}

void close_current()
{
    if (scsi_cur_fd >= 0)
        hw_close(scsi_cur_fd);
    // Resetting to -1 keeps a second call from closing a descriptor number that may since have
    // been reused.
    scsi_cur_fd = -1;
}

// Cuts a text that is too long and terminates the result, so source and field sizes need not
// agree.
void copy_text(char* dst, size_t n, const char* src) { std::snprintf(dst, n, "%s", src); }

}  // namespace

// Compares just the first 8 characters, so padding or a suffix after the product name does not
// matter. A result of 1 means unknown and makes add_tape try the drive name.
int32_t tape_type_by_product(const char* product)
{
    if (std::strncmp(product, "SDX-500C", 8) == 0)
        return 15;
    if (std::strncmp(product, "SDX-400C", 8) == 0)
        return 14;
    return 1;
}

// The code is 10 plus the position in TAPE_NAMES, and the name may sit anywhere in the text. "LTO
// 100/200" is at position 9 and gives 19.
int32_t tape_type_by_name(const char* drive_name)
{
    for (int i = 0; i < 11; ++i)
        if (std::strstr(drive_name, TAPE_NAMES[i]))
            return 10 + i;
    return 1;
}

// Works on the current device, so the caller must have it open. A failed inquiry leaves the texts
// empty but still keeps the disk; a host with no controller record drops it.
void add_disk(const char* host, const char* dev_path)
{
    scsi_disk_rec d = new_disk_rec(dev_path);
    char product[17] = {}, revision[5] = {}, vendor[9] = {};
    if (do_inquiry(product, revision, vendor, nullptr) == 0) {
        copy_text(d.product, sizeof d.product, product);
        copy_text(d.revision, sizeof d.revision, revision);
        copy_text(d.vendor, sizeof d.vendor, vendor);
    }
    if (read_serial_number(d.serial) != 0)
        std::fprintf(stderr, " read serial number failed for %s\n", dev_path);
    read_capacity(&d.capacity);
    d.prefail = read_prefail_mode();
    scsi_cntlr_rec* c = find_cntlr_by_host(host);
    if (!c)
        return;
    // The vector may move its records when it grows, so no pointer to one should be held across
    // the scan.
    c->disks.push_back(d);
}

// The serial number comes from the caller, which has already read it. The drive name is taken from
// the extra inquiry page that disks do not ask for.
void add_tape(const char* host, const char* dev_path, const char* serial)
{
    scsi_tape_rec t = new_tape_rec(dev_path);
    char product[17] = {}, revision[5] = {}, vendor[9] = {}, page[25] = {};
    if (do_inquiry(product, revision, vendor, &page) == 0) {
        copy_text(t.fw_rev, sizeof t.fw_rev, revision);
        copy_text(t.vendor, sizeof t.vendor, vendor);
        copy_text(t.drive_name, sizeof t.drive_name, page);
    }
    scsi_cntlr_rec* c = find_cntlr_by_host(host);
    if (!c)
        return;
    copy_text(t.serial, sizeof t.serial, serial);
    // The product buffer starts zeroed, so the lookup has an empty text to work on when the
    // inquiry gives nothing.
    t.type = tape_type_by_product(product);
    if (t.type == 1)
        t.type = tape_type_by_name(t.drive_name);
    // Tapes get id and lun at once through their device path, so read_proc_scsi must have run
    // before the first scan. Disks are matched later by their inquiry texts.
    if (const proc_scsi_node* n = find_proc_scsi_node(dev_path)) {
        t.scsi_id = n->id;
        t.lun = n->lun;
    }
    read_tape_clean_status(&t.condition, &t.clean_tape_replace, &t.clean_required);
    // Status starts equal to the condition just read, and presence_change later moves both
    // together.
    t.status = t.condition;
    read_tape_error_counters(t.counters);
    c->tapes.push_back(t);
}

// A first scan records disks; a later one is a mark and sweep over the records. Slots that did not
// open the first time are skipped from then on, so a disk added after start-up in such a slot is
// not noticed.
void scan_disks(int first)
{
    if (!first)
        mark_all_disks_missing();
    for (int k = 0; k < SCSI_DISK_SLOTS; ++k) {
        if (!first && !disk_slot_opened[k])
            continue;
        char path[16];
        // Slot 0 is /dev/sda and slot 25 is /dev/sdz; more than 26 slots would run past the letter
        // z.
        std::snprintf(path, sizeof path, "/dev/sd%c", 'a' + k);
        if (open_current(path) < 0)
            continue;
        if (first)
            disk_slot_opened[k] = true;
        char serial[17];
        // A disk that opens but does not give its serial number stays marked missing in a later
        // scan, and gets no record in a first one.
        if (read_serial_number(serial) == 0) {
            char host[12];
            if (!first)
                mark_disk_present(serial);
            else if (find_proc_scsi_dev(path, host) == 0)
                add_disk(host, path);
        }
        close_current();
    }
    if (!first)
        check_disk_changes();
}

// Follows scan_disks, with two differences: a first scan stops at a node that does not open, and a
// later scan counts a busy drive as present.
void scan_tapes(int first)
{
    if (!first)
        mark_all_tapes_missing();
    for (int k = 0; k < SCSI_TAPE_SLOTS; ++k) {
        if (!first && !tape_slot_opened[k])
            continue;
        char path[16];
        std::snprintf(path, sizeof path, "/dev/nst%d", k);
        if (open_current(path) < 0) {
            if (first)
                break;  // the first gap ends the scan
            // errno must be read straight after the failed open, before another call can change
            // it. The serial number cannot be read from a busy drive, so the path identifies it.
            if (errno == EBUSY)
                mark_tape_present_by_path(path);  // in use, by a backup say
            continue;
        }
        if (first)
            tape_slot_opened[k] = true;
        char serial[17];
        if (read_serial_number(serial) == 0) {
            char host[12];
            if (!first)
                mark_tape_present(serial);
            else if (find_proc_scsi_dev(path, host) == 0)
                add_tape(host, path, serial);
        }
        close_current();
    }
    if (!first)
        check_tape_changes();
}

// Must follow the scan and precede create_scsi_objs, since both numbers go into the object names.
void link_disks_to_cntlr()
{
    for (scsi_cntlr_rec& c : scsi_cntlrs)
        for (scsi_disk_rec& d : c.disks)
            d.ctl_index = c.index, d.bus_index = c.bus_index;
}

void link_tapes_to_cntlr()
{
    for (scsi_cntlr_rec& c : scsi_cntlrs)
        for (scsi_tape_rec& t : c.tapes)
            t.ctl_index = c.index, t.bus_index = c.bus_index;
}

namespace {

// Gives the node's id to the first unmatched disk with equal model, vendor and revision, then
// stops. Two identical disks with nodes at ids 0 and 1 thus get 0 and 1 in record order, because
// the first no longer holds 9999 when the second node comes.
void match_scsi_id(const proc_scsi_node& n)
{
    for (scsi_cntlr_rec& c : scsi_cntlrs)
        for (scsi_disk_rec& d : c.disks)
            if (d.scsi_id == SCSI_ID_UNMATCHED && std::strcmp(d.product, n.model) == 0 &&
                std::strcmp(d.vendor, n.vendor) == 0 && std::strcmp(d.revision, n.rev) == 0) {
                d.scsi_id = n.id;
                return;
            }
}

}  // namespace

// The order of the nodes decides which of several identical disks gets which id. Nodes that fit no
// disk record, such as those of tape drives, normally change nothing.
void match_scsi_ids()
{
    for (const proc_scsi_node& n : proc_scsi_nodes)
        match_scsi_id(n);
}

namespace {

template <class F>
void each_disk(F f)
{
    for (scsi_cntlr_rec& c : scsi_cntlrs)
        for (scsi_disk_rec& d : c.disks)
            f(d);
}

template <class F>
void each_tape(F f)
{
    for (scsi_cntlr_rec& c : scsi_cntlrs)
        for (scsi_tape_rec& t : c.tapes)
            f(t);
}

}  // namespace

// First step of a later scan; without it a drive that has vanished would keep the mark 0 from the
// poll before.
void mark_all_disks_missing()
{
    each_disk([](scsi_disk_rec& d) { d.mark = -1; });
}

void mark_all_tapes_missing()
{
    each_tape([](scsi_tape_rec& t) { t.mark = -1; });
}

// Does not stop at the first hit, so records that share a serial number are all marked present.
void mark_disk_present(const char* serial)
{
    each_disk([serial](scsi_disk_rec& d) {
        if (std::strcmp(d.serial, serial) == 0)
            d.mark = 0;
    });
}

void mark_tape_present(const char* serial)
{
    each_tape([serial](scsi_tape_rec& t) {
        if (std::strcmp(t.serial, serial) == 0)
            t.mark = 0;
    });
}

// Used for a drive that is busy; it relies on the node path being the same as at the first scan.
void mark_tape_present_by_path(const char* dev_path)
{
    each_tape([dev_path](scsi_tape_rec& t) {
        if (std::strcmp(t.dev_path, dev_path) == 0)
            t.mark = 0;
    });
}

// Returns -1 after a message when the disk has no object, otherwise the result of the write.
int update_hd_obj(const scsi_disk_rec& d)
{
    char path[64];
    hd_name(d, path, sizeof path);
    reg_obj* o = obj_or_complain(d.hd_obj, path);
    if (!o)
        return -1;
    put(o, HD_STATUS, d.status);
    put(o, HD_CONDITION, d.condition);
    return write_always(o);
}

// Without a drive object it returns before trying the counters. Otherwise both are filled and
// written, and the result is -1 when the counter write fails, or else that of the drive object.
int update_tape_objs(const scsi_tape_rec& t)
{
    char path[64];
    tape_name("tapephy", t, path, sizeof path);
    if (!obj_or_complain(t.phy_obj, path))
        return -1;
    fill_tape_objs(t);
    int r = write_always(t.phy_obj);
    tape_name("tapecounter", t, path, sizeof path);
    if (!obj_or_complain(t.counter_obj, path))
        return -1;
    return write_always(t.counter_obj) == 0 ? r : -1;
}

namespace {

// A record's presence shown as its status: missing while 2 it becomes failed_status with
// condition 4, back while failed_status it becomes 2 and 2. True when it changed.
template <class Rec>
bool presence_change(Rec& r, int32_t failed_status, const char* kind)
{
    const char* now;
    // The status test makes each change count once. A missing disk goes from 2 to 3 with condition
    // 4 and gives one message; at the next poll its status is already 3, so nothing happens until
    // it answers again.
    if (r.mark != 0 && r.status == 2) {
        r.status = failed_status;
        r.condition = 4;
        now = "failed";
    } else if (r.mark == 0 && r.status == failed_status) {
        r.status = 2;
        r.condition = 2;
        now = "OK";
    } else {
        return false;
    }
    std::fprintf(stderr, "%s status change to %s, slot %d port %d id %d\n", kind, now, r.ctl_index,
                 r.bus_index, r.scsi_id);
    return true;
}

}  // namespace

// Each disk object is written at every poll and once more after a change, so the new status does
// not wait for the next poll.
void check_disk_changes()
{
    for (scsi_cntlr_rec& c : scsi_cntlrs)
        for (scsi_disk_rec& d : c.disks) {
            update_hd_obj(d);
            if (presence_change(d, 3, "disk"))
                update_hd_obj(d);
        }
}

// Unlike disks, tape objects are written again only when the presence has changed.
void check_tape_changes()
{
    for (scsi_cntlr_rec& c : scsi_cntlrs)
        for (scsi_tape_rec& t : c.tapes)
            if (presence_change(t, 4, "tape"))
                update_tape_objs(t);
}

// A scalar object, hence no index. Its condition starts at 2 and is replaced by update_conditions.
int create_scsi_mib_obj()
{
    mib_obj = make_obj(MIB_ATTRS, 0, "mib");
    if (!mib_obj)
        return -1;
    put(mib_obj, 0, 1);
    put(mib_obj, 1, 22);
    put(mib_obj, 2, 2);
    return write_always(mib_obj);
}

// Meant to run once, after linking and id matching; a second run would ask for the same names
// again.
void create_scsi_objs()
{
    for (scsi_cntlr_rec& c : scsi_cntlrs) {
        create_ha_obj(c);
        create_hd_objs(c.disks);
        create_tape_objs(c.tapes);
    }
}

namespace {

// 4 when any condition is 4, else 1 when any is not 2, else 2.
int32_t fold_condition(int32_t acc, int32_t cond)
{
    // Tested first so that 4 wins over whatever was gathered before. Conditions 2, 3, 2 fold to 1,
    // while 2, 3, 4 fold to 4, and a gathered 4 or 1 is not lowered by a later 2.
    if (cond == 4)
        return 4;
    if (cond != 2 && acc == 2)
        return 1;
    return acc;
}

}  // namespace

// Runs after both scans of a poll, so that it sees the conditions they have just set.
void update_conditions()
{
    for (scsi_cntlr_rec& c : scsi_cntlrs) {
        // A controller with no devices keeps the condition it was created with, and its object is
        // not rewritten.
        if (c.disks.empty() && c.tapes.empty())
            continue;
        int32_t cond = 2;
        for (const scsi_disk_rec& d : c.disks)
            cond = fold_condition(cond, d.condition);
        for (const scsi_tape_rec& t : c.tapes)
            cond = fold_condition(cond, t.condition);
        // Stored in the record as well, because the fold for the mib object below reads it from
        // there.
        c.condition = cond;
        char path[64];
        std::snprintf(path, sizeof path, "ha.%d.%d", c.index, c.bus_index);
        if (!obj_or_complain(c.ha_obj, path))
            return;
        put(c.ha_obj, HA_CONDITION, cond);
        write_always(c.ha_obj);
    }
    // Folds the controllers by the same rule, so one controller at 1 among others at 2 gives 1,
    // and one at 4 gives 4.
    int32_t cond = 2;
    for (const scsi_cntlr_rec& c : scsi_cntlrs)
        cond = fold_condition(cond, c.condition);
    if (!mib_obj)
        return;
    put(mib_obj, 2, cond);
    write_always(mib_obj);
}
