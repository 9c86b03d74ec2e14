#include "agents/array/arxcmd.h"

#include <cstdio>
#include <cstring>

#include "agents/array/drive_decode.h"
#include "agents/array/vivedaru.h"
#include "common/bytes.h"

std::optional<bmic_framing> bmic_framing_of(uint8_t command) {
    constexpr uint8_t R = 0x26, W = 0x27, FROM = NCISS_DIR_FROM_CTLR, TO = NCISS_DIR_TO_CTLR;
    switch (command) {
    case BMIC_ID_LOGDRV:
    case BMIC_LOGDRV_STATUS:
    case BMIC_SENSE_CONFIG: return bmic_framing{R, FROM, 10, true, false};
    case BMIC_ID_CTLR:
    case BMIC_SUBSYS_INFO:
    case BMIC_RED_CNTL_PARM:
    case BMIC_PERF_READ:
    case BMIC_POSTED_WRITE: return bmic_framing{R, FROM, 10, false, false};
    // The blink state comes from the controller.
    case BMIC_SENSE_BLINK: return bmic_framing{R, FROM, 10, false, false};
    case BMIC_BLINK: return bmic_framing{W, TO, 10, false, false};
    case BMIC_ID_PDRIVE:
    case BMIC_BUS_PARAMS:
    case BMIC_RET_PHYS_STAT:
    case BMIC_MON_THRESHOLDS:
    case BMIC_THRESH_STATUS:
    case BMIC_MON_CONTROLS: return bmic_framing{R, FROM, 10, false, true};
    case BMIC_INQUIRY: return bmic_framing{R, FROM, 16, false, true};
    // These share opcode 27h with BMIC_BLINK but transfer from the controller, so the opcode alone
    // does not tell the direction.
    case BMIC_PERF_START:
    case BMIC_PERF_STOP: return bmic_framing{W, FROM, 10, false, false};
    default: return std::nullopt;
    }
}

std::vector<uint8_t> arx_frame_vivedaru(uint8_t command, std::span<const uint8_t> buffer, uint8_t unit,
                                        uint32_t block) {
    // The zero fill covers whatever the head and payload leave untouched; a 512-byte buffer gives
    // 512 + 1296 = 1808 bytes.
    std::vector<uint8_t> b(buffer.size() + ARX_PT_EXTRA, 0);
    arx_pt_head h{};
    h.command = command;
    h.unit = static_cast<uint8_t>(unit | ARX_PT_UNIT_FLAG);
    h.block = block;
    memcpy(b.data(), &h, sizeof h);
    // An empty span may hold a null pointer, which memcpy must not be given even for length 0.
    if (!buffer.empty()) memcpy(b.data() + ARX_PT_HEAD, buffer.data(), buffer.size());
    return b;
}

std::optional<nciss_passthru> arx_frame_nciss(uint8_t command, size_t size, uint8_t unit, uint32_t block) {
    auto f = bmic_framing_of(command);
    if (!f) return std::nullopt;
    std::array<uint8_t, 16> cdb{};
    cdb[0] = f->cdb0;
    if (f->unit_in_cdb) cdb[1] = unit;
    if (f->block_in_cdb) {
        if (command == BMIC_INQUIRY) {
            // The inquiry's target address goes least significant byte first.
            for (int i = 0; i < 4; ++i) cdb[2 + i] = static_cast<uint8_t>(block >> (8 * i));
        } else {
            // Block 0102h becomes 00 00 01 02 here, while the inquiry branch above gives 02 01 00
            // 00.
            for (int i = 0; i < 4; ++i) cdb[2 + i] = static_cast<uint8_t>(block >> (24 - 8 * i));
        }
    }
    cdb[6] = command;
    // High byte first: 802 is 0322h, so bytes 7 and 8 are 03h and 22h.
    cdb[7] = static_cast<uint8_t>(size >> 8);
    cdb[8] = static_cast<uint8_t>(size);
    // The CDB is built in 16 bytes and cut to the row's length, so a 10-byte command leaves out
    // the zero tail.
    return nciss_make_passthru(std::span<const uint8_t>(cdb.data(), f->cdb_len), f->direction);
}

namespace {

int cmd_vivedaru(int fd, uint8_t command, uint8_t* buffer, size_t size, uint8_t unit, uint32_t block) {
    std::vector<uint8_t> b;
    try {
        b = arx_frame_vivedaru(command, std::span<const uint8_t>(buffer, buffer ? size : 0), unit, block);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The payload comes back inside the same vector, so it is copied to the caller only after a 0
    // result; on failure the caller's buffer keeps its old bytes.
    int r = vivedaru_passthru(fd, b);
    if (r == 0 && buffer) memcpy(buffer, b.data() + ARX_PT_HEAD, size);
    return r;
}

int cmd_nciss(int fd, uint8_t command, uint8_t* buffer, size_t size, uint8_t unit, uint32_t block) {
    auto rec = arx_frame_nciss(command, size, unit, block);
    if (!rec) return -1;
    int r = nciss_passthru_request(fd, &*rec, std::span<uint8_t>(buffer, buffer ? size : 0));
    switch (command) {
    case BMIC_ID_LOGDRV:
        if (r != 0) {
            fprintf(stderr, "status = %d\n", r);
            return r;
        }
        // A logical drive that does not exist has no block size.
        return (size >= 2 && le16({buffer, size}, IDL_BLOCK_SIZE) == 0) ? ARX_NO_LOGDRV : 0;
    case BMIC_LOGDRV_STATUS:
        if (r != 0) {
            fprintf(stderr, "status = %d\n", r);
            return r;
        }
        return 0;
    case BMIC_ID_PDRIVE:
        if (r != 0) return -1;
        // Nor has a drive that does not exist.
        return (size >= 4 && le16({buffer, size}, PD_BLOCK_SIZE) == 0) ? -1 : 0;
    case BMIC_BLINK:
    case BMIC_SENSE_BLINK: return 0;
    case BMIC_SENSE_CONFIG:
    case BMIC_RET_PHYS_STAT:
    case BMIC_MON_THRESHOLDS:
    case BMIC_THRESH_STATUS:
    case BMIC_MON_CONTROLS: return r != 0 ? -1 : 0;
    case BMIC_PERF_START:
    case BMIC_PERF_READ:
    case BMIC_PERF_STOP: return (r != 0 || nciss_command_status(*rec) != 0) ? -1 : 0;
    default: return r;
    }
}

}  // namespace

int arx_cmd(arx_link to, uint8_t command, uint8_t* buffer, size_t size, uint8_t unit, uint32_t block) {
    if (size > 0xFFFF) return -1;
    if (to.driver == DRIVER_NCISS) return cmd_nciss(to.fd, command, buffer, size, unit, block);
    return cmd_vivedaru(to.fd, command, buffer, size, unit, block);
}

std::array<uint8_t, 10> log_sense_cdb(uint8_t page, uint8_t lun, uint16_t alloc_len) {
    std::array<uint8_t, 10> cdb{};
    cdb[0] = 0x4D;
    // The LUN takes the top three bits: LUN 1 gives 20h, and bits above LUN 7 are cut off.
    cdb[1] = static_cast<uint8_t>(lun << 5);
    cdb[2] = static_cast<uint8_t>(0x40 | (page & 0x3F));
    cdb[7] = static_cast<uint8_t>(alloc_len >> 8);
    cdb[8] = static_cast<uint8_t>(alloc_len);
    return cdb;
}

int log_sense(arx_link to, uint8_t page, uint8_t lun, uint8_t scsi_id, uint8_t bus, uint8_t* buffer, size_t length) {
    int r = -1;
    if (length <= 0xFFFF) {
        auto cdb = log_sense_cdb(page, lun, static_cast<uint16_t>(length));
        std::span<uint8_t> data(buffer, length);
        if (to.driver == DRIVER_NCISS) {
            nciss_passthru rec = nciss_make_passthru(cdb, NCISS_DIR_FROM_CTLR);
            rec.lun[6] = scsi_id;
            rec.lun[7] = bus & 0x3F;
            r = nciss_passthru_request(to.fd, &rec, data);
        } else {
            std::vector<uint8_t> b(ARX_PT_EXTRA, 0);
            arx_pt_head h{};
            h.command = ARX_SCSI_PASSTHRU;
            h.data_len = static_cast<uint32_t>(length);
            memcpy(b.data(), &h, sizeof h);
            arx_scsi_req q{};
            q.scsi_id = scsi_id;
            q.bus = static_cast<uint8_t>(bus - 1);
            q.cdb_len = 10;
            memcpy(q.cdb, cdb.data(), cdb.size());
            memcpy(b.data() + ARX_PT_HEAD, &q, sizeof q);
            r = vivedaru_passthru(to.fd, b, data);
        }
    }
    if (r < 0) {
        fprintf(stderr, "Unable to read log sense page 0x%x for device at \t\t\tSCSI ID:%d, bus:%d\n", page, scsi_id,
                bus);
        return -1;
    }
    return 0;
}
