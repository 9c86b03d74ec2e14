// What the agent reads about its IDE drives: the identity of an ATA disk from its
// HDIO_GET_IDENTITY block, the model and firmware of an ATAPI device and the serial number of
// an ATA disk from the /proc/ide identify text, and the text helpers they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

constexpr unsigned long HDIO_GET_IDENTITY = 0x030D;
constexpr size_t ATA_IDENTIFY_SIZE = 512;

// Offsets in the identify block.
constexpr size_t ID_SERIAL = 20;       // 20 bytes
constexpr size_t ID_FIRMWARE = 46;     // 8 bytes
constexpr size_t ID_MODEL = 54;        // 40 bytes
constexpr size_t ID_PIO_TIMING = 103;  // byte
constexpr size_t ID_WORD53 = 106;
constexpr size_t ID_SECTORS = 120;  // 32 bits
constexpr size_t ID_WORD63 = 126;
constexpr size_t ID_WORD64 = 128;
constexpr size_t ID_WORD83 = 166;
constexpr size_t ID_WORD88 = 176;
constexpr size_t ID_SECTORS48 = 200;  // 64 bits, words 100-103

// An ATA disk's identity. Texts are the raw fields (not trimmed); a field whose first byte is
// zero is absent.
struct ata_identity {
    std::optional<std::string> model, firmware, serial;
    uint32_t capacity_mb = 0;
    uint32_t transfer_mode = 1;
};
// Decodes the block; the three "... is null" messages go to standard error for absent texts.
ata_identity decode_ata_identify(std::span<const uint8_t, ATA_IDENTIFY_SIZE> block);
// The transfer mode code from words 53, 63, 64, 88 and byte 103.
uint32_t ata_transfer_mode(std::span<const uint8_t, ATA_IDENTIFY_SIZE> block);
// Capacity in megabytes: the 48-bit count when word 83 says it is supported, else the 28-bit
// count; at most 32 bits.
uint32_t ata_capacity_mb(std::span<const uint8_t, ATA_IDENTIFY_SIZE> block);

// HDIO_GET_IDENTITY on /dev/hd<letter>: none when the node does not open; *status gets the
// request's result (nonzero: the request failed, with its message printed).
std::optional<ata_identity> ata_identify(char letter, int* status);

// ATAPI model (16 characters) and firmware (8 characters) from an identify text.
struct atapi_identity {
    std::string model, firmware;
};
atapi_identity decode_atapi_identify(std::string_view text);
// From /proc/ide/hd<letter>/identify; none when it cannot be read.
std::optional<atapi_identity> atapi_identify(char letter);

// The serial number (at most 15 characters, up to the first blank) from an identify text.
std::string decode_ide_serial(std::string_view text);
// From /proc/ide/hd<letter>/identify; -1 when it cannot be read.
int read_ide_serial(char letter, std::string& serial);

// What /proc/ide/hdX/media names, tested in this order: "disk", "cdrom", "tape"; the text
// ends at its first NUL.
enum ide_media { MEDIA_OTHER, MEDIA_DISK, MEDIA_CDROM, MEDIA_TAPE };
ide_media ide_media_kind(std::string_view text);

// Removes every blank and newline.
std::string strip_blanks(std::string_view text);
// The same over the first 512 bytes of the text.
std::string strip_blanks_512(std::string_view text);
// Cuts a field of length bytes: a zero in its last byte, then trailing blanks and zeros become
// zeros. Never writes outside the field.
void rtrim_spaces(char* text, size_t length);

// The identify text decoded into bytes, two hexadecimal digits a byte, at most max_chars
// characters read; a pair that is no hexadecimal number gives none (and is counted in *bad).
std::string decode_identify_hex(std::string_view stripped, size_t max_chars, size_t* bad = nullptr);
