/*
 * Builds and rebuilds the in-memory model of hosts, nodes, storage boxes, controllers and drives
 * from controller replies. CreateFcaLists walks the controllers, build_nodes the nodes behind one,
 * and build_box turns a node's replies into a box, its controller and its drive lists with the
 * help of the decode functions. A rebuild detaches an old list, takes back records that still
 * match and frees the rest, so lasting records keep their values. Boxes sit in one file-wide list
 * and are shared by nodes through reference counts, which are counted afresh at the end. The code
 * here takes no lock, so builds must not overlap.
 */
#include "agents/fca/model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "agents/fca/bmic.h"
#include "agents/fca/boxes.h"
#include "agents/fca/devices.h"
#include "agents/fca/enclosure.h"
#include "agents/fca/passthru.h"
#include "common/bytes.h"

fca_list FcaList{};

namespace {

storage_box* box_head = nullptr;
uint16_t box_counter = 0;

// ---- reply readers (common/bytes.h: nothing is read past the reply) ---------------------

// A text field of the reply, cut to what the reply holds.
void text_of(char* dst, size_t n, std::span<const uint8_t> r, size_t off, size_t len)
{
    // Indexing a span at or past its end is undefined, so an offset outside the reply gives an
    // empty string instead. The buffer needs room for at least one byte.
    if (off >= r.size()) {
        dst[0] = 0;
        return;
    }
    fca_copy_text(dst, n, &r[off], std::min(len, r.size() - off));
}

template <size_t N>
void text_of(char (&dst)[N], std::span<const uint8_t> r, size_t off, size_t len)
{
    text_of(dst, N, r, off, len);
}

// Two digits per byte plus the terminator have to fit: a char[17] takes 8 bytes, a char[7] takes
// 3. More than 8 bytes are never converted.
template <size_t N>
void hex_of(char (&dst)[N], std::span<const uint8_t> r, size_t off, size_t len)
{
    static_assert(N >= 1);
    uint8_t b[8] = {};
    len = std::min({len, sizeof b, (N - 1) / 2});
    for (size_t i = 0; i < len; ++i)
        b[i] = le8(r, off + i);
    hex_string(dst, b, len);
}

template <size_t N>
void copy_name(char (&dst)[N], const char* name)
{
    std::snprintf(dst, N, "%s", name);
}

// ---- ID_CTLR ---------------------------------------------------------------------------------

constexpr size_t ID_LOG_DRIVES = 0;
constexpr size_t ID_FW = 5;
// A drive map comes in two forms in this reply: a 32-bit word here and a 16-byte mask at the
// matching _EXT offset. The two masks lie back to back, at 54 to 69 for present drives and 70 to
// 85 for external ones.
constexpr size_t ID_PRESENT = 18;
constexpr size_t ID_PRESENT_EXT = 54;
constexpr size_t ID_EXTERNAL = 22;
constexpr size_t ID_EXTERNAL_EXT = 70;
constexpr size_t ID_BOARD = 26;
constexpr size_t ID_PRODUCT_REV = 40;
constexpr size_t ID_GEOMETRY = 41;
constexpr size_t ID_BUSES = 44;
constexpr size_t ID_BAYS = 53;
constexpr size_t ID_RED_MODES = 105;
constexpr size_t ID_RED_STATUS = 107;

// Standby needs one of the two low mode bits set and status bit 2 clear: modes 1 with status 0 is
// standby, modes 1 with status 4 is not, and modes 0 never is.
bool standby_of(std::span<const uint8_t> id)
{
    return (le8(id, ID_RED_MODES) & 3) != 0 && (le8(id, ID_RED_STATUS) & 4) == 0;
}

// The box's drive maps in its geometry.
drv_map map_of(const storage_box* box, std::span<const uint8_t> r, size_t plain, size_t ext)
{
    // Passes both forms of the map along with the box's geometry, so decode_box_identity must have
    // set extended, buses and bays before.
    drv_map m;
    uint8_t masks[16];
    for (size_t i = 0; i < sizeof masks; ++i)
        masks[i] = le8(r, ext + i);
    drvmap_init(box->extended, box->buses, box->bays, le32(r, plain), masks, &m);
    return m;
}

// Starting value for maps that are built up with drvmap_or; it gets the same geometry as the maps
// from map_of that are merged into it.
drv_map empty_map(const storage_box* box)
{
    drv_map m;
    drvmap_init(box->extended, box->buses, box->bays, 0, nullptr, &m);
    return m;
}

// ---- records ---------------------------------------------------------------------------------

template <typename T>
T* take_by(T** list, auto key_of, auto key)
{
    // Walks the links rather than the records, so the head needs no special case. The record found
    // comes back detached and belongs to the caller, who must insert or delete it; null means that
    // no key matched.
    for (T** p = list; *p; p = &(*p)->next)
        if (key_of(*p) == key) {
            T* t = *p;
            *p = t->next;
            t->next = nullptr;
            return t;
        }
    return nullptr;
}

// Keeps the list in ascending key order. A record whose key is already present goes in front of
// its equal.
template <typename T>
void insert_by(T** list, T* rec, auto key_of)
{
    T** p = list;
    while (*p && key_of(*p) < key_of(rec))
        p = &(*p)->next;
    rec->next = *p;
    *p = rec;
}

// Gets the head by value, so the caller's own pointer still names freed memory afterwards and has
// to be reset or dropped.
template <typename T>
void release_list(T* list)
{
    while (list) {
        T* n = list->next;
        delete list;
        list = n;
    }
}

// Unlinks first, while the box's next pointer can still be read. Nodes that point at the box must
// have let go of it by now.
void release_box(storage_box* box)
{
    unlink_box(1, box);
    release_list(box->log_drives);
    release_list(box->phys_drives);
    release_list(box->spares);
    delete box->ctlrs[0];
    delete box->ctlrs[1];
    delete box;
}

// Copies the box index into the parts, so b->index has to be set before the call. Parts are
// numbered from 1 although the arrays start at 0.
void box_defaults(storage_box* b)
{
    b->conn_type = b->overall_condition = b->model = b->backplane_condition = 1;
    b->pwr_condition = b->fan_condition = b->temp_condition = 1;
    b->ctlr_condition = b->log_condition = b->phys_condition = 1;
    for (int i = 0; i < 2; ++i) {
        b->io_slots[i] = {b->index, uint8_t(i + 1), 2};
        pwr_supply& p = b->power[i];
        p.box_index = b->index;
        p.index = uint8_t(i + 1);
        p.bay = p.condition = p.status = p.ups_status = 1;
    }
    b->fan.box_index = b->index;
    b->fan.index = 1;
    b->fan.condition = b->fan.location = b->fan.status = 1;
    for (int i = 0; i < 3; ++i) {
        temp_sensor& t = b->temps[i];
        t.box_index = b->index;
        t.index = uint8_t(i + 1);
        t.condition = t.location = t.status = 1;
    }
    for (int i = 0; i < BOX_BACKPLANES; ++i) {
        backplane_info& p = b->backplanes[i];
        p.box_index = b->index;
        p.index = uint8_t(i + 1);
        p.duplex = p.absent = p.condition = p.version = 1;
        p.fan_status = p.temp_status = p.power_status = p.placement = 1;
    }
}

// The order of the decoders matters: the identity gives the serial that the name may fall back on
// and the bus count for the loop, and the name must be there before the parts copy it. A standby
// controller is not asked for backplanes.
int fill_box(ctlr_handle* h, storage_box* box, std::span<const uint8_t> r66, bool standby,
             std::span<const uint8_t> id)
{
    decode_box_identity(box, r66, id);
    std::vector<uint8_t> r64(BMIC_64H_LEN, 0);
    int r = bmic_64h(h, r64.data());
    if (r != 0)
        return r;
    decode_box_name(box, r64);
    decode_box_parts(box, r66);
    if (!standby)
        for (uint8_t b = 0; b < box->buses && b < BOX_BACKPLANES; ++b) {
            box->backplanes[b].box_index = box->index;
            box->backplanes[b].index = uint8_t(b + 1);
            r = read_backplane(h, box, b);
            if (r != 0)
                return r;
        }
    return 0;
}


// Maps the controller's mode number to the published value; mode 4 and anything above 5 give 1.
uint8_t fault_tolerance_of(uint16_t mode)
{
    switch (mode) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 3;
    case 3: return 5;
    case 5: return 7;
    default: return 1;
    }
}

// Asks units 0 to 31 until count configured ones are found, as unit numbers may have gaps. Besides
// the list it fills box->used_map with data and spare drives, and adds the spare drives to *spares
// for build_spares.
int build_log_drives(ctlr_handle* h, storage_box* box, unsigned count, drv_map* spares)
{
    box->used_map = empty_map(box);
    std::vector<uint8_t> r50(BMIC_50H_LEN), r10(BMIC_10H_LEN), r70(BMIC_70H_LEN);
    log_drive* old = box->log_drives;
    log_drive* fresh = nullptr;
    box->log_drives = nullptr;
    auto num = [](const log_drive* l) { return l->number; };
    unsigned found = 0;
    int result = 0;
    for (unsigned unit = 0; unit < 32 && found < count; ++unit) {
        std::fill(r50.begin(), r50.end(), 0);
        int r = bmic_50h(h, uint8_t(unit), r50.data());
        if (r == FCA_UNIT_NOT_CONFIGURED)
            continue;  // a gap in the unit numbers, as a data-drive count of 0 says elsewhere
        if (r != 0) {
            result = r;
            break;
        }
        uint16_t drives = le16(r50, 10);
        if (drives == 0)
            continue;
        ++found;
        drv_map data = map_of(box, r50, 46, 98), spare = map_of(box, r50, 52, 114);
        drvmap_or(&box->used_map, &data, &box->used_map);
        drvmap_or(&box->used_map, &spare, &box->used_map);
        drvmap_or(spares, &spare, spares);
        log_drive* l = take_by(&old, num, uint8_t(unit + 1));
        // The same unit number does not prove the same logical drive. A changed signature or
        // number of data drives means it was configured anew, so the old record with its cached
        // values goes.
        if (l && (l->signature != le32(r50, 0) || l->data_drives != drives)) {
            delete l;
            l = nullptr;
        }
        if (!l) {
            l = new (std::nothrow) log_drive{};
            if (!l) {
                result = -1;
                break;
            }
            l->box_index = box->index;
            l->signature = le32(r50, 0);
            l->number = uint8_t(unit + 1);
            l->data_drives = drives;
            l->fault_tol = fault_tolerance_of(le16(r50, 12));
            // One count byte followed by up to 32 drive ids.
            uint8_t ids[33];
            drvmap_list(ids, &data, 32, 0);
            l->drive_count = ids[0];
            std::memcpy(l->drive_ids, ids + 1, ids[0]);
            l->rebuild_blocks = le32(r50, 78);
            l->percent_rebuild = 255;
            l->last_spare_bit = 255;
            std::fill(r10.begin(), r10.end(), 0);
            r = bmic_10h(h, uint8_t(unit), r10.data());
            if (r != 0) {
                delete l;
                result = r;
                break;
            }
            l->block_size = le16(r10, 0);
            l->blocks = le32(r10, 2);
            // Blocks per MiB come first, which avoids a 32-bit overflow: with 512-byte blocks,
            // 71132000 / 2048 gives 34732. A 16-bit block size keeps the divisor at 16 or more,
            // and size 0 gives 0.
            l->size_mb = l->block_size ? l->blocks / (1048576u / l->block_size) : 0;
            std::fill(r70.begin(), r70.end(), 0);
            // This request may fail without failing the build; -1 then marks the value as unknown.
            // A raw 150 becomes 15.
            l->auto_rel = bmic_70h(h, uint8_t(unit), r70.data()) == 0 ? le16(r70, 100) / 10 : -1;
        }
        // From here on reused records are updated too: the box may have been renamed and the
        // spares reassigned, while the fields above are read only for a new record.
        copy_name(l->box_name, box->name);
        l->spare_map = spare;
        insert_by(&fresh, l, num);
    }
    if (result != 0) {
        // What the walk had not reached stays; what it visited is dropped.
        release_list(fresh);
        box->log_drives = old;
        return result;
    }
    // Old records still here belong to units that the walk no longer found.
    release_list(old);
    box->log_drives = fresh;
    return 0;
}

// Thresholds are optional: when their request fails, an empty span makes decode_thresholds store
// its defaults and the drive is kept.
void fill_phys(phys_drive* d, const storage_box* box, uint8_t id, std::span<const uint8_t> r,
               ctlr_handle* h)
{
    decode_phys_identity(d, box, id, r);
    std::vector<uint8_t> a2(BMIC_A2H_LEN, 0);
    bool ok = bmic_a2h(h, id, a2.data()) == 0;
    decode_thresholds(&d->thresh, ok ? std::span<const uint8_t>(a2) : std::span<const uint8_t>());
}


// Asks for each candidate id in turn and reuses a record only when id and serial both match. If a
// request fails, the records already visited are freed and the unvisited old ones go back on the
// box; if memory runs out, the new ones stay and the old are freed.
int build_phys_drives(ctlr_handle* h, storage_box* box, const drv_map* candidates)
{
    std::vector<uint8_t> r15(BMIC_ID_PDRIVE_LEN);
    phys_drive* old = box->phys_drives;
    phys_drive* fresh = nullptr;
    box->phys_drives = nullptr;
    auto idof = [](const phys_drive* d) { return d->drive_id; };
    for (uint8_t id = drvmap_next(candidates, 0); id != DRV_NONE;
         id = drvmap_next(candidates, id + 1u)) {
        phys_drive* d = take_by(&old, idof, id);
        std::fill(r15.begin(), r15.end(), 0);
        int r = bmic_id_pdrive(h, id, r15.data());
        if (r != 0) {
            delete d;
            release_list(fresh);
            box->phys_drives = old;
            return r;
        }
        // Another serial under the same id means that the drive was swapped, so nothing cached
        // about the old one may stay.
        if (d && fca_text_differs(d->serial, sizeof d->serial, &r15[52], 40)) {
            delete d;
            d = nullptr;
        }
        if (!d) {
            d = new (std::nothrow) phys_drive{};
            if (!d) {
                release_list(old);
                box->phys_drives = fresh;
                return -1;
            }
            fill_phys(d, box, id, r15, h);
        }
        copy_name(d->box_name, box->name);
        insert_by(&fresh, d, idof);
    }
    release_list(old);
    box->phys_drives = fresh;
    return 0;
}

// Sends no request: the ids come from build_log_drives and the positions from box->phys_drives, so
// both lists must be built first. A reused spare keeps its status and position.
int build_spares(storage_box* box, const drv_map* spares)
{
    spare_drive* old = box->spares;
    spare_drive* fresh = nullptr;
    box->spares = nullptr;
    auto idof = [](const spare_drive* s) { return s->drive_id; };
    for (uint8_t id = drvmap_next(spares, 0); id != DRV_NONE; id = drvmap_next(spares, id + 1u)) {
        spare_drive* s = take_by(&old, idof, id);
        if (!s) {
            s = new (std::nothrow) spare_drive{};
            if (!s) {
                release_list(old);
                box->spares = fresh;
                return -1;
            }
            s->box_index = box->index;
            s->drive_id = id;
            s->status = 2;
            s->condition = 1;
            s->replaced_bay = s->percent_rebuild = s->replaced_bus = 255;
            s->bus_number = s->bay = 255;
            // The bus and bay stay 255 when no physical drive has this id.
            for (phys_drive* d = box->phys_drives; d; d = d->next)
                if (d->drive_id == id) {
                    s->bus_number = d->bus_number;
                    s->bay = d->bay;
                }
        }
        copy_name(s->box_name, box->name);
        insert_by(&fresh, s, idof);
    }
    release_list(old);
    box->spares = fresh;
    return 0;
}

void drop_node(fca_node* n)
{
    free_handle(n->handle);
    release_node_box(n);
    delete n;
}

// Nodes go before the host's handle; the next pointer is read first because drop_node frees the
// node.
void drop_host(fca_host* h)
{
    for (fca_node* n = h->nodes; n;) {
        fca_node* next = n->next;
        drop_node(n);
        n = next;
    }
    free_handle(h->handle);
    delete h;
}

// The nodes of one build: those identified and those whose controller did not answer ID_CTLR.
struct node_tally {
    unsigned read = 0;
    unsigned unread = 0;
};

// The walk leaves the 66h reply of the node it returns in buf, and build_box decodes it from
// there. Nodes are matched by number, and a known node keeps its old handle while the new one is
// freed, so no handle leaks.
int build_nodes(fca_host* host, node_tally* tally)
{
    std::vector<uint8_t> buf(BMIC_66H_LEN, 0);
    fca_node* old = host->nodes;
    host->nodes = nullptr;
    auto num = [](const fca_node* n) { return n->number; };
    ctlr_handle* nh = nullptr;
    uint32_t number = 0;
    int r = next_array_node(host->handle, nullptr, &nh, &number, buf, &FcaList.change);
    while (r == 0 && nh) {
        fca_node* n = take_by(&old, num, number);
        if (!n) {
            n = new (std::nothrow) fca_node{};
            if (!n) {
                free_handle(nh);
                r = -1;
                break;
            }
            n->handle = nh;
            n->number = number;
        } else {
            free_handle(nh);
        }
        // Inserted before build_box runs, so that a node whose build fails is owned by the host
        // and gets freed with it.
        insert_by(&host->nodes, n, num);
        bool unread = false;
        r = build_box(n, buf, &unread);
        if (r != 0)
            break;
        ++(unread ? tally->unread : tally->read);
        r = next_array_node(host->handle, n->handle, &nh, &number, buf, &FcaList.change);
    }
    // What is left was not returned by the walk, or not reached after an error. Dropping it also
    // gives up its share of a box.
    while (old) {
        fca_node* next = old->next;
        drop_node(old);
        old = next;
    }
    return r;
}

// Counts every box's and controller's users from the nodes of the model, and releases what no
// node uses: a box owns its two controller records, a node that holds a box counts on it.
void recompute_ownership(fca_list* list)
{
    // Counts are set to zero, taken anew from the nodes, and only then acted on; releasing any
    // earlier could free a box that a later host still uses.
    for (storage_box* b = box_head; b; b = b->next) {
        b->refs = 0;
        for (array_ctlr* c : b->ctlrs)
            if (c)
                c->refs = 0;
    }
    for (fca_host* h = list->hosts; h; h = h->next)
        for (fca_node* n = h->nodes; n; n = n->next)
            if (n->box) {
                ++n->box->refs;
                array_ctlr* c = n->box->ctlrs[n->slot & 1];
                if (c && n->holds_ctlr)
                    ++c->refs;
                else
                    n->holds_ctlr = 0;
            }
    for (storage_box* b = box_head; b;) {
        storage_box* next = b->next;
        if (b->refs <= 0) {
            release_box(b);
        } else {
            for (array_ctlr*& c : b->ctlrs)
                if (c && c->refs <= 0) {
                    delete c;
                    c = nullptr;
                }
        }
        b = next;
    }
}

// Published host indexes: the slot when no other host has it, else 256 + controller number.
void assign_host_indexes(fca_list* list)
{
    // With two hosts in slot 3 and controller numbers 0 and 1, the indexes are 256 and 257, while
    // a lone host in slot 5 gets 5. Slots come from an 8-bit value, so the two ranges cannot meet.
    for (fca_host* h = list->hosts; h; h = h->next) {
        bool unique = true;
        for (fca_host* o = list->hosts; o; o = o->next)
            if (o != h && o->slot == h->slot)
                unique = false;
        h->index = unique ? h->slot : 256 + h->ctlr_number;
    }
}

}  // namespace

// Fills what tells one box from another, together with its geometry. For an unknown board the
// model, connection type and slot type keep the values they had.
void decode_box_identity(storage_box* box, std::span<const uint8_t> r66,
                         std::span<const uint8_t> id)
{
    text_of(box->serial, r66, 4, FCA_NAME_LEN);
    text_of(box->sysboard_serial, r66, 180, 23);
    hex_of(box->sysboard_rev, r66, 203, 3);
    text_of(box->pwrboard_serial, r66, 212, 23);
    hex_of(box->pwrboard_rev, r66, 235, 3);
    text_of(box->scsiboard_serial, r66, 244, 23);
    hex_of(box->scsiboard_rev, r66, 267, 3);
    hex_of(box->wwn, r66, 420, 8);
    // The low bit of the first byte says which of the two controller slots answered, as 0 or 1.
    uint8_t s = le8(r66, 0) & 1;
    board_models bm = board_models_of(le32(id, ID_BOARD));
    if (bm.known) {
        box->model = bm.box_model;
        box->conn_type = bm.conn_type;
        box->io_slots[s].ctlr_type = bm.slot_ctlr_type;
    }
    // Bit 7 of the geometry byte marks a box that reports its own bus and bay counts, cut here to
    // the limits of the drive maps. Other boxes count as 2 buses of 7 bays, 14 drives.
    box->extended = (le8(id, ID_GEOMETRY) & 0x80) ? 1 : 0;
    if (box->extended) {
        box->buses = std::min(le8(id, ID_BUSES), DRV_MAX_BUSES);
        box->bays = std::min(le8(id, ID_BAYS), DRV_MAX_BAYS);
    } else {
        box->buses = 2;
        box->bays = 7;
    }
}

// A box without a name of its own goes by its serial, so the serial must be decoded first.
void decode_box_name(storage_box* box, std::span<const uint8_t> r64)
{
    if (le8(r64, 82))
        text_of(box->name, r64, 82, FCA_NAME_LEN);
    else
        copy_name(box->name, box->serial);
}

void decode_box_parts(storage_box* box, std::span<const uint8_t> r66)
{
    for (int i = 0; i < 2; ++i) {
        pwr_supply& p = box->power[i];
        // The supply blocks are 32 bytes apart, at 308 and 340.
        size_t base = 308 + 32 * i;
        p.box_index = box->index;
        p.index = uint8_t(i + 1);
        copy_name(p.box_name, box->name);
        text_of(p.serial, r66, base, 23);
        hex_of(p.board_rev, r66, base + 23, 3);
        uint8_t major = le8(r66, base + 26), minor = le8(r66, base + 27);
        // Major 1 and minor 5 print as 1.05. When both are 0 the text is left as it was.
        if (major || minor)
            std::snprintf(p.fw_rev, sizeof p.fw_rev, "%u.%02u", major, minor);
    }
    box->fan.box_index = box->index;
    box->fan.index = 1;
    copy_name(box->fan.box_name, box->name);
    text_of(box->fan.serial, r66, 276, 23);
    hex_of(box->fan.board_rev, r66, 299, 3);
    for (int i = 0; i < 3; ++i) {
        box->temps[i].box_index = box->index;
        box->temps[i].index = uint8_t(i + 1);
        copy_name(box->temps[i].box_name, box->name);
    }
}

void decode_ctlr_identity(array_ctlr* c, std::span<const uint8_t> r66,
                          std::span<const uint8_t> id)
{
    uint8_t s = le8(r66, 0) & 1;
    // The published slot is 1 or 2, while box->ctlrs and node->slot count from 0.
    c->slot = c->accel.slot = uint8_t(s + 1);
    board_models bm = board_models_of(le32(id, ID_BOARD));
    c->model = c->accel.model = bm.ctlr_model;
    uint8_t rev = le8(id, ID_PRODUCT_REV);
    // Revisions show as a single letter: 0x42 gives B, and values up to 0x40 give an empty string.
    c->product_rev[0] = rev > 0x40 ? char(rev) : 0;
    c->product_rev[1] = 0;
    text_of(c->fw_rev, id, ID_FW, 4);
    if (c->model != 4)
        hex_of(c->wwn, r66, 36, 8);
    text_of(c->serial, r66, 44, FCA_NAME_LEN);
    text_of(c->accel.serial, r66, 76, FCA_NAME_LEN);
    c->standby = standby_of(id) ? 1 : 0;
}

// Needs box->external_map and box->alt_bay up to date, since they decide the placement and which
// byte holds the bay.
void decode_phys_identity(phys_drive* d, const storage_box* box, uint8_t id,
                          std::span<const uint8_t> r)
{
    d->box_index = box->index;
    d->drive_id = id;
    uint8_t bus = le8(r, 0);
    // A bit in alt_bay, one per bus, moves the bay from byte 1 to byte 115: with alt_bay 0x02 only
    // drives on bus 1 use byte 115. The test for bus < 8 keeps the shift small.
    d->bay = bus < 8 && (box->alt_bay >> bus & 1) ? le8(r, 115) : le8(r, 1);
    d->bus_number = uint8_t(bus + 1);
    text_of(d->model, r, 12, 40);
    text_of(d->fw_rev, r, 92, 8);
    text_of(d->serial, r, 52, 40);
    std::fill(d->functest, d->functest + 3, 255);
    d->has_monitor = le8(r, 101) ? 2 : 1;
    d->hot_plug = 2;
    d->placement = drvmap_test(&box->external_map, id) ? 3 : 2;
    uint16_t bs = le16(r, 2);
    d->size_mb = bs ? le32(r, 4) / (1048576u / bs) : 0;
    d->spinup_time = 0xFFFF;
    d->prefail_monitoring = (le8(r, 104) & 4) ? 3 : 2;
    d->status = 2;
    uint8_t w = le8(r, 103);
    // Without bit 0 the width and speed are both 1. A value of 0x49 has bits 0, 3 and 6 set, which
    // gives width 2 and, if bit 0 of byte 106 is clear, speed 4. The order of the tests matters,
    // as byte 106 wins over bit 7, and bit 7 over bit 6.
    d->current_width = !(w & 1) ? 1 : (w & 4) ? 3 : 2;
    d->current_speed = !(w & 1)           ? 1
                       : !(w & 8)         ? 2
                       : (le8(r, 106) & 1) ? 6
                       : (w & 0x80)       ? 5
                       : (w & 0x40)       ? 4
                                          : 3;
    d->blink_time = -1;
    d->thresh.box_index = box->index;
    d->thresh.drive_id = id;
}

// A raw test value of 0xFFFF gives 255 and any other gives 80; the raw value is stored beside it.
// An empty reply sets the same marks as if every test value were 0xFFFF.
void decode_thresholds(thresh_info* t, std::span<const uint8_t> a2)
{
    if (!a2.empty()) {
        for (int i = 0; i < 3; ++i) {
            t->raw_functest[i] = le16(a2, 46 + 2 * i);
            t->functest[i] = t->raw_functest[i] != 0xFFFF ? 80 : 255;
        }
        t->spinup = le16(a2, 42);
        t->used_reallocs = le32(a2, 52);
    } else {
        for (int i = 0; i < 3; ++i) {
            t->raw_functest[i] = 0xFFFF;
            t->functest[i] = 255;
        }
        t->spinup = 0xFFFF;
        t->used_reallocs = 0xFFFFFFFF;
    }
}

// Stops at a zero byte, at the end of the source or when one byte is left for the terminator: 8
// characters into a buffer of 5 leave 4. A null source gives an empty string.
void fca_copy_text(char* dst, size_t n, const uint8_t* src, size_t srclen)
{
    if (!dst || n == 0)
        return;
    size_t i = 0;
    for (; src && i < srclen && i + 1 < n && src[i]; ++i)
        dst[i] = char(src[i]);
    dst[i] = 0;
}

// Cuts the new text as the stored one was cut, so a device text longer than the field does not
// look like a change. n must be the size of the stored field.
bool fca_text_differs(const char* stored, size_t n, const uint8_t* src, size_t srclen)
{
    std::vector<char> cut(n ? n : 1, 0);
    fca_copy_text(cut.data(), cut.size(), src, srclen);
    return std::strncmp(stored, cut.data(), cut.size()) != 0;
}

// The vendor is in the low 16 bits here and the board number in the high 16, the other way round
// from fc_pci_info::board_id. An unknown board still gets usable values, and known tells callers
// not to overwrite what they have.
board_models board_models_of(uint32_t board_id)
{
    const uint32_t v = MAKER_PCI_VENDOR & 0xFFFF;
    if (board_id == (0xE001u << 16 | v))
        return {2, 2, 4, 2, true};
    if (board_id == (0xE010u << 16 | v))
        return {3, 2, 4, 3, true};
    if (board_id == (0xE011u << 16 | v))
        return {4, 3, 5, 4, true};
    return {1, 1, 2, 1, false};
}

storage_box* box_list_head(int kind)
{
    return kind == 1 ? box_head : nullptr;
}

void set_box_list_head(int kind, storage_box* box)
{
    if (kind == 1)
        box_head = box;
}

uint16_t next_box_index(int kind)
{
    if (kind != 1)
        return 0;
    ++box_counter;
    // A box found again keeps its index, so a new box takes one that no box in the list holds.
    for (uint32_t i = 1; i <= 0xFFFF; ++i) {
        bool held = false;
        for (storage_box* b = box_head; b && !held; b = b->next)
            held = b->index == i;
        if (!held)
            return uint16_t(i);
    }
    return 0;
}

void reset_box_counter()
{
    box_counter = 0;
}

void reset_node_walk()
{
    set_node_walk_restart();
    reset_box_counter();
}

// The controller's count goes down before the box's, since freeing the box also frees its
// controllers. Does nothing for a node without a box, so it can be called twice.
void release_node_box(fca_node* node)
{
    if (!node || !node->box)
        return;
    storage_box* box = node->box;
    if (node->holds_ctlr) {
        array_ctlr*& c = box->ctlrs[node->slot & 1];
        if (c && --c->refs <= 0) {
            delete c;
            c = nullptr;
        }
        node->holds_ctlr = 0;
    }
    node->box = nullptr;
    if (--box->refs <= 0)
        release_box(box);
}

// Finds or creates the box for a node, then its controller record, then the drive lists. Nodes
// that report the same identity share one box. With a null unidentified, a failed ID_CTLR is
// returned as an error instead of being flagged.
int build_box(fca_node* node, std::span<const uint8_t> r66, bool* unidentified)
{
    std::vector<uint8_t> id(BMIC_ID_CTLR_LEN, 0);
    int r = bmic_id_ctlr(node->handle, id.data());
    if (r != 0 && unidentified) {
        // One controller that does not identify itself keeps what the last build gave it (the
        // refresh shows it failed); the other nodes are built all the same.
        *unidentified = true;
        return 0;
    }
    if (r != 0)
        return r;
    // Decoded with the same offsets and lengths as in decode_box_identity, so that an unchanged
    // box compares equal.
    char serial[FCA_NAME_LEN + 1], second[24], wwn[17];
    text_of(serial, r66, 4, FCA_NAME_LEN);
    text_of(second, r66, 244, 23);
    hex_of(wwn, r66, 420, 8);
    storage_box* box = node->box;
    if (box && box_identity_differs(box->serial, serial, box->scsiboard_serial, second, box->wwn,
                                    wwn) != 0)
        release_node_box(node);
    // The count goes up only when the node takes on a box; a rebuild that finds the same box must
    // not count the node twice.
    if (!node->box) {
        box = find_box(1, serial, second, wwn);
        if (!box) {
            box = new (std::nothrow) storage_box{};
            if (!box)
                return -1;
            // The index is chosen before the box joins the list, and box_defaults needs it.
            box->index = next_box_index(1);
            box_defaults(box);
            insert_box(1, box);
        }
        ++box->refs;
        node->box = box;
    }
    box = node->box;
    bool standby = standby_of(id);
    fill_box(node->handle, box, r66, standby, id);

    uint8_t s = le8(r66, 0) & 1;
    // The controller answered from the other slot of the same box, so the node gives up the record
    // it held. This needs the old node->slot, which is why the new one is stored only further
    // down.
    if (node->holds_ctlr && node->slot != s) {
        array_ctlr*& was = box->ctlrs[node->slot & 1];
        if (was && --was->refs <= 0) {
            delete was;
            was = nullptr;
        }
        node->holds_ctlr = 0;
    }
    array_ctlr*& c = box->ctlrs[s];
    // The subtraction is unsigned, so the reply has to be at least 44 bytes long.
    if (c && fca_text_differs(c->serial, sizeof c->serial, r66.data() + 44,
                              std::min<size_t>(FCA_NAME_LEN, r66.size() - 44))) {
        // Another controller in the slot: a new record, used by the same nodes.
        array_ctlr* fresh = new (std::nothrow) array_ctlr{};
        if (!fresh)
            return -1;
        // Nodes reach a controller through the box and slot, not by pointer, so carrying the count
        // over is enough for them to share the new record.
        fresh->refs = c->refs;
        delete c;
        c = fresh;
        c->box_index = c->accel.box_index = box->index;
        decode_ctlr_identity(c, r66, id);
    }
    if (!c) {
        c = new (std::nothrow) array_ctlr{};
        if (!c)
            return -1;
        c->box_index = c->accel.box_index = box->index;
        decode_ctlr_identity(c, r66, id);
    }
    node->slot = s;
    copy_name(c->box_name, box->name);
    copy_name(c->accel.box_name, box->name);
    if (!node->holds_ctlr) {
        ++c->refs;
        node->holds_ctlr = 1;
    }
    // Only a controller that is not on standby reports the drives; for a standby one the lists
    // built through its partner stay as they are. The external map comes first because the drive
    // records take their placement from it.
    if (c->standby == 0) {
        box->external_map = map_of(box, id, ID_EXTERNAL, ID_EXTERNAL_EXT);
        drv_map spares = empty_map(box);
        r = build_log_drives(node->handle, box, le8(id, ID_LOG_DRIVES), &spares);
        if (r != 0)
            return r;
        drv_map present = map_of(box, id, ID_PRESENT, ID_PRESENT_EXT), candidates;
        // Drives that a logical drive uses are asked for even when the controller does not list
        // them as present.
        drvmap_or(&present, &box->used_map, &candidates);
        r = build_phys_drives(node->handle, box, &candidates);
        if (r != 0)
            return r;
        r = build_spares(box, &spares);
        if (r != 0)
            return r;
    }
    return 0;
}

// Hosts are matched by controller number but sorted by slot. After an error the list keeps what
// was built up to then, and counts and indexes are still brought up to date, so it can be used and
// released as usual.
int CreateFcaLists(fca_list* list)
{
    if (!list)
        return -1;
    fca_host* old = list->hosts;
    list->hosts = nullptr;
    auto num = [](const fca_host* h) { return h->ctlr_number; };
    auto key = [](const fca_host* h) { return h->slot; };
    ctlr_handle* ch = nullptr;
    uint32_t number = 0;
    uint8_t slot = 0;
    node_tally tally;
    int r = next_ctlr(nullptr, &ch, &number, &slot);
    while (r == 0 && ch) {
        fca_host* h = take_by(&old, num, number);
        if (!h) {
            h = new (std::nothrow) fca_host{};
            if (!h) {
                free_handle(ch);
                r = -1;
                break;
            }
            h->handle = ch;
            h->ctlr_number = number;
            h->slot = slot;
            r = get_host_info(ch, &h->info, 0);
            if (r != 0) {
                // The host is not in the list yet, so it has to be freed here; this also frees ch,
                // which it now owns.
                drop_host(h);
                break;
            }
        } else {
            // The known host keeps its own handle, but its slot is taken anew.
            free_handle(ch);
            h->slot = slot;
        }
        insert_by(&list->hosts, h, key);
        r = build_nodes(h, &tally);
        if (r != 0)
            break;
        r = next_ctlr(h->handle, &ch, &number, &slot);
    }
    while (old) {
        fca_host* next = old->next;
        drop_host(old);
        old = next;
    }
    // Comes after the old hosts are dropped, so that their nodes no longer count as users of a
    // box.
    recompute_ownership(list);
    assign_host_indexes(list);
    list->unread_nodes = tally.unread;
    // Not one node identified: the build as a whole failed.
    if (r == 0 && tally.unread > 0 && tally.read == 0)
        r = -1;
    return r;
}

// Dropping the hosts releases the boxes their nodes counted on; the last loop frees any box still
// listed. It ends because release_box takes the head off the list.
void release_fca_lists(fca_list* list)
{
    if (!list)
        return;
    while (list->hosts) {
        fca_host* next = list->hosts->next;
        drop_host(list->hosts);
        list->hosts = next;
    }
    release_list(list->attachments);
    list->attachments = nullptr;
    while (box_head)
        release_box(box_head);
}

uint8_t fca_fault_tolerance(uint16_t mode)
{
    return fault_tolerance_of(mode);
}
