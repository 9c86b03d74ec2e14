#include "agents/scsi/scsicmd.h"

#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "hw/hw.h"

int scsi_cur_fd = -1;

namespace {

// The one request block: the agent is single-threaded.
scsi_ioctl_block cmd_block;

constexpr uint8_t LOG_PAGE_WRITE_ERRORS = 0x02;
constexpr uint8_t LOG_PAGE_READ_ERRORS = 0x03;
constexpr uint8_t LOG_PAGE_VENDOR = 0x3E;
constexpr uint8_t LOG_CUMULATIVE = 0x40;  // page control 01b

// Copies a text field cut at its first blank or zero byte.
void cut_text(std::span<const uint8_t> reply, size_t off, size_t n, char* out)
{
    // out needs n + 1 bytes, because a field without a blank or zero fills all n before the NUL.
    size_t k = 0;
    for (; k < n && off + k < reply.size(); ++k) {
        uint8_t c = reply[off + k];
        if (c == ' ' || c == 0)
            break;
        out[k] = static_cast<char>(c);
    }
    out[k] = 0;
}

bool log_read_ok(int result) { return result == SCSI_LOG_RESULT_OK || result == SCSI_LOG_RESULT_RECOVERED; }

// LOG SENSE of a page, cumulative values, 255 bytes; the request's result.
int log_sense(uint8_t page, uint8_t control, std::span<const uint8_t>* reply)
{
    // The third byte joins page control and page code: page 3Eh is sent as 7Eh. The 0xFF
    // allocation length must agree with the 255 passed to scsi_send.
    const uint8_t cdb[10] = {0x4D, 0, uint8_t(LOG_CUMULATIVE | page), 0, 0, 0, 0, 0, 0xFF, control};
    return scsi_send(cdb, 255, reply);
}

}  // namespace

int scsi_send(std::span<const uint8_t> cdb, uint32_t outlen, std::span<const uint8_t>* reply)
{
    // A short reply must never leave the previous command's bytes behind.
    std::memset(&cmd_block, 0, sizeof cmd_block);
    // Keeps the returned view inside the data area.
    if (outlen > SCSI_BLOCK_DATA - 1)
        outlen = SCSI_BLOCK_DATA - 1;
    cmd_block.inlen = 0;
    cmd_block.outlen = outlen;
    // The command occupies the same bytes that the reply will overwrite. Anything beyond 16 bytes
    // is dropped.
    std::memcpy(cmd_block.data, cdb.data(), cdb.size() < 16 ? cdb.size() : 16);
    int r = hw_request(scsi_cur_fd, SCSI_IOCTL_SEND_COMMAND,
                       std::span<uint8_t>(reinterpret_cast<uint8_t*>(&cmd_block), sizeof cmd_block));
    // The view is set even when the request failed, and its length is the one asked for, not the
    // one received, so callers check the result first.
    if (reply)
        *reply = std::span<const uint8_t>(cmd_block.data, outlen);
    return r;
}

// ---- decoders ----------------------------------------------------------------------------

void decode_inquiry(std::span<const uint8_t> reply, scsi_inquiry_id& out)
{
    // An empty reply gives type 1Fh, which matches neither tape (1) nor changer (8).
    out.device_type = reply.empty() ? 0x1F : reply[0] & 0x1F;
    cut_text(reply, 8, 8, out.vendor);
    cut_text(reply, 16, 16, out.product);
    cut_text(reply, 32, 4, out.revision);
}

void decode_vendor_page(std::span<const uint8_t> reply, char (&out)[25])
{
    std::memset(out, 0, sizeof out);
    // At most 24 characters are copied, so the last byte of out stays NUL. Blanks are kept, unlike
    // in the INQUIRY texts.
    for (size_t k = 0; k < 24 && 8 + k < reply.size(); ++k)
        out[k] = static_cast<char>(reply[8 + k]);
}

void decode_serial_page(std::span<const uint8_t> reply, char (&serial)[17])
{
    std::memset(serial, 0, sizeof serial);
    if (reply.size() < 4)
        return;
    // The page length is a big-endian pair: 00h 14h means 20 bytes, which is then limited to 16.
    size_t len = size_t(reply[2]) << 8 | reply[3];
    if (len > 16)
        len = 16;
    for (size_t k = 0; k < len && 4 + k < reply.size(); ++k)
        serial[k] = static_cast<char>(reply[4 + k]);
}

int32_t capacity_megabytes(uint64_t last_lba, uint32_t block_length)
{
    // A 64-bit address times a 32-bit length can need 96 bits, so the product is formed in 128.
    unsigned __int128 bytes = static_cast<unsigned __int128>(last_lba) * block_length;
    unsigned __int128 mb = bytes >> 20;
    return mb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(mb);
}

void decode_capacity10(std::span<const uint8_t> reply, uint64_t* last_lba, uint32_t* block_length)
{
    *last_lba = be32(reply, 0);
    *block_length = be32(reply, 4);
}

void decode_capacity16(std::span<const uint8_t> reply, uint64_t* last_lba, uint32_t* block_length)
{
    *last_lba = uint64_t(be32(reply, 0)) << 32 | be32(reply, 4);
    *block_length = be32(reply, 8);
}

int32_t decode_prefail_mode(std::span<const uint8_t> reply)
{
    // Header: mode data length, medium type, device-specific byte, block descriptor length;
    // the page follows the block descriptors.
    if (reply.size() < 4)
        return 2;
    // The length byte does not count itself, hence the + 1. With 23 in byte 0 and one 8-byte block
    // descriptor, 24 bytes are available, the page starts at 12 and its flags are read from byte
    // 14.
    size_t avail = size_t(reply[0]) + 1;
    if (avail > reply.size())
        avail = reply.size();
    size_t page = 4 + size_t(reply[3]);
    // The mask drops the top two bits, which are not part of the page code.
    if (page + 3 > avail || (reply[page] & 0x3F) != 0x1C)
        return 2;
    return (reply[page + 2] & 0x08) ? 2 : 3;
}

const uint8_t* find_log_param_ptr(std::span<const uint8_t> page, int code, size_t* len)
{
    *len = 0;
    if (page.size() < 4)
        return nullptr;
    // The page length excludes the 4-byte header; the end is then limited to the bytes actually
    // held.
    size_t end = 4 + (size_t(page[2]) << 8 | page[3]);
    if (end > page.size())
        end = page.size();
    size_t at = 4;
    while (at + 4 <= end) {
        size_t n = page[at + 3];
        if (at + 4 + n > end) {
            // A parameter cut off by the page's end is not read.
            std::fprintf(stderr, "vxascsid: LOG SENSE page %02x: parameter %04x at byte %zu runs past the page\n",
                         page[0] & 0x3F, unsigned(page[at]) << 8 | page[at + 1], at);
            break;
        }
        // Only the low byte of the parameter code is compared, so the first of codes 0001h and
        // 8001h to appear answers for 1.
        if (page[at + 1] == (code & 0xFF)) {
            *len = n;
            return page.data() + at + 4;
        }
        // Each step covers the 4-byte parameter header and its value: from byte 4, a 4-byte value
        // leads to byte 12. Even an empty value advances, so the walk ends.
        at += 4 + n;
    }
    return nullptr;
}

int32_t find_log_param(std::span<const uint8_t> page, int code)
{
    size_t n = 0;
    const uint8_t* v = find_log_param_ptr(page, code, &n);
    if (!v)
        return SCSI_NOT_READ;
    if (n == 8)
        v += 4, n = 4;  // a 64-bit counter gives its low 32 bits
    if (n < 1 || n > 4)
        return 0;
    uint32_t out = 0;
    // The three bytes 00 01 02 give 258.
    for (size_t k = 0; k < n; ++k)
        out = out << 8 | v[k];
    return static_cast<int32_t>(out);
}

int32_t add_counts(int32_t a, int32_t b)
{
    if (a == SCSI_NOT_READ || b == SCSI_NOT_READ)
        return a;
    // Added as unsigned, so that a sum too large for 32 bits wraps instead of being undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void decode_clean_status(uint8_t v, int32_t* condition, int32_t* clean_tape_replace,
                         int32_t* clean_required)
{
    // In both outputs 2 means the request is present and 3 that it is not. For v = 05h both become
    // 2 and the condition 3; for v = 0 both become 3 and the condition is left alone.
    if (v & 0x01) {
        *condition = 3;
        *clean_tape_replace = 2;
    } else {
        *clean_tape_replace = 3;
    }
    if (v & 0x06) {
        *condition = 3;
        *clean_required = 2;
    } else {
        *clean_required = 3;
    }
}

void sum_tape_counters(const std::span<const uint8_t>* w, const std::span<const uint8_t>* r,
                       scsi_tape_counters& c)
{
    if (w) {
        c.rewrites = find_log_param(*w, 2);
        c.total_errors = find_log_param(*w, 3);
        c.total_bytes = find_log_param(*w, 5);
        c.total_uncorrectable = find_log_param(*w, 6);
    }
    if (!r)
        return;
    c.rereads = find_log_param(*r, 2);
    c.total_errors = add_counts(c.total_errors, find_log_param(*r, 3));
    c.total_bytes = add_counts(c.total_bytes, find_log_param(*r, 5));
    c.total_uncorrectable = add_counts(c.total_uncorrectable, find_log_param(*r, 6));
    // Comes last because it needs the uncorrectable sum of both pages: write errors 5 and 1
    // uncorrectable with read errors 7 and 2 uncorrectable give 12 + 3 = 15.
    c.total_errors = add_counts(c.total_errors, c.total_uncorrectable);
}

// ---- commands ----------------------------------------------------------------------------

int do_inquiry(char (&product)[17], char (&revision)[5], char (&vendor)[9], char (*vendor_page)[25])
{
    const uint8_t std_cdb[6] = {0x12, 0, 0, 0, 0x60, 0};
    std::span<const uint8_t> reply;
    int r = scsi_send(std_cdb, 96, &reply);
    if (r != 0) {
        std::fprintf(stderr, "do_inquiry failed : status = %d fd = %d\n", r, scsi_cur_fd);
        return r;
    }
    // The texts are taken out of the reply here, since the vendor page request below reuses the
    // block.
    scsi_inquiry_id id{};
    decode_inquiry(reply, id);
    std::memcpy(vendor, id.vendor, sizeof vendor);
    std::memcpy(product, id.product, sizeof product);
    std::memcpy(revision, id.revision, sizeof revision);
    // Other device types are never asked for the vendor page, and *vendor_page is then left as the
    // caller had it.
    if (!vendor_page || (id.device_type != 1 && id.device_type != 8))
        return 0;
    const uint8_t page_cdb[6] = {0x12, 0x01, 0xCC, 0, 0x24, 0};
    r = scsi_send(page_cdb, 36, &reply);
    if (r != 0) {
        std::fprintf(stderr, "do_inquiry for NVX Page failed : status = %d fd = %d\n", r, scsi_cur_fd);
        return r;
    }
    decode_vendor_page(reply, *vendor_page);
    return 0;
}

int read_serial_number(char (&serial)[17])
{
    const uint8_t cdb[6] = {0x12, 0x01, 0x80, 0, 0x40, 0};
    std::span<const uint8_t> reply;
    if (scsi_send(cdb, 64, &reply) != 0)
        return -1;
    decode_serial_page(reply, serial);
    return 0;
}

int read_capacity(int32_t* megabytes)
{
    const uint8_t cdb10[10] = {0x25};
    std::span<const uint8_t> reply;
    if (scsi_send(cdb10, 8, &reply) != 0)
        return -1;
    uint64_t lba;
    uint32_t blen;
    decode_capacity10(reply, &lba, &blen);
    // The all-ones address is how READ CAPACITY(10) says that the real one does not fit.
    if (lba == 0xFFFFFFFFu) {
        // Too large for the 10-byte answer: READ CAPACITY(16), service action 10h.
        const uint8_t cdb16[16] = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
        if (scsi_send(cdb16, 32, &reply) != 0)
            return -1;
        decode_capacity16(reply, &lba, &blen);
    }
    *megabytes = capacity_megabytes(lba, blen);
    return 0;
}

int32_t read_prefail_mode()
{
    // Room for the header, one block descriptor and the 12-byte page.
    constexpr uint8_t ALLOC = 4 + 8 + 12;
    const uint8_t cdb[6] = {0x1A, 0, 0x1C, 0, ALLOC, 0};
    std::span<const uint8_t> reply;
    // A failed request gives the same 2 as a missing page, so callers cannot tell them apart.
    if (scsi_send(cdb, ALLOC, &reply) != 0)
        return 2;
    return decode_prefail_mode(reply);
}

namespace {

// The vendor page's parameter: -1 when the page cannot be read, else the number of value
// bytes copied (0 when the parameter is missing).
int vendor_log_param(uint8_t* value, int code, size_t len)
{
    std::span<const uint8_t> reply;
    if (!log_read_ok(log_sense(LOG_PAGE_VENDOR, 0x40, &reply)))
        return -1;
    size_t n = 0;
    const uint8_t* v = find_log_param_ptr(reply, code, &n);
    if (!v)
        return 0;
    // Limits the copy to the caller's buffer; the returned count is what was copied, not the
    // parameter's full length.
    if (n > len)
        n = len;
    std::memcpy(value, v, n);
    return static_cast<int>(n);
}

}  // namespace

int log_sense_param(uint8_t* value, int code, size_t len)
{
    // A missing parameter counts as success and leaves value untouched, so callers that must
    // notice it should preset the buffer.
    return vendor_log_param(value, code, len) < 0 ? -1 : 0;
}

int read_tape_clean_status(int32_t* condition, int32_t* clean_tape_replace, int32_t* clean_required)
{
    uint8_t v[4] = {};
    int n = vendor_log_param(v, 1, sizeof v);
    if (n < 0)
        return -1;
    // Without parameter 1 (or a value) the drive tells nothing: the words stay as they are.
    if (n > 0)
        decode_clean_status(v[0], condition, clean_tape_replace, clean_required);
    return 0;
}

void read_tape_error_counters(scsi_tape_counters& c)
{
    // Both pages are kept: the block is reused by the second read.
    uint8_t wbuf[255], rbuf[255];
    std::span<const uint8_t> reply;
    std::span<const uint8_t> w, r;
    bool have_w = false, have_r = false;
    if (log_read_ok(log_sense(LOG_PAGE_WRITE_ERRORS, 0, &reply))) {
        // The view is as long as the 255 bytes log_sense asks for, which is why the buffers have
        // that size.
        std::memcpy(wbuf, reply.data(), reply.size());
        w = std::span<const uint8_t>(wbuf, reply.size());
        have_w = true;
    }
    if (log_read_ok(log_sense(LOG_PAGE_READ_ERRORS, 0, &reply))) {
        std::memcpy(rbuf, reply.data(), reply.size());
        r = std::span<const uint8_t>(rbuf, reply.size());
        have_r = true;
    }
    // A page that could not be read goes in as nullptr, so its absence is not mistaken for
    // counters of zero.
    sum_tape_counters(have_w ? &w : nullptr, have_r ? &r : nullptr, c);
}
