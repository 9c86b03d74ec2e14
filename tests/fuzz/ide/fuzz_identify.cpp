// Identify data and /proc/ide texts are whatever the drive and the driver give: each input is
// an HDIO_GET_IDENTITY block (its first 512 bytes, zero-padded) and, whole, an identify text and
// a media text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "agents/ide/identify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t block[ATA_IDENTIFY_SIZE] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    ata_identity id = decode_ata_identify(std::span<const uint8_t, ATA_IDENTIFY_SIZE>(block));
    if (id.model && id.model->size() > 40)
        __builtin_trap();
    if (id.serial && id.serial->size() > 20)
        __builtin_trap();

    std::string_view text(reinterpret_cast<const char*>(data), size);
    atapi_identity a = decode_atapi_identify(text);
    if (a.model.size() > 16 || a.firmware.size() > 8)
        __builtin_trap();
    if (decode_ide_serial(text).size() > 15)
        __builtin_trap();
    (void)ide_media_kind(text);
    return 0;
}
