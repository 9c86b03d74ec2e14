/*
 * Turns a controller command into a driver request and takes one of two routes, chosen by
 * is_nciss_device() on the handle's device. On the fibre-channel route a CDB is built in an
 * fc_request and sent by kavo_ioctl() along with the process-wide target. On the other route a
 * nciss_request is filled and nciss_passthru() makes the driver record from it. The target and the
 * table of reported errors are file-wide state without locking, and fc_passthrough() sets the
 * target back to 0,0 before it sends.
 */
#include "agents/fca/passthru.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agent/devices/nciss.h"
#include "agents/fca/handle.h"
#include "hw/hw.h"

namespace {

struct {
    uint32_t ctlr = 0, node = 0;
} target;

// Keys already reported by note_error_once(); only the first count entries are valid, so resetting
// count is enough to forget them.
struct {
    uint32_t count = 0;
    uint32_t keys[255];
} error_keys;

constexpr uint32_t STATUS_QUERY_LEN = 1024;

bool lun_is_zero(const uint8_t* lun)
{
    return std::all_of(lun, lun + 8, [](uint8_t b) { return b == 0; });
}

// The CDB and target field of a BMIC command on the fibre-channel driver.
void fc_bmic_cdb(const bmic_req& r, fc_request& q)
{
    // Bytes 7 and 8 carry the length high byte first, so 1024 (0x400) gives 4 and 0. Only the low
    // 16 bits of the length reach the CDB.
    q.cdb[0] = 0x26;
    q.cdb[6] = r.cmd;
    q.cdb[7] = uint8_t(r.length >> 8);
    q.cdb[8] = uint8_t(r.length);
    // Which CDB byte names the unit or drive depends on the command, and some commands must also
    // repeat it in q.target. Commands not listed keep the zeros from the caller's
    // value-initialised request.
    switch (r.cmd) {
    case 0x10:
        q.cdb[1] = r.unit;
        break;
    case 0x12:
    case 0x50:
        q.cdb[1] = r.unit;
        q.target = r.unit;
        break;
    case 0x70:
        q.cdb[1] = r.unit;
        break;
    case 0x15:
    case 0x17:
        q.cdb[5] = r.param[3];
        q.target = r.param[3];
        break;
    case 0x65:
        q.cdb[5] = r.param[3];
        break;
    case 0xA0:
        q.cdb[2] = r.param[0];
        q.cdb[3] = r.param[1];
        q.cdb[4] = r.param[2];
        q.target = r.param[0];
        break;
    case 0xA2:
        q.cdb[2] = r.param[0];
        q.target = r.param[0];
        break;
    case 0xA4:
        q.cdb[2] = r.param[0];
        q.cdb[3] = r.param[1];
        q.cdb[4] = r.param[2];
        q.cdb[5] = r.param[3];
        q.target = r.param[0];
        break;
    case 0xD0:
        q.cdb[5] = 1;
        break;
    default:
        break;
    }
}

int fc_passthrough(ctlr_handle* h, bmic_req* r, uint8_t* buf)
{
    set_request_target(0, 0);
    // The driver writes into this zeroed buffer, not into the caller's, so buf stays untouched on
    // failure and may be null.
    std::vector<uint8_t> data(r->length, 0);
    fc_request q{};
    fc_bmic_cdb(*r, q);
    if (r->cmd == 0x50) {
        std::vector<uint8_t> status(STATUS_QUERY_LEN, 0);
        // The unit goes in the top byte and the command in the low 12 bits: unit 3 gives
        // 0x03000012, which kavodiag() takes apart again.
        if (kavo_info(h->device, uint32_t(r->unit) << 24 | 0x12, status.data(),
                      STATUS_QUERY_LEN) < 0) {
            std::fputs("ioctl: Can't identify logical status", stderr);
            return -1;
        }
        // A first status byte of 2 ends the call here, so the 50h request itself is not sent for
        // such a unit.
        if (status[0] == 2) {
            std::fputs("ioctl: No Logical Drives configured\n", stderr);
            return FCA_UNIT_NOT_CONFIGURED;
        }
    }
    q.length = r->length;
    q.direction = FC_DIR_FROM_CTLR;
    int rc = kavo_ioctl(h->device, FC_REQUEST, &q, data.data(), request_target_ctlr(),
                        request_target_node());
    if (rc >= 0 || r->cmd == 0x15) {
        // A failed 15h is an empty bay: the caller gets what the driver left, zeros when it
        // left nothing, never the previous drive's identity.
        size_t n = rc >= 0 ? std::min<size_t>(q.length, r->length) : r->length;
        if (buf)
            std::memcpy(buf, data.data(), n);
        return 0;
    }
    // Repeated polling would print the same failure each time, so only the first one per command,
    // device and target is printed. The code is still returned each time.
    if (note_error_once(r->cmd, uint32_t(h->device), request_target_ctlr(), request_target_node()))
        std::fprintf(stderr, "FcaPassthrough: kavo_ioctl error: cmd = x%x fd=%d lc =%d node=%d\n",
                     r->cmd, h->device, request_target_ctlr(), request_target_node());
    return rc;
}

}  // namespace

void set_request_target(uint32_t ctlr, uint32_t node)
{
    target.ctlr = ctlr;
    target.node = node;
}

uint32_t request_target_ctlr()
{
    return target.ctlr;
}

uint32_t request_target_node()
{
    return target.node;
}

int note_error_once(uint32_t cmd, uint32_t fd, uint32_t ctlr, uint32_t node)
{
    // One byte per part when the values fit: command 0x12 on fd 5 with target 0,0 gives
    // 0x12050000. An fd above 255 would spill into the command's bits.
    uint32_t key = cmd << 24 | fd << 16 | ctlr << 8 | node;
    for (uint32_t i = 0; i < error_keys.count; ++i)
        if (error_keys.keys[i] == key)
            return 0;
    // With 255 keys stored, a new key is no longer remembered, so it returns 1 at each call.
    if (error_keys.count < 255)
        error_keys.keys[error_keys.count++] = key;
    return 1;
}

void reset_error_keys()
{
    error_keys.count = 0;
}

int kavo_ioctl(int fd, unsigned long code, fc_request* req, uint8_t* data, uint32_t ctlr,
               uint32_t node)
{
    fc_request_arg arg{};
    arg.controller = ctlr;
    arg.node = node;
    // The driver works on byte copies of both structures. The request copy is brought back
    // afterwards, which is how callers see the length the driver left in it.
    uint8_t a[sizeof arg], q[sizeof *req];
    std::memcpy(a, &arg, sizeof a);
    req->data_addr = 0;
    std::memcpy(q, req, sizeof q);
    // Each entry gives the place where its buffer's address belongs: the request's in the
    // argument, the data's in the request copy. With length 0 there is no data entry and data_addr
    // stays 0.
    std::vector<hw_buf> bufs{{std::span<uint8_t>(q), 0, offsetof(fc_request_arg, request_addr)}};
    if (req->length)
        bufs.push_back({std::span<uint8_t>(data, req->length), 1, offsetof(fc_request, data_addr)});
    int rc = hw_request(fd, code, a, bufs);
    std::memcpy(req, q, sizeof q);
    return rc;
}

int kavo_info(int fd, uint32_t code, uint8_t* buf, uint32_t length)
{
    // Only code 12h in the low 12 bits is accepted; other codes fail before anything is sent.
    if ((code & 0xFFF) != 0x12)
        return -1;
    return kavodiag(fd, code, buf, length);
}

int kavodiag(int fd, uint32_t code, uint8_t* buf, uint32_t length)
{
    if ((code & 0xFFF) != 0x12 || !buf)
        return -1;
    uint8_t unit = uint8_t(code >> 24);
    fc_request q{};
    q.cdb[0] = 0x26;
    q.cdb[1] = unit;
    q.cdb[6] = 0x12;
    q.cdb[7] = uint8_t(length >> 8);
    q.cdb[8] = uint8_t(length);
    q.target = unit;
    q.length = length;
    q.direction = FC_DIR_FROM_CTLR;
    // The target is whatever was last set, so a caller such as fc_passthrough() must set it first.
    return kavo_ioctl(fd, FC_REQUEST, &q, buf, request_target_ctlr(), request_target_node());
}

int nciss_passthru(ctlr_handle* h, nciss_request* req, uint32_t length, uint8_t* buf,
                   uint32_t* got)
{
    // The CDB length is cut to the 16 bytes the request can hold, so a larger cdb_len cannot read
    // past the array.
    std::span<const uint8_t> cdb(req->cdb, std::min<size_t>(req->cdb_len, sizeof req->cdb));
    struct nciss_passthru rec = nciss_make_passthru(cdb, NCISS_DIR_FROM_CTLR);
    std::memcpy(rec.lun, req->lun, sizeof rec.lun);
    uint8_t dummy = 0;
    // Without a buffer or a length the span is empty but still points at a real byte, not at null.
    std::span<uint8_t> data = buf && length ? std::span<uint8_t>(buf, length)
                                            : std::span<uint8_t>(&dummy, 0);
    int rc = nciss_passthru_request(h->device, &rec, data);
    if (got)
        *got = length;
    return rc;
}

int bmic_over_nciss(ctlr_handle* h, bmic_req* r, uint8_t* buf, const uint8_t* lun)
{
    nciss_request q{};
    std::memcpy(q.lun, lun, sizeof q.lun);
    q.cdb[0] = r->write ? 0x27 : 0x26;
    q.cdb[1] = r->unit;
    // The four parameter bytes fill CDB bytes 2 to 5, between the unit and the command.
    std::memcpy(&q.cdb[2], r->param, 4);
    q.cdb[6] = r->cmd;
    q.cdb[7] = uint8_t(r->length >> 8);
    q.cdb[8] = uint8_t(r->length);
    q.cdb_len = 10;
    q.write = r->write;
    uint32_t got = 0;
    int rc = nciss_passthru(h, &q, r->length, buf, &got);
    if (rc != 0 && q.err_flag) {
        r->scsi_status = q.scsi_status & 0x7F;
        r->sense_key = q.sense_key & 0x0F;
        r->asc = q.asc;
        r->ascq = q.ascq;
        r->err_valid = 1;
    }
    return rc;
}

int fca_scsi_over_nciss(ctlr_handle* h, const fca_scsi_cmd* cmd, uint32_t length, uint8_t* buf,
                        const uint8_t* lun)
{
    nciss_request q{};
    std::memcpy(q.lun, lun, sizeof q.lun);
    // Bytes 6 and 7 of the copied LUN are replaced by the command's own target and bus; the first
    // six still name the node.
    q.lun[6] = cmd->target;
    q.lun[7] = cmd->bus;
    size_t n = std::min<size_t>(cmd->cdb_len, sizeof cmd->cdb);
    std::memcpy(q.cdb, cmd->cdb, n);
    q.cdb_len = uint8_t(n);
    uint32_t got = 0;
    return nciss_passthru(h, &q, length, buf, &got);
}

int FcaPassthrough(ctlr_handle* h, bmic_req* r, uint8_t* buf)
{
    if (!h || !r)
        return -1;
    if (!is_nciss_device(h->device))
        return fc_passthrough(h, r, buf);
    // Events are queued at the second-generation controller itself, not at the node.
    uint8_t kept[8];
    // The handle's LUN is cleared only for the one D0h request and then put back whatever the
    // result, because later commands on this handle need the node's address.
    std::memcpy(kept, h->lun, sizeof kept);
    bool to_ctlr = r->cmd == 0xD0 && !lun_is_zero(h->lun);
    if (to_ctlr)
        std::memset(h->lun, 0, sizeof h->lun);
    int rc = bmic_over_nciss(h, r, buf, h->lun);
    if (to_ctlr)
        std::memcpy(h->lun, kept, sizeof kept);
    return rc;
}

int FcaScsiPassthrough(ctlr_handle* h, const fca_scsi_cmd* cmd, uint32_t length, uint8_t* buf)
{
    if (!h || !cmd)
        return -1;
    if (is_nciss_device(h->device))
        return fca_scsi_over_nciss(h, cmd, length, buf, h->lun);
    // As in fc_passthrough(), the driver fills a private buffer, and no more than length bytes are
    // copied out even if the driver reports a larger count.
    std::vector<uint8_t> data(length, 0);
    fc_request q{};
    std::memcpy(q.cdb, cmd, 16);  // the 15 CDB bytes and the CDB length byte
    q.bus = cmd->bus;
    q.target = 7;
    q.length = length;
    q.direction = FC_DIR_FROM_CTLR;
    int rc = kavo_ioctl(h->device, FC_REQUEST, &q, data.data(), request_target_ctlr(),
                        request_target_node());
    if (rc < 0) {
        std::fputs("FcaScsiPassthrough: kavo_ioctl call error\n", stderr);
        return rc;
    }
    if (buf)
        std::memcpy(buf, data.data(), std::min<size_t>(q.length, length));
    return 0;
}
