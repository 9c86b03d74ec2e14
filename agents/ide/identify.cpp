/*
 * Turns what the kernel reports about an IDE drive into identity values, along two routes. For an
 * ATA disk, ata_identify requests the binary block from the device node and decode_ata_identify
 * reads texts, capacity and transfer mode at fixed offsets. The other route reads the hexadecimal
 * text under /proc/ide, strips its blanks and decodes digit pairs, for ATAPI devices and for ATA
 * serial numbers. The decoders work on memory alone and keep no state between calls.
 */
#include "agents/ide/identify.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "agent/lspci.h"
#include "hw/hw.h"

namespace {

uint16_t word_at(std::span<const uint8_t, ATA_IDENTIFY_SIZE> b, size_t off)
{
    // Words are stored low byte first: bytes 0x34, 0x12 give 0x1234.
    return uint16_t(b[off] | b[off + 1] << 8);
}

std::optional<std::string> text_field(std::span<const uint8_t, ATA_IDENTIFY_SIZE> b, size_t off, size_t len,
                                      const char* null_message)
{
    // An absent field is told apart from a blank one by its first byte. The others are read up to
    // a zero or the field's end, as a full field has no terminator.
    if (b[off] == 0) {
        std::fputs(null_message, stderr);
        return std::nullopt;
    }
    const char* p = reinterpret_cast<const char*>(b.data() + off);
    return std::string(p, strnlen(p, len));
}

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::string identify_path(char letter)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/ide/hd%c/identify", letter);
    return path;
}

}  // namespace

uint32_t ata_transfer_mode(std::span<const uint8_t, ATA_IDENTIFY_SIZE> b)
{
    uint16_t w53 = word_at(b, ID_WORD53), w63 = word_at(b, ID_WORD63), w64 = word_at(b, ID_WORD64),
             w88 = word_at(b, ID_WORD88);
    struct step {
        unsigned value;
        uint32_t code;
    };
    // The value must equal a step exactly, so one with two bits set, such as 3, gives the fallback
    // code 1.
    auto pick = [](unsigned v, std::initializer_list<step> steps) -> uint32_t {
        for (const step& s : steps)
            if (s.value == v)
                return s.code;
        return 1;
    };
    // The fastest family is tried first, and the first one with a selected mode decides. In the
    // ATA layout bit 2 of word 53 declares word 88 valid; its low byte lists the supported Ultra
    // DMA modes and its high byte the selected one. For 0x203F the high byte is 32, so the code is
    // 15.
    if ((w53 & 0x4) && (w88 & 0xFF) && (w88 >> 8))
        return pick(w88 >> 8, {{1, 10}, {2, 11}, {4, 12}, {8, 13}, {16, 14}, {32, 15}});
    if ((w63 & 0xFF) && (w63 >> 8))
        return pick(w63 >> 8, {{1, 7}, {2, 8}, {4, 9}});
    if ((w64 & 0xFF) && b[ID_PIO_TIMING])
        return pick(b[ID_PIO_TIMING], {{1, 2}, {2, 3}, {4, 4}, {8, 5}, {16, 6}});
    return 1;
}

uint32_t ata_capacity_mb(std::span<const uint8_t, ATA_IDENTIFY_SIZE> b)
{
    uint64_t sectors = 0;
    if (word_at(b, ID_WORD83) & (1u << 10)) {
        // Bytes are taken from the highest address down, as the count is stored low byte first.
        for (int i = 7; i >= 0; --i)
            sectors = sectors << 8 | b[ID_SECTORS48 + i];
    } else {
        for (int i = 3; i >= 0; --i)
            sectors = sectors << 8 | b[ID_SECTORS + i];
    }
    // A megabyte is 2048 sectors of 512 bytes: 156301488 sectors give 76319. The 48-bit route can
    // exceed 32 bits, hence the cap.
    uint64_t mb = sectors >> 11;
    return mb > UINT32_MAX ? UINT32_MAX : uint32_t(mb);
}

ata_identity decode_ata_identify(std::span<const uint8_t, ATA_IDENTIFY_SIZE> b)
{
    ata_identity id;
    id.capacity_mb = ata_capacity_mb(b);
    id.serial = text_field(b, ID_SERIAL, 20, "drive serial number is null\n");
    id.firmware = text_field(b, ID_FIRMWARE, 8, "drive firmware rev is null\n");
    id.model = text_field(b, ID_MODEL, 40, "drive model is null\n");
    id.transfer_mode = ata_transfer_mode(b);
    return id;
}

std::optional<ata_identity> ata_identify(char letter, int* status)
{
    *status = 0;
    char path[16];
    std::snprintf(path, sizeof path, "/dev/hd%c", letter);
    int fd = hw_open(path, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    uint8_t block[ATA_IDENTIFY_SIZE] = {};
    int rc = hw_request(fd, HDIO_GET_IDENTITY, std::span<uint8_t>(block));
    // Closed before the result is examined, so the failure path leaves no descriptor open.
    hw_close(fd);
    if (rc != 0) {
        std::fprintf(stderr, "HDIO_GET_IDENTITY failed: status = %d\n", rc);
        *status = rc;
        return std::nullopt;
    }
    return decode_ata_identify(std::span<const uint8_t, ATA_IDENTIFY_SIZE>(block));
}

ide_media ide_media_kind(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    if (text.find("disk") != std::string_view::npos)
        return MEDIA_DISK;
    if (text.find("cdrom") != std::string_view::npos)
        return MEDIA_CDROM;
    if (text.find("tape") != std::string_view::npos)
        return MEDIA_TAPE;
    return MEDIA_OTHER;
}

std::string strip_blanks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\n')
            out.push_back(c);
    return out;
}

std::string strip_blanks_512(std::string_view text)
{
    // The limit counts raw characters, blanks included, so fewer than 512 digits may remain.
    return strip_blanks(text.substr(0, 512));
}

void rtrim_spaces(char* text, size_t length)
{
    // Without this test length - 1 would wrap round for an empty field.
    if (length == 0)
        return;
    text[length - 1] = '\0';
    for (size_t i = length - 1; i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\0'); --i)
        text[i - 1] = '\0';
}

std::string decode_identify_hex(std::string_view s, size_t max_chars, size_t* bad)
{
    std::string out;
    size_t n = s.size() < max_chars ? s.size() : max_chars;
    size_t errors = 0;
    // A bad pair still yields one byte, so byte k comes from characters 2k and 2k + 1 and fixed
    // offsets stay right. A last odd digit is ignored.
    for (size_t i = 0; i + 1 < n; i += 2) {
        int hi = hex_nibble(s[i]), lo = hex_nibble(s[i + 1]);
        if (hi < 0 || lo < 0) {
            ++errors;
            out.push_back('\0');  // not printable: read as a blank, never as a character
            continue;
        }
        out.push_back(char(hi << 4 | lo));
    }
    if (bad)
        *bad = errors;
    return out;
}

atapi_identity decode_atapi_identify(std::string_view text)
{
    size_t bad = 0;
    std::string bytes = decode_identify_hex(strip_blanks(text), 2048, &bad);
    if (bad) std::fprintf(stderr, "vxaided: identify text holds %zu pairs that are no hexadecimal bytes\n", bad);
    size_t anchor = 0;
    // The first printable byte after byte 0 anchors the field offsets; with none the anchor stays
    // 0. This must precede the blanking below, which would make byte 1 printable in any text.
    for (size_t i = 1; i < bytes.size(); ++i)
        if (printable(static_cast<unsigned char>(bytes[i]))) {
            anchor = i;
            break;
        }
    for (char& c : bytes)
        if (!printable(static_cast<unsigned char>(c)))
            c = ' ';
    auto field = [&](size_t off, size_t len) {
        // substr throws for a start beyond the end, so a short text gives empty fields instead.
        if (off >= bytes.size())
            return std::string();
        return bytes.substr(off, len);
    };
    // With the anchor at byte 20, the model starts at byte 54 and the firmware at 46, the offsets
    // of the binary block.
    return {field(anchor + 34, 16), field(anchor + 26, 8)};
}

std::optional<atapi_identity> atapi_identify(char letter)
{
    auto text = hw_read_file(identify_path(letter), 4096);
    if (!text)
        return std::nullopt;
    return decode_atapi_identify(*text);
}

std::string decode_ide_serial(std::string_view text)
{
    std::string stripped = strip_blanks_512(text);
    std::string serial;
    // Digit 40 is byte 20, where the serial starts in the binary block. The bound of 70 digits
    // allows 15 pairs, and a shorter text ends the loop early.
    for (size_t i = 40; i + 1 < 70 && i + 1 < stripped.size(); i += 2) {
        int hi = hex_nibble(stripped[i]), lo = hex_nibble(stripped[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        char c = char(hi << 4 | lo);
        if (c == ' ' || c == '\0')
            break;
        serial.push_back(c);
    }
    return serial;
}

int read_ide_serial(char letter, std::string& serial)
{
    // On failure serial keeps what the caller had in it.
    auto text = hw_read_file(identify_path(letter), 512);
    if (!text)
        return -1;
    serial = decode_ide_serial(*text);
    return 0;
}
