// SCSI commands to the device the scans have open, through the kernel's generic pass-through
// request, and the decoders of their replies. SCSI data is big-endian. The decoders take the
// reply bytes alone, so they can be checked (and fuzzed) without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The kernel's generic pass-through request: the block holds the input and output lengths,
// then the command descriptor block; the device's reply overwrites the block from byte 8.
constexpr unsigned long SCSI_IOCTL_SEND_COMMAND = 1;
constexpr size_t SCSI_BLOCK_DATA = 256;  // room for the longest reply asked for (255)

#pragma pack(push, 1)
struct scsi_ioctl_block {
    uint32_t inlen;   // always 0: no data goes to the device
    uint32_t outlen;  // the command's allocation length
    uint8_t data[SCSI_BLOCK_DATA];
};
#pragma pack(pop)
static_assert(sizeof(scsi_ioctl_block) == 8 + SCSI_BLOCK_DATA);
static_assert(offsetof(scsi_ioctl_block, outlen) == 4);
static_assert(offsetof(scsi_ioctl_block, data) == 8);

// LOG SENSE answers with these results count as read.
constexpr int SCSI_LOG_RESULT_OK = 0;
constexpr int SCSI_LOG_RESULT_RECOVERED = 34;
// A counter that was not read.
constexpr int32_t SCSI_NOT_READ = -1;

// The descriptor of the node the scan has open; every command goes to it.
extern int scsi_cur_fd;

// Sends a command (cdb, up to 16 bytes) asking for outlen reply bytes (at most 255). The
// block is cleared first. The result is the request's (0 when the device answered); *reply
// views the outlen reply bytes.
int scsi_send(std::span<const uint8_t> cdb, uint32_t outlen, std::span<const uint8_t>* reply);

// ---- decoders ----------------------------------------------------------------------------

struct scsi_inquiry_id {
    char vendor[9];
    char product[17];
    char revision[5];
    int device_type;  // the low five bits of byte 0
};
// The standard INQUIRY data: each text cut at its first blank or zero byte.
void decode_inquiry(std::span<const uint8_t> reply, scsi_inquiry_id& out);
// The vendor page's 24-character drive name (reply bytes 8 to 31), NUL-terminated in out.
void decode_vendor_page(std::span<const uint8_t> reply, char (&out)[25]);
// The unit serial number page: min(page length, 16) bytes from byte 4, NUL-terminated.
void decode_serial_page(std::span<const uint8_t> reply, char (&serial)[17]);
// Megabytes of a disk whose last block address and block length are given: last address
// times block length over 2^20, clamped to the 32-bit signed range the object serves.
int32_t capacity_megabytes(uint64_t last_lba, uint32_t block_length);
// READ CAPACITY(10) and (16) replies: the last block address and the block length.
void decode_capacity10(std::span<const uint8_t> reply, uint64_t* last_lba, uint32_t* block_length);
void decode_capacity16(std::span<const uint8_t> reply, uint64_t* last_lba, uint32_t* block_length);
// The pre-failure word from a MODE SENSE(6) reply of the informational-exceptions page:
// 3 when the page is there with DEXCPT clear (exceptions reported), else 2.
int32_t decode_prefail_mode(std::span<const uint8_t> reply);

// The value bytes of the first parameter whose code's low byte is code, walking the page
// within its length and the bytes read; nullptr (and *len 0) when none matches.
const uint8_t* find_log_param_ptr(std::span<const uint8_t> page, int code, size_t* len);
// That parameter's value: 1 to 4 bytes big-endian, 8 bytes its low 32 bits (its last 4
// bytes), other lengths 0; -1 when no parameter matches.
int32_t find_log_param(std::span<const uint8_t> page, int code);
// a + b, or a when either is -1.
int32_t add_counts(int32_t a, int32_t b);
// The cleaning state from the first value byte of parameter 1 of page 3Eh: bit 0 asks for a
// new cleaning tape, bits 1 and 2 for a cleaning; the condition is only ever raised to 3.
void decode_clean_status(uint8_t v, int32_t* condition, int32_t* clean_tape_replace,
                         int32_t* clean_required);

struct scsi_tape_counters {
    int32_t rewrites = SCSI_NOT_READ;
    int32_t rereads = SCSI_NOT_READ;
    int32_t total_errors = SCSI_NOT_READ;
    int32_t total_uncorrectable = SCSI_NOT_READ;
    int32_t total_bytes = SCSI_NOT_READ;
};
// The counter sums of the write (02h) and read (03h) error pages; a page that was not read
// is nullptr. The counters keep their values where a page is missing.
void sum_tape_counters(const std::span<const uint8_t>* write_page,
                       const std::span<const uint8_t>* read_page, scsi_tape_counters& c);

// ---- commands on the current device ------------------------------------------------------

// Standard INQUIRY, and the vendor page CCh for tapes and changers when vendor_page is given.
// 0, or the failing request's result (the outputs then unwritten).
int do_inquiry(char (&product)[17], char (&revision)[5], char (&vendor)[9],
               char (*vendor_page)[25]);
int read_serial_number(char (&serial)[17]);
// READ CAPACITY(10), and (16) when the last address does not fit 32 bits. 0 or -1.
int read_capacity(int32_t* megabytes);
// The pre-failure word, 2 or 3.
int32_t read_prefail_mode();
// Copies at most len value bytes of parameter code of the vendor page 3Eh to value; 0 (a
// missing parameter copies nothing), or -1 when the page cannot be read.
int log_sense_param(uint8_t* value, int code, size_t len);
// The cleaning state; 0, or -1 with the outputs unchanged.
int read_tape_clean_status(int32_t* condition, int32_t* clean_tape_replace,
                           int32_t* clean_required);
void read_tape_error_counters(scsi_tape_counters& c);
