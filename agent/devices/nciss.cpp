/*
 * Sends the array driver's requests through the hardware seam, passing each record as a plain byte
 * buffer and copying the answer back. For a pass-through, nciss_make_passthru builds the record,
 * nciss_passthru_request sends it and writes the reply into the same record, and
 * nciss_command_status then reads the outcome from there.
 */
#include "agent/devices/nciss.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hw/hw.h"

int nciss_open(int ctlr)
{
    char path[32];
    std::snprintf(path, sizeof path, "/dev/nciss/c%dd0", ctlr);
    return hw_open(path, O_RDONLY);
}

int nciss_get_pci_info(int fd, nciss_pci_info* info)
{
    uint8_t b[sizeof(nciss_pci_info)] = {};
    int r = hw_request(fd, NCISS_GETPCIINFO, b);
    // Copied whatever the result, so the caller must check the return value before using the
    // fields.
    std::memcpy(info, b, sizeof b);
    return r;
}

int nciss_get_driver_version(int fd, uint32_t* version)
{
    uint8_t b[4] = {};
    int r = hw_request(fd, NCISS_GETDRIVVER, b);
    std::memcpy(version, b, sizeof b);
    return r;
}

int nciss_passthru_request(int fd, nciss_passthru* rec, std::span<uint8_t> buf)
{
    // The field has 16 bits: without the cap a buffer of 0x10000 bytes would be announced as 0.
    rec->buf_size = static_cast<uint16_t>(std::min<size_t>(buf.size(), 0xFFFF));
    rec->buf_addr = 0;
    uint8_t b[sizeof(nciss_passthru)];
    std::memcpy(b, rec, sizeof b);
    int r = hw_request(fd, NCISS_PASSTHRU, b, buf, offsetof(nciss_passthru, buf_addr));
    std::memcpy(rec, b, sizeof b);
    return r;
}

nciss_passthru nciss_make_passthru(std::span<const uint8_t> cdb, uint8_t direction)
{
    nciss_passthru rec{};
    size_t n = std::min(cdb.size(), sizeof rec.cdb);
    std::memcpy(rec.cdb, cdb.data(), n);
    rec.cdb_len = static_cast<uint8_t>(n);
    // For direction 2 this gives 0 | 4 << 3 | 2 << 6 = 0xA0.
    rec.type_attr_dir =
        static_cast<uint8_t>(NCISS_TYPE_COMMAND | NCISS_ATTR_SIMPLE << 3 | (direction & 3) << 6);
    return rec;
}

uint16_t nciss_command_status(const nciss_passthru& rec)
{
    // Low byte first: bytes 01 00 read as status 1.
    return static_cast<uint16_t>(rec.error_info[2] | rec.error_info[3] << 8);
}
