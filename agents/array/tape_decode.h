// Tape drives on a controller's buses: the 92h inquiry blocks, the LOG SENSE parameter walk,
// the counter sums and the tape type table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t LOG_PAGE_SIZE = 1024;
// A LOG SENSE page: its length (16 bits, most significant byte first) and its parameters, each a
// code (16 bits, most significant first), a control byte, a value length and the value.
inline constexpr size_t LOG_PAGE_LENGTH = 2, LOG_PARAMS = 4, LOG_PARAM_HEAD = 4, LOG_PARAM_CODE = 0,
                        LOG_PARAM_LENGTH = 3;

// The inquiry response (92h, 802 bytes): the standard inquiry data (peripheral device type in
// bits 0-4 of its byte 0, vendor, product, the firmware subtype byte), the serial-number block
// and a second identity block (vendor, product, revision).
inline constexpr size_t INQ_STD = 14, INQ_STD_VENDOR = 8, INQ_STD_PRODUCT = 16, INQ_STD_FW_SUBTYPE = 43,
                        INQ_SERIAL_BLOCK = 280, INQ_SERIAL = 4, INQ_SERIAL_LEN = 40, INQ_IDENT = 546,
                        INQ_IDENT_VENDOR = 8, INQ_IDENT_PRODUCT = 16, INQ_IDENT_REVISION = 32;
inline constexpr uint8_t INQ_TYPE_MASK = 0x1F, INQ_TYPE_SEQUENTIAL = 1;

struct tape_identity {
    uint8_t device_type;  // peripheral device type; 1 sequential access
    uint8_t fw_subtype;   // byte 43 of the inquiry data
    char name[129];       // vendor, a blank, product, trailing blanks cut
    char serial[65];
    char fw_rev[9];
    char type_name[129];  // the second identity block's vendor and product, joined alike
};
tape_identity decode_inquiry(std::span<const uint8_t> inq);

// Replaces the trailing blanks of text with NUL bytes; returns text.
char* rtrim_spaces(char* text);
// 15 for the maker's branded tape drive, 1 for every other name.
int tape_type_of(const char* name);

// The value of parameter code in a LOG SENSE page of the 1024-byte buffer: 0 with the value
// through result; -1 with -1 when the page is absent or has no such parameter, -1 with 0 for
// a value length other than 1 to 4 or 8. The walk never reads past the buffer: a parameter
// whose header or value would pass its end ends the walk.
int find_log_param(std::span<const uint8_t> page, uint16_t code, int32_t* result, bool present);

struct tape_counters {
    uint32_t rewrites, rereads, total_errors, total_uncorrectable, total_bytes;
};
// From the write-error page (2) and read-error page (3); both must have been read.
tape_counters sum_tape_counters(std::span<const uint8_t> page2, std::span<const uint8_t> page3);

// Cleaning state from page 3Eh: CleanTapeRepl and CleanReq from parameter 1 (unchanged when
// it is missing), CleanTapeCount from parameter 3 (0 when missing).
void tape_cleaning(std::span<const uint8_t> page3e, int32_t* clean_repl, int32_t* clean_req, int32_t* clean_count);
