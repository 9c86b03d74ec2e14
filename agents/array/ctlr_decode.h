// Decoding of the controller-side replies and the value tables of the controller,
// accelerator and storage-box objects: pure functions over the reply bytes, so that the
// pollers only move values into objects and decide on traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vxa_config.h"

// ---- Identify-controller data (11h, 512 bytes) ----

namespace id_ctlr_off {
constexpr size_t LOGDRV_COUNT = 0;     // 8 bits
constexpr size_t FW_REV = 5;           // 4 characters
constexpr size_t DRIVE_MAP = 18;       // 32 bits, without big maps
constexpr size_t EXT_DRIVE_MAP = 22;   // 32 bits
constexpr size_t BOARD_ID = 26;        // 32 bits
constexpr size_t NONDISK_MAP = 31;     // 32 bits, without big maps
constexpr size_t PRODUCT_REV = 40;     // 8 bits
constexpr size_t FLAGS = 41;           // bit 7 = big maps
constexpr size_t BUS_COUNT = 44;
constexpr size_t DRIVES_PER_BUS = 53;  // with big maps
constexpr size_t BUS_DRIVE_MAPS = 54;  // 8 x 16 bits, with big maps
constexpr size_t BUS_NONDISK_MAPS = 86;
constexpr size_t RED_MODES = 105;
constexpr size_t RED_MODE = 106;
constexpr size_t RED_STATUS = 107;     // bit 2 = this controller is active
constexpr size_t RED_FAILURE = 108;
constexpr size_t DAUGHTER_BOARD = 113;
constexpr size_t ACCESS_MODULE = 116;  // and 117
}  // namespace id_ctlr_off
constexpr uint8_t ID_FLAG_BIG_MAPS = 0x80;

// The redundant-controller parameters (82h): the two slots of the pair.
namespace red_parm_off {
constexpr size_t SLOT_A = 120;
constexpr size_t SLOT_B = 121;
}  // namespace red_parm_off

// ---- The board ----

struct board_id {
    uint16_t vendor;
    uint16_t model;
    bool operator==(const board_id&) const = default;
};
// From a 32-bit word w: vendor (w >> 8, w), model (w >> 24, w >> 16), high byte first; so
// a word with the vendor in bits 0-15 and the model in bits 16-31 reads naturally.
constexpr board_id board_id_from_word(uint32_t w) {
    return {static_cast<uint16_t>(((w >> 8) & 0xFF) << 8 | (w & 0xFF)),
            static_cast<uint16_t>(((w >> 24) & 0xFF) << 8 | ((w >> 16) & 0xFF))};
}

bool is_multibus_board(board_id b);
bool is_perf_board(board_id b);
bool has_subsys_texts(board_id b);

// ---- Controller ----

// nvxDaCntlrStndIntr from the configuration word at offset 4 of logical drive 0.
int ctlr_stnd_intr(uint16_t cfg_word4);
// nvxDaCntlrModel of the board vendor:model; *stnd_intr becomes 5 for the boards that have it
// so. id40 is ID_CTLR byte 40, prod_rev0 the first character of the object's product revision.
int ctlr_model(uint16_t vendor, uint16_t model, uint8_t id40, char prod_rev0, int* stnd_intr);
// The boards whose serial number (first subsystem text) and accelerator serial number (second
// text) are published.
bool board_has_ctlr_serial(uint16_t vendor, uint16_t model);
bool board_has_accel_serial(uint16_t vendor, uint16_t model);
// nvxDaCntlrRedundancyType from the current redundancy mode.
int redundancy_type(int mode);
// nvxDaCntlrRedundancyError from the failure reason; reasons 0 and 3 set the board status
// (and 3 the board condition). A redundancy type of 2 gives 3.
int redundancy_error(int reason, int type, int* board_status, int* board_cond);
const char* board_status_text(int status);
// Model 17 only (else 2): ID_CTLR bytes 116 and 117, and 113.
int access_module_status(int model, uint8_t b116, uint8_t b117);
int daughter_board_type(int model, uint8_t b113);

// ---- Subsystem information (66h, 512 bytes): the controller's and the accelerator's serial
// numbers, 32 and 33 bytes wide ----

inline constexpr size_t SUBSYS_SERIAL = 44, SUBSYS_ACCEL_SERIAL = 76;
inline constexpr size_t SUBSYS_TEXT_LEN = 34;  // 33 characters and the NUL
// The two texts, each with its NUL bytes dropped. The controller's serial field is 32 bytes
// wide and the accelerator's follows at once: reading 33 there would join the accelerator
// serial's first character to a shorter controller serial.
struct subsys_texts {
    char ctlr[SUBSYS_TEXT_LEN];
    char accel[SUBSYS_TEXT_LEN];
};
subsys_texts decode_subsys_info(std::span<const uint8_t> r66);

// ---- Controller performance (A8h, 8792 bytes): 32-bit words, and one record of eight words a
// logical drive ----

inline constexpr size_t PERF_SAMPLE_TIME = 0, PERF_VERSION = 4, PERF_CPU_BUSY = 12, PERF_COMMANDS = 16,
                        PERF_LATENCY = 20, PERF_LOGDRV = 88, PERF_LOGDRV_SIZE = 64;
// The words of a logical drive's record.
inline constexpr size_t PERF_LD_WRITES = 0, PERF_LD_READS = 4, PERF_LD_QUEUE_DEPTH = 8, PERF_LD_CACHE_HITS = 12,
                        PERF_LD_CACHE_MISSES = 16, PERF_LD_READ_AHEAD = 20, PERF_LD_SECTORS_READ = 24,
                        PERF_LD_SECTORS_WRITTEN = 28;
// Where logical drive i's record starts.
constexpr size_t perf_logdrv_record(int i) { return PERF_LOGDRV + PERF_LOGDRV_SIZE * static_cast<size_t>(i); }

// ---- Accelerator (C1h posted-write status, 512 bytes) ----

// 16-bit fields unless said: the posted-write map (32 bits, one bit a logical drive), the
// disabled byte, the status flags (32 bits) and the memory unit (8 bits).
inline constexpr size_t PW_MAP = 0, PW_READ_MEMORY = 4, PW_MEMORY = 6, PW_DISABLED = 8, PW_FLAGS = 32,
                        PW_ERROR_CODE = 36, PW_TOTAL_MEMORY = 38, PW_BATTERIES = 40, PW_BATTERY_MAP_A = 42,
                        PW_READ_ERRS = 44, PW_WRITE_ERRS = 46, PW_BATTERY_MAP_B = 208, PW_MEMORY_UNIT = 217;

struct accel_values {
    int status;  // nvxDaAccelStatus
    const char* status_text;
    uint32_t memory, read_memory, total_memory;
    int bad_data;
    int err_code;
    int battery;
    const char* battery_text;
    int condition;
    uint32_t read_errs, write_errs;
    uint32_t posted_write_map;  // bit i: logical drive i has the accelerator
};
accel_values decode_accel(std::span<const uint8_t> c1);
int accel_battery(uint16_t count, uint16_t map_a, uint16_t map_b, const char** text);
int accel_condition(int status, int battery, int bad_data);
uint32_t accel_memory(uint16_t word, uint8_t unit);

// ---- Storage box (65h bus parameters, 536 bytes per bus) ----

// Texts: vendor (8), model (16), the box identification (7; its fourth character, the
// placement, 'I' internal or 'E' external), firmware revision (4), serial number (25). The box
// byte is 1 when the bus has a storage box; the status bytes (107 to 131) are bit sets; the
// tape hot-plug map is one 16-bit word a bus.
inline constexpr size_t BUS_VENDOR = 8, BUS_MODEL = 16, BUS_BOX_ID = 25, BUS_BOX_PLACEMENT = 28, BUS_FW_REV = 32,
                        BUS_HAS_BOX = 36, BUS_FAILURE = 107, BUS_TEMPERATURE = 108, BUS_PRESENCE = 109,
                        BUS_FAN_DEGRADED = 131, BUS_BOARD_REV = 133, BUS_TAPE_HOTPLUG = 216, BUS_SERIAL = 268;
// The placement character within the box identification.
inline constexpr size_t BOX_ID_PLACEMENT = BUS_BOX_PLACEMENT - BUS_BOX_ID;

// The bus has a storage box that its box poller watches (byte 36 is 1).
bool bus_has_box(std::span<const uint8_t> bus_rec);
// A placement from the box identification's placement character: 2 internal ('I'), 3 external
// ('E'), else 1.
uint32_t box_placement(char where);

struct box_values {
    int fan, temp, side_panel, power_supply, condition;
    const char* fan_text;
    uint32_t backplane_version, total_bays, placement, duplex;
    int32_t board_revision;
    char ident[8];  // the 7 identification characters, the slot's box text
    char model[17], fw_rev[5], vendor[9], serial[25];
};
box_values decode_box(std::span<const uint8_t> bus_rec);
int box_condition(int temp, int fan, int side_panel, int power_supply);

// A tape drive's nvxDaTapeDrvHotPlug and nvxDaTapeDrvPlacement from the parameters of its bus
// (from 1): none when byte 36 is 0 (both keep their values); 1 and 1 when the drive's bit in the
// bus's hot-plug word is clear; else 2 and, for a box placed 'E' or 'I', 3 or 2 (any other
// keeps the placement's value).
struct tape_place {
    int32_t hot_plug;
    std::optional<int32_t> placement;
};
std::optional<tape_place> decode_tape_place(std::span<const uint8_t> bus_rec, int bus, int scsi_id);
