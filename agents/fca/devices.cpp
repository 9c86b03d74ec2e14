/*
 * Builds two device tables at start-up and serves controller and node lookups from them, with
 * handles allocated on the heap that the caller gives back through free_handle. Calls must come in
 * order: scan_fc_devices fills and sorts the device table, group_fc_devices numbers its entries,
 * and scan_nciss_ctlrs then continues the numbering from the count grouping left. Walks take the
 * previous handle and return the next one; a return of 0 with a null handle is the end of the
 * walk, not an error. Array nodes are recognised by sending each candidate a 66h command, whose
 * reply stays in the caller's buffer.
 */
#include "agents/fca/devices.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/devices/nciss.h"
#include "agent/devices/pcibios.h"
#include "agents/fca/bmic.h"
#include "agents/fca/fcdriver.h"
#include "agents/fca/passthru.h"
#include "common/bytes.h"
#include "hw/hw.h"

namespace {

// One count serves both arrays: after grouping, node[i] describes dev[i], so sorting dev again
// without regrouping would break the pairing. ctlrs counts fibre-channel controllers only. restart
// is used up by the next node walk call, and versions_told keeps the driver versions from being
// printed twice.
struct {
    fc_device dev[FC_MAX_DEVICES];
    fc_node_entry node[FC_MAX_DEVICES];
    int count = 0;
    int ctlrs = 0;
    bool restart = false;
    bool versions_told = false;
} tables;

void print_errno(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
}

// Whether the SCSI host behind an sd node is one the fibre-channel driver runs: the kernel
// names the host, the driver lists its hosts in its /proc/scsi directory.
bool run_by_fc_driver(int fd)
{
    uint8_t b[sizeof(scsi_idlun)] = {};
    if (hw_request(fd, SCSI_GET_IDLUN, b) != 0)
        return false;
    scsi_idlun id;
    std::memcpy(&id, b, sizeof id);
    // The host number is the top byte of dev_id: 0x02010003 gives 2, so the entry looked for is
    // "2" under FC_PROC_DIR.
    std::string path = std::string(FC_PROC_DIR) + "/" + std::to_string(id.dev_id >> 24);
    return hw_access(path, R_OK);
}

// The reply buffer is copied out even when the request fails, so a caller tests the return value
// before it uses info.
int fc_pci_info_of(int fd, fc_pci_info* info)
{
    uint8_t b[sizeof(fc_pci_info)] = {};
    int r = hw_request(fd, FC_GET_PCI_INFO, b);
    std::memcpy(info, b, sizeof b);
    return r;
}

// Returns null when memory runs out instead of throwing, which is why callers test the result.
// Fields a caller does not set keep their initial values.
ctlr_handle* new_handle()
{
    return new (std::nothrow) ctlr_handle{};
}

}  // namespace

std::span<fc_device> fc_devices()
{
    return {tables.dev, size_t(tables.count)};
}

std::span<fc_node_entry> fc_nodes()
{
    return {tables.node, size_t(tables.count)};
}

int fc_ctlr_count()
{
    return tables.ctlrs;
}

int total_ctlr_count()
{
    return tables.ctlrs + int(nciss_ctlrs().size());
}

void reset_device_tables()
{
    tables.count = tables.ctlrs = 0;
    clear_nciss_ctlrs();
    tables.restart = false;
    tables.versions_told = false;
}

void add_fc_device(const fc_device& d)
{
    // A device that comes when the table is full is dropped without a message, and its descriptor
    // is not closed here.
    if (tables.count < FC_MAX_DEVICES)
        tables.dev[tables.count++] = d;
}

// Keeps the descriptor of each accepted disk open in the table, since later commands go through
// it; rejected disks are closed at once. Gaps in the letters are skipped rather than ending the
// scan. Returns the number of devices found.
int scan_fc_devices()
{
    for (char c = 'a'; c <= 'z' && tables.count < FC_MAX_DEVICES; ++c) {
        char path[16];
        std::snprintf(path, sizeof path, "/dev/sd%c", c);
        int fd = hw_open(path, O_RDONLY);
        if (fd < 0)
            continue;
        if (!run_by_fc_driver(fd)) {
            hw_close(fd);
            continue;
        }
        uint8_t addr[12] = {};
        if (hw_request(fd, FC_GET_ADDRESS, addr) < 0) {
            hw_close(fd);
            continue;
        }
        // A device whose PCI information cannot be read stays in the table at bus 0, device 0,
        // function 0.
        fc_device d{fd, 0, 0, 0};
        fc_pci_info pci{};
        if (fc_pci_info_of(fd, &pci) < 0) {
            print_errno("ioctl");
        } else {
            d.bus = pci.bus;
            // dev_fn packs the device in its upper five bits and the function in its lower three:
            // 0x29 is device 5, function 1.
            d.dev = pci.dev_fn >> 3;
            d.fn = pci.dev_fn & 7;
        }
        tables.dev[tables.count++] = d;
    }
    // Grouping compares neighbours only, so nodes of one adapter must be adjacent before it runs.
    sort_fc_devices();
    return tables.count;
}

void sort_fc_devices()
{
    // Device is below 32 and function below 8, so device * 8 + function stays under 256 and keys
    // of different places never collide: bus 1, device 2, function 1 gives 273. The stable sort
    // keeps nodes of one adapter in scan order, which then decides their node numbers.
    auto key = [](const fc_device& d) { return d.bus * 256 + d.dev * 8 + d.fn; };
    std::stable_sort(tables.dev, tables.dev + tables.count,
                     [&](const fc_device& a, const fc_device& b) { return key(a) < key(b); });
}

// Gives entries at the same bus, device and function one controller number and counts nodes up
// from 0 within it. Devices at 1:2.0, 1:2.0 and 1:3.0 become controller/node 0/0, 0/1 and 1/0, and
// ctlrs ends at 2. Controller and node numbers therefore have no gaps, which the walks rely on.
int group_fc_devices()
{
    tables.ctlrs = 0;
    for (int i = 0; i < tables.count; ++i) {
        const fc_device& d = tables.dev[i];
        fc_node_entry& n = tables.node[i];
        n.fd = d.fd;
        n.slot = uint8_t(pci_get_slot_number(d.bus, d.dev * 8 + d.fn));
        if (i == 0) {
            n.ctlr = 0;
            n.node = 0;
            tables.ctlrs = 1;
        } else {
            const fc_device& p = tables.dev[i - 1];
            if (p.bus == d.bus && p.dev == d.dev && p.fn == d.fn) {
                n.ctlr = tables.node[i - 1].ctlr;
                n.node = uint8_t(tables.node[i - 1].node + 1);
            } else {
                n.ctlr = uint8_t(tables.node[i - 1].ctlr + 1);
                n.node = 0;
                ++tables.ctlrs;
            }
        }
    }
    return 0;
}

int scan_nciss_ctlrs()
{
    for (int c = 0; c < NCISS_MAX_CTLRS; ++c) {
        int fd = nciss_open(c);
        if (fd < 0)
            continue;
        nciss_pci_info pci{};
        int r = nciss_get_pci_info(fd, &pci);
        if (r != 0) {
            std::printf("Status = %d\n", r);
            hw_close(fd);
            continue;
        }
        nciss_ctlr_entry e{};
        e.fd = fd;
        // The number is the fibre-channel count plus the entries already added: with 2
        // fibre-channel controllers and one entry, the next is 3. A controller skipped above uses
        // up no number.
        e.ctlr = uint8_t(tables.ctlrs + int(nciss_ctlrs().size()));
        e.slot = uint8_t(pci_get_slot_number(pci.bus, pci.dev_fn));
        // The table takes over the descriptor only when the entry is added; otherwise it is closed
        // here so that it does not leak.
        if (!add_nciss_ctlr(e))
            hw_close(fd);
    }
    return 0;
}

// Tries the fibre-channel table first and then the second-generation one. For fibre channel the
// first matching entry is used, which after grouping is the controller's node 0. On success the
// caller owns the handle; on failure out is null.
int ctlr_handle_by_number(uint32_t number, ctlr_handle** out)
{
    *out = nullptr;
    ctlr_handle* h = new_handle();
    if (!h)
        return -1;
    for (int i = 0; i < tables.count; ++i)
        if (tables.node[i].ctlr == number) {
            h->device = tables.node[i].fd;
            h->kind = HANDLE_FC_CTLR;
            h->ctlr = number;
            h->node = tables.node[i].node;
            h->slot = tables.node[i].slot;
            *out = h;
            return 0;
        }
    delete h;
    return nciss_handle_by_number(number, out);
}

int nciss_handle_by_number(uint32_t number, ctlr_handle** out)
{
    *out = nullptr;
    for (const nciss_ctlr_entry& c : nciss_ctlrs())
        if (c.ctlr == number) {
            ctlr_handle* h = new_handle();
            if (!h)
                return -1;
            h->device = c.fd;
            h->kind = HANDLE_NCISS;
            h->ctlr = number;
            h->slot = c.slot;
            *out = h;
            return 0;
        }
    return -1;
}

int node_handle(uint32_t ctlr, uint32_t node, ctlr_handle** out)
{
    *out = nullptr;
    // This runs before the lookup, so it also takes effect when no handle can be made.
    set_request_target(ctlr, node);
    ctlr_handle* c = nullptr;
    if (ctlr_handle_by_number(ctlr, &c) != 0)
        return -1;
    int r = node_from_ctlr(c, node, out);
    // node_from_ctlr builds a handle of its own, so the controller's handle can go whether or not
    // that worked.
    free_handle(c);
    return r;
}

int node_from_ctlr(const ctlr_handle* ctlr, uint32_t node, ctlr_handle** out)
{
    *out = nullptr;
    if (!ctlr)
        return -1;
    if (ctlr->kind == HANDLE_NCISS) {
        ctlr_handle* h = nullptr;
        if (ctlr_handle_by_number(ctlr->ctlr, &h) != 0)
            return -1;
        // The node number is the first four LUN bytes read as little-endian, and this writes them
        // back: 0xC0000001 becomes 01 00 00 C0. next_nciss_node makes the number the opposite way,
        // so the two must change together.
        for (int i = 0; i < 4; ++i)
            h->lun[i] = uint8_t(node >> (8 * i));
        *out = h;
        return 0;
    }
    for (int i = 0; i < tables.count; ++i)
        if (tables.node[i].ctlr == ctlr->ctlr && tables.node[i].node == node) {
            ctlr_handle* h = new_handle();
            if (!h)
                return -1;
            h->device = tables.node[i].fd;
            h->ctlr = ctlr->ctlr;
            h->node = node;
            *out = h;
            return 0;
        }
    return -1;
}

void free_handle(ctlr_handle* h)
{
    delete h;
}

// Finds the first controller numbered above prev, or the first of all when prev is null. At the
// end of the walk number and slot are left untouched, so a caller tests out before it reads them.
int next_ctlr(const ctlr_handle* prev, ctlr_handle** out, uint32_t* number, uint8_t* slot)
{
    *out = nullptr;
    int start = prev ? int(prev->ctlr) + 1 : 0;
    for (int n = start; n < tables.ctlrs; ++n) {
        ctlr_handle* h = nullptr;
        if (ctlr_handle_by_number(uint32_t(n), &h) == 0) {
            *out = h;
            *number = uint32_t(n);
            *slot = uint8_t(h->slot);
            return 0;
        }
    }
    // Starting again from the same number is harmless, because fibre-channel numbers match no
    // second-generation entry. With 2 fibre-channel controllers and 1 other, a walk after
    // controller 1 skips the first loop and finds number 2 here.
    for (int n = start; n < total_ctlr_count(); ++n) {
        ctlr_handle* h = nullptr;
        if (nciss_handle_by_number(uint32_t(n), &h) == 0) {
            *out = h;
            *number = uint32_t(n);
            *slot = uint8_t(h->slot);
            return 0;
        }
    }
    return 0;
}

namespace {

// A node whose 66h puts its controller in a slot other than 0 or 1 is not an array node a box
// can hold.
bool box_slot_valid(uint32_t ctlr, uint32_t node, std::span<const uint8_t> reply66)
{
    if (reply66[0] <= 1)
        return true;
    std::fprintf(stderr, "controller %u node %u: box slot %u is not 0 or 1, node skipped\n", ctlr,
                 node, reply66[0]);
    return false;
}

// Finds the next LUN that answers as an array controller. The list and the position live in the
// controller's handle, so one walk must use the same handle throughout. An entry of eight zero
// bytes with a return of 0 means the list is used up.
int next_nciss_array(ctlr_handle* c, bool have_prev, uint8_t* entry, std::span<uint8_t> buf,
                     uint8_t* not_ready)
{
    std::memset(entry, 0, 8);
    if (!have_prev)
        c->lun_list.clear();
    if (c->lun_list.empty()) {
        c->lun_list.assign(LUN_LIST_SIZE, 0);
        int r = report_physical_luns(c, LUN_LIST_SIZE, c->lun_list.data());
        if (r != 0) {
            // An empty list makes the next call ask again; left filled with zeros it would be
            // taken for a list already read.
            c->lun_list.clear();
            return r;
        }
        c->lun_count = lun_list_entries(c->lun_list);
        c->lun_pos = 0;
    }
    uint8_t inq[96];
    for (; c->lun_pos < c->lun_count; ++c->lun_pos) {
        // Entries follow the 8-byte header, so position 2 is at offset 24. The cheap test of the
        // address bits comes first and saves a command for each LUN it rules out.
        const uint8_t* e = &c->lun_list[8 + 8 * c->lun_pos];
        if (!lun_may_be_array(e))
            continue;
        std::memset(inq, 0, sizeof inq);
        uint32_t got = 0;
        if (nciss_inquiry(c, e, 0, sizeof inq, inq, &got) != 0)
            continue;
        if (!is_array_inquiry(inq))
            continue;
        std::fill(buf.begin(), buf.end(), 0);
        uint8_t nr = 0;
        int r = nciss_bmic_66h(c, e, buf.data(), &nr);
        if (r == 0 && buf[4] == 0)
            r = -1;  // no box serial: not an array controller that answers
        if (r == 0 && !box_slot_valid(c->ctlr, le32(std::span<const uint8_t>(e, 8), 0),
                                      buf))
            r = -1;
        if (r != 0) {
            // The flag is only raised here, never lowered, so it gathers over the LUNs passed by.
            // A failing LUN does not end the walk.
            if (nr && not_ready)
                *not_ready = 1;
            continue;
        }
        std::memcpy(entry, e, 8);
        // The return skips the loop's own increment; without this step the next call would find
        // the same array again.
        ++c->lun_pos;
        return 0;
    }
    return 0;
}

int next_nciss_node(ctlr_handle* c, const ctlr_handle* prev, ctlr_handle** out,
                    uint32_t* node_number, std::span<uint8_t> buf, uint8_t* not_ready)
{
    if (c->kind != HANDLE_NCISS)
        return -1;
    uint8_t entry[8];
    int r = next_nciss_array(c, prev != nullptr, entry, buf, not_ready);
    if (r != 0)
        return r;
    // An accepted entry has the top two bits of byte 3 set, so all zeros can only be the end of
    // the list.
    if (std::all_of(entry, entry + 8, [](uint8_t b) { return b == 0; }))
        return 0;
    uint32_t value = le32(entry, 0);
    r = node_from_ctlr(c, value, out);
    if (r == 0)
        *node_number = value;
    return r;
}

}  // namespace

int next_array_node(ctlr_handle* ctlr, const ctlr_handle* prev, ctlr_handle** out,
                    uint32_t* node_number, std::span<uint8_t> buf, uint8_t* not_ready)
{
    // prev is read for its node number, so it must still be allocated when this is called. The
    // restart flag is cleared before the arguments are checked, so even a rejected call uses it
    // up.
    uint32_t first = prev && !tables.restart ? prev->node + 1 : 0;
    // A second-generation node's number is its LUN value; the walk keeps its own position.
    tables.restart = false;
    *out = nullptr;
    *node_number = 0;
    if (!ctlr || buf.size() < BMIC_66H_LEN)
        return -1;
    if (ctlr->kind == HANDLE_NCISS)
        return next_nciss_node(ctlr, prev, out, node_number, buf, not_ready);
    // Node numbers within a controller run from 0 without gaps, so the number of its entries is
    // also the limit of the walk.
    uint32_t count = 0;
    for (int i = 0; i < tables.count; ++i)
        if (tables.node[i].ctlr == ctlr->ctlr)
            ++count;
    // A handle that could not be had is remembered while later nodes are still tried. The walk
    // returns -1 only if none of those answers; a later array node still gives 0.
    int result = 0;
    for (uint32_t n = first; n < count; ++n) {
        ctlr_handle* h = nullptr;
        if (node_handle(ctlr->ctlr, n, &h) != 0) {
            result = -1;
            continue;
        }
        node_is_array(h);
        std::fill(buf.begin(), buf.end(), 0);
        uint8_t nr = 0;
        int r = bmic_66h(h, buf.data(), &nr);
        if (r == 0 && !box_slot_valid(ctlr->ctlr, n, buf))
            r = -1;
        if (r != 0) {
            // Not an array node; only a handle that cannot be had fails the walk.
            free_handle(h);
            if (nr && not_ready)
                *not_ready = 1;
            continue;
        }
        *out = h;
        *node_number = n;
        return 0;
    }
    return result;
}

// Sends command C3h with the buffer length in bytes 6 to 9, highest byte first: 8008 is 0x1F48,
// sent as 00 00 1F 48. The request's LUN is left at its initial value, so no physical LUN is
// named.
int report_physical_luns(ctlr_handle* h, uint32_t length, uint8_t* buf)
{
    nciss_request q{};
    q.cdb[0] = 0xC3;
    q.cdb[6] = uint8_t(length >> 24);
    q.cdb[7] = uint8_t(length >> 16);
    q.cdb[8] = uint8_t(length >> 8);
    q.cdb[9] = uint8_t(length);
    q.cdb_len = 12;
    uint32_t got = 0;
    return nciss_passthru(h, &q, length, buf, &got);
}

int nciss_inquiry(ctlr_handle* h, const uint8_t* lun, uint8_t page, uint32_t length,
                  uint8_t* buf, uint32_t* got)
{
    nciss_request q{};
    std::memcpy(q.lun, lun, 8);
    q.cdb[0] = 0x12;
    // The low bit of byte 1 asks for a vital product data page; page 0 is used here to mean the
    // standard inquiry.
    q.cdb[1] = page ? 1 : 0;
    q.cdb[2] = page;
    // The command has a single length byte, so length must stay within 255; the walk asks for 96.
    q.cdb[4] = uint8_t(length);
    q.cdb_len = 6;
    return nciss_passthru(h, &q, length, buf, got);
}

int nciss_bmic_66h(ctlr_handle* h, const uint8_t* lun, uint8_t* buf, uint8_t* not_ready)
{
    bmic_req r = bmic_make(0x66, 0, BMIC_66H_LEN);
    // The flag is lowered first and raised only after a failure, so it describes this command
    // alone. The walk passes a local flag for that reason and merges it into its own.
    if (not_ready)
        *not_ready = 0;
    int rc = bmic_over_nciss(h, &r, buf, lun);
    if (rc != 0 && not_ready && bmic_not_ready(r))
        *not_ready = 1;
    return rc;
}

bool is_array_controller_product(const uint8_t* product16)
{
    static const char* const names[] = {"ARRAY CONTROLLER", "FIBRE ARRAY", "ARRAY SHELF",
                                        "ARRAY RACK"};
    // Only the length of each name is compared, so padding after a shorter one does not matter.
    // The longest name is exactly 16 characters, so no comparison reads past the field.
    for (const char* n : names)
        if (std::memcmp(product16, n, std::strlen(n)) == 0)
            return true;
    return false;
}

uint32_t lun_list_entries(std::span<const uint8_t> list)
{
    if (list.size() < 8)
        return 0;
    uint32_t len = be32(list, 0);
    // Both limits round down to whole entries. For an 8008-byte list, a length of 24 gives 3
    // entries, and a length of 16000 gives 1000 rather than 2000, which keeps the walk inside the
    // buffer.
    return std::min<uint32_t>(len / 8, uint32_t((list.size() - 8) / 8));
}

bool lun_may_be_array(const uint8_t* entry)
{
    return (entry[3] & 0xC0) == 0xC0;
}

bool is_array_inquiry(std::span<const uint8_t> inq)
{
    // The size test comes first because the product field ends at byte 31. The mask drops the
    // upper three bits of byte 0, leaving the device type, 0Ch for a storage array controller.
    return inq.size() >= 32 && (inq[0] & 0x1F) == 0x0C && std::memcmp(&inq[8], "NORVEX", 6) == 0 &&
           is_array_controller_product(&inq[16]);
}

uint8_t host_model_of(uint16_t vendor, uint16_t model)
{
    // Model numbers mean something only within one vendor, so the vendor is tested before the
    // model.
    if (vendor != (MAKER_PCI_VENDOR & 0xFFFF))
        return 1;
    switch (model) {
    case HOST_MODEL_A0EC:
        return 2;
    case HOST_MODEL_7200:
        return 3;
    case HOST_MODEL_A0FC:
        return 4;
    default:
        return 1;
    }
}

// Fails only for a null argument. When the PCI information cannot be read it still returns 0, with
// model 1 and no_data set.
int get_host_info(const ctlr_handle* h, host_info* info, int flag)
{
    if (!h || !info)
        return -1;
    if (!tables.versions_told) {
        // Set before the drivers are asked, so a failed request is not repeated on later calls.
        tables.versions_told = true;
        // Each driver is asked on a device of its own.
        if (tables.ctlrs > 0) {
            uint8_t b[4] = {};
            if (hw_request(tables.node[0].fd, FC_GET_VERSION, b) < 0) {
                print_errno("ioctl");
            } else {
                // The major number is above bit 15 and the other two take a byte each: 0x00020105
                // prints as 2.1.5.
                uint32_t v = le32(b, 0);
                std::fprintf(stderr, "Norvex FCP-SCSI Driver version = %d.%d.%d\n", v >> 16,
                             v >> 8 & 0xFF, v & 0xFF);
            }
        }
        if (!nciss_ctlrs().empty()) {
            uint32_t v = 0;
            if (nciss_get_driver_version(nciss_ctlrs()[0].fd, &v) != 0)
                print_errno("ioctl");
            else
                std::fprintf(stderr, "Norvex CISS Driver version %d.%d.%d\n",
                             nciss_version_major(v), nciss_version_minor(v),
                             nciss_version_patch(v));
        }
    }
    bool known = false;
    board_numbers board{};
    // The two drivers take different requests and order the board word differently, so the device
    // decides both the request and the split.
    if (is_nciss_device(h->device)) {
        nciss_pci_info pci{};
        if (nciss_get_pci_info(h->device, &pci) != 0) {
            print_errno("ioctl");
        } else {
            known = true;
            board = nciss_board_numbers(pci.board_id);
        }
    } else {
        fc_pci_info pci{};
        if (fc_pci_info_of(h->device, &pci) < 0) {
            print_errno("ioctl");
        } else {
            known = true;
            board = fc_board_numbers(pci.board_id);
        }
    }
    info->model = known ? host_model_of(board.vendor, board.model) : 1;
    info->no_data = info->model == 1 ? 1 : 0;
    info->status = 2;
    // Eight zero bytes make sixteen hex digits, which with the terminator fit the 17 bytes of wwn;
    // no name is read from the adapter.
    const uint8_t zero[8] = {};
    hex_string(info->wwn, zero, sizeof zero);
    return 0;
}

void set_node_walk_restart()
{
    // The next call of next_array_node clears this whichever kind of controller it walks, so it
    // should be set directly before the walk it is meant for.
    tables.restart = true;
}

void clear_node_walk_restart()
{
    tables.restart = false;
}

int node_is_array(const ctlr_handle*)
{
    // Each node is accepted here; the 66h command in next_array_node is what sorts out those that
    // are not arrays.
    return 1;
}

int nodes_invalidated()
{
    return 0;
}

int node_scsi_address(const ctlr_handle*, uint8_t*, uint8_t*, uint8_t*)
{
    // The three outputs are not written, so they keep what the caller put in them.
    return 0;
}

int alloc_zeroed(size_t size, uint8_t** out)
{
    *out = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    return *out ? 0 : -1;
}

int free_if_set(uint8_t* block)
{
    std::free(block);
    return 0;
}
