/*
 * Turns a controller's raw reply bytes into the numeric codes and texts of the published objects.
 * The functions keep no state and send no commands, so a result depends on the arguments alone.
 * Questions about a board are answered by searching constant tables for its vendor and model. The
 * accelerator and box decoders read fields at fixed offsets, work out a code for each part and
 * then fold those codes into one condition, so the parts must be decoded before the condition.
 */
#include "agents/array/ctlr_decode.h"

#include <initializer_list>

#include "agents/array/reply.h"
#include "common/bytes.h"

namespace {

// A row with interface5 set makes ctlr_model write 5 to its stnd_intr output; the others leave the
// caller's value alone.
struct model_row {
    uint16_t vendor, model_no;
    int model;
    bool interface5;
};
constexpr uint16_t V = MAKER_PCI_VENDOR;
// Vendor and model are compared in their own places, so {V, 0x4030} gives model 7 while {0x4030,
// V} gives 6.
constexpr model_row MODELS[] = {
    {V, 0x4001, 2, false}, {V, 0x4002, 4, false}, {V, 0x4010, 3, true},
    {V, 0x4020, 5, true},  {V, 0x4030, 7, true},  {V, 0xAE10, 7, true},
    {0x4030, V, 6, true}, {V, 0x4031, 8, true}, {V, 0x4032, 10, true},
    {V, 0x4033, 9, true},  {V, 0x4034, 12, true}, {V, 0x4040, 15, true},
    {V, 0x4048, 18, true}, {V, 0x4050, 14, true}, {V, 0x4051, 13, true},
    {V, 0x4058, 16, true}, {V, 0x4070, 17, true}, {V, 0x4080, 19, true},
    {V, 0x4082, 20, true},
};

// Takes bare model numbers and implies vendor V, so a board with the two halves swapped never
// matches.
bool in_list(uint16_t vendor, uint16_t model, std::initializer_list<uint16_t> models) {
    if (vendor != V) return false;
    for (uint16_t m : models)
        if (model == m) return true;
    return false;
}

// Board ids as the lists write them: vendor:model.
constexpr board_id B(uint16_t model) { return {V, model}; }

// These lists hold whole vendor:model pairs, which lets them name boards whose vendor is not V,
// such as the last entry here.
constexpr board_id MULTIBUS[] = {B(0x4020), B(0x4030), {0x4030, V}, B(0xAE10), B(0x4031), B(0x4033), B(0x4032),
                                 B(0x4034), B(0xE001), B(0x4040), B(0x4058), B(0x4060), B(0x4048), B(0x4070),
                                 B(0x4080), B(0x4083), B(0x4082), B(0x4051), B(0x4050), {0x1011, 0x0046}};
constexpr board_id PERF[] = {B(0x4030), {0x4030, V}, B(0xAE10), B(0x4031), B(0x4034), B(0x4032), B(0x4040), B(0x4058),
                             B(0x4048), B(0x4070), B(0x4080), B(0x4082), B(0x4050), B(0x4051), B(0x4033)};
constexpr board_id SUBSYS[] = {B(0x4032), B(0x4051), B(0x4050), B(0x4040), B(0x4058),
                               B(0x4048), B(0x4070), B(0x4080), B(0x4082), B(0x4033)};

// N is deduced from the array, so a list can grow without a count to update.
template <size_t N>
bool in_board_list(const board_id (&list)[N], board_id b) {
    for (const board_id& x : list)
        if (x == b) return true;
    return false;
}

}  // namespace

bool is_multibus_board(board_id b) { return in_board_list(MULTIBUS, b); }
bool is_perf_board(board_id b) { return in_board_list(PERF, b); }
bool has_subsys_texts(board_id b) { return in_board_list(SUBSYS, b); }

int ctlr_stnd_intr(uint16_t w) {
    switch (w) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    default: return 1;
    }
}

// A board outside the table gives 1 and leaves *stnd_intr untouched, so the caller must set it
// beforehand.
int ctlr_model(uint16_t vendor, uint16_t model, uint8_t id40, char prod_rev0, int* stnd_intr) {
    for (const auto& row : MODELS) {
        if (row.vendor != vendor || row.model_no != model) continue;
        // This comes before the 'C' tests because they return early: a board that ends up as model
        // 11 still gets 5.
        if (row.interface5) *stnd_intr = 5;
        if (row.model == 7 && id40 == 'C') return 11;
        if (row.model == 6 && prod_rev0 == 'C') return 11;
        return row.model;
    }
    return 1;
}

bool board_has_ctlr_serial(uint16_t vendor, uint16_t model) {
    return in_list(vendor, model, {0x4032, 0x4040, 0x4058, 0x4048, 0x4070, 0x4080, 0x4082, 0x4050, 0x4051, 0x4030, 0x4033});
}
bool board_has_accel_serial(uint16_t vendor, uint16_t model) {
    return in_list(vendor, model, {0x4032, 0x4040, 0x4070, 0x4080, 0x4082, 0x4050, 0x4051, 0x4033});
}

int redundancy_type(int mode) {
    switch (mode) {
    case 1: return 4;
    case 2: return 5;
    case 0:
    case -1: return 2;
    default: return 1;
    }
}

// The two outputs are written only for some reasons, so the caller must initialise them. The type
// replaces just the returned code: reason 3 with type 2 returns 3, yet both outputs still become
// 4.
int redundancy_error(int reason, int type, int* board_status, int* board_cond) {
    int e;
    switch (reason) {
    case 0: e = 2; *board_status = 2; break;
    case 1: e = 3; break;
    case 2: e = 4; break;
    case 3: e = 5; *board_status = 4; *board_cond = 4; break;
    case 4: e = 6; break;
    case 5: e = 7; break;
    case 6: e = 8; break;
    case 7: e = 9; break;
    case 8: e = 10; break;
    default: e = 1; break;
    }
    return type == 2 ? 3 : e;
}

const char* board_status_text(int s) {
    switch (s) {
    case 2: return "OK";
    case 3: return "having general failure";
    case 4: return "having cable problem";
    case 5: return "powered off";
    default: return "unknown";
    }
}

// The first clear bit in this order decides, and 6 needs all four set. For model 17, b116 of 0x01
// gives 4, 0x05 gives 5, and 0x07 gives 6 or 7 depending on bit 6 of b117.
int access_module_status(int model, uint8_t b116, uint8_t b117) {
    if (model != 17) return 2;
    if (!(b116 & 0x01)) return 3;
    if (!(b116 & 0x04)) return 4;
    if (!(b116 & 0x02)) return 5;
    if (!(b117 & 0x40)) return 7;
    return 6;
}

int daughter_board_type(int model, uint8_t b113) {
    if (model != 17) return 2;
    switch (b113) {
    case 0: return 3;
    case 1: return 4;
    case 2: return 5;
    default: return 1;
    }
}

// The unit is a power of two: a word of 64 is 64 with unit 0 and 65536 with unit 10. Any other
// unit gives 0.
uint32_t accel_memory(uint16_t word, uint8_t unit) {
    if (unit == 0) return word;
    if (unit == 10) return static_cast<uint32_t>(word) << 10;
    return 0;
}

// Only the low four bits of each map count. With n of 4, two bits in map_b are 50 percent and give
// 4; one bit is exactly 25, which is not above the limit, so map_a decides: two bits (50) give 3,
// three (75) give 5.
int accel_battery(uint16_t n, uint16_t map_a, uint16_t map_b, const char** text) {
    auto bits4 = [](uint16_t m) { return __builtin_popcount(m & 0x0F); };
    const int nb = bits4(map_b), na = bits4(map_a);
    int b;
    // Tested first because the later branches divide by n.
    if (n == 0) { b = 6; *text = "NotPresent"; }
    else if (nb * 100 / n > 25) { b = 4; *text = "Failed."; }
    else if (nb == 0) { b = 2; *text = "OK."; }
    else if (na * 100 / n <= 74) { b = 3; *text = "Recharging."; }
    else { b = 5; *text = "Degraded."; }
    return b;
}

// Status 2 wins over everything, even a failed battery. After that the worse condition is tested
// first, and a battery code of 6 does not lower the result by itself.
int accel_condition(int status, int battery, int bad_data) {
    if (status == 2) return 1;
    if (battery == 4 || status == 5) return 4;
    if (battery == 3 || battery == 5 || bad_data == 3 || status == 4) return 3;
    return 2;
}

accel_values decode_accel(std::span<const uint8_t> c1) {
    accel_values v{};
    const uint32_t flags = le32(c1, PW_FLAGS);
    // The lowest set bit wins, so flags of 3 read as enabled.
    if (flags & 1) { v.status = 3; v.status_text = "Enabled."; }
    else if (flags & 2) { v.status = 4; v.status_text = "Temporarily disabled."; }
    else if (flags & 4) { v.status = 5; v.status_text = "Permanently Disabled."; }
    else { v.status = 2; v.status_text = (flags == 0 && le8(c1, PW_DISABLED) == 1) ? "Disabled." : "Unknown Status."; }
    const uint8_t unit = le8(c1, PW_MEMORY_UNIT);
    v.memory = accel_memory(le16(c1, PW_MEMORY), unit);
    v.read_memory = accel_memory(le16(c1, PW_READ_MEMORY), unit);
    v.total_memory = accel_memory(le16(c1, PW_TOTAL_MEMORY), unit);
    v.bad_data = (flags & 8) ? 3 : 2;
    // Tested apart from the status, so flags of 3 give status 3 and still decode the error code.
    if (flags & 6) {
        switch (le16(c1, PW_ERROR_CODE)) {
        case 0: v.err_code = 3; break;
        case 1: v.err_code = 4; break;
        case 2: v.err_code = 5; break;
        case 3: v.err_code = 6; break;
        case 4: v.err_code = 7; break;
        case 5: v.err_code = 12; break;
        case 0x10: v.err_code = 8; break;
        case 0x11: v.err_code = 9; break;
        case 0x12: v.err_code = 10; break;
        case 0x13: v.err_code = 11; break;
        default: v.err_code = 1; break;
        }
    } else {
        v.err_code = 2;
    }
    v.battery = accel_battery(le16(c1, PW_BATTERIES), le16(c1, PW_BATTERY_MAP_A), le16(c1, PW_BATTERY_MAP_B),
                              &v.battery_text);
    // Needs the status, battery and bad-data codes set above.
    v.condition = accel_condition(v.status, v.battery, v.bad_data);
    v.read_errs = le16(c1, PW_READ_ERRS);
    v.write_errs = le16(c1, PW_WRITE_ERRS);
    v.posted_write_map = le32(c1, PW_MAP);
    return v;
}

subsys_texts decode_subsys_info(std::span<const uint8_t> r) {
    subsys_texts t{};
    // A NUL is skipped rather than ending the text, so characters after it move up. The longest
    // field read is 33 bytes, which leaves room in the 34-byte arrays for the terminator.
    auto take = [&](char* out, size_t off, size_t len) {
        size_t k = 0;
        for (size_t i = 0; i < len; ++i)
            if (const uint8_t b = le8(r, off + i)) out[k++] = static_cast<char>(b);
        out[k] = '\0';
    };
    take(t.ctlr, SUBSYS_SERIAL, SUBSYS_ACCEL_SERIAL - SUBSYS_SERIAL);
    take(t.accel, SUBSYS_ACCEL_SERIAL, SUBSYS_TEXT_LEN - 1);
    return t;
}

bool bus_has_box(std::span<const uint8_t> r) { return le8(r, BUS_HAS_BOX) == 1; }

uint32_t box_placement(char where) { return where == 'I' ? 2 : where == 'E' ? 3 : 1; }

std::optional<tape_place> decode_tape_place(std::span<const uint8_t> r, int bus, int id) {
    // Any non-zero byte passes here, whereas bus_has_box accepts only 1.
    if (le8(r, BUS_HAS_BOX) == 0) return std::nullopt;
    // Buses count from 1, so bus 2 reads its word at offset 218.
    const uint16_t hotplug = le16(r, BUS_TAPE_HOTPLUG + 2 * static_cast<size_t>(bus - 1));
    // The range test must precede the shift, since the word has bits for ids 0 to 15 only.
    if (id < 0 || id >= 16 || !(hotplug & (1u << id))) return tape_place{1, 1};
    const uint8_t where = le8(r, BUS_BOX_PLACEMENT);
    if (where == 'E') return tape_place{2, 3};
    if (where == 'I') return tape_place{2, 2};
    return tape_place{2, std::nullopt};
}

// Tested from worst to best: 4, then 3, then 1 for a part whose state is unknown. The codes for
// absent parts (temperature 5, fan 4, side panel 4, power supply 5) match no test, so a box
// without any of them gets 2.
int box_condition(int temp, int fan, int side, int ps) {
    if (temp == 4 || fan == 3) return 4;
    if (temp == 3 || ps == 3 || side == 3 || fan == 5) return 3;
    if (temp == 1 || fan == 1 || side == 1 || ps == 1) return 1;
    return 2;
}

// Each part's presence bit is looked at first, so a failure bit for an absent part is ignored.
// With presence 0x0F, failure 0x08 and the other status bytes 0, the power supply is 3, the other
// parts are 2 and the condition is 3.
box_values decode_box(std::span<const uint8_t> r) {
    box_values v{};
    const uint8_t fail = le8(r, BUS_FAILURE), temp = le8(r, BUS_TEMPERATURE), pres = le8(r, BUS_PRESENCE),
                  fandeg = le8(r, BUS_FAN_DEGRADED);
    if (!(pres & 1)) { v.fan = 4; v.fan_text = "noFan."; }
    else if (fail & 1) { v.fan = 3; v.fan_text = "Failed."; }
    else if (fandeg & 1) { v.fan = 5; v.fan_text = "degraded."; }
    else { v.fan = 2; v.fan_text = "OK."; }
    v.temp = !(pres & 2) ? 5 : (temp & 1) ? 3 : (temp & 2) ? 4 : 2;
    v.side_panel = !(pres & 4) ? 4 : !(fail & 4) ? 2 : 3;
    v.power_supply = !(pres & 8) ? 5 : !(fail & 8) ? 2 : 3;
    v.condition = box_condition(v.temp, v.fan, v.side_panel, v.power_supply);

    for (size_t i = 0; i < 7; ++i) v.ident[i] = static_cast<char>(le8(r, BUS_BOX_ID + i));
    v.ident[7] = '\0';
    // The character '0' gives 1 and '3' gives 4. Going through uint8_t keeps a byte above 0x7F
    // from counting as negative.
    v.backplane_version = static_cast<uint32_t>(static_cast<uint8_t>(v.ident[0]) - 0x2F);
    const char bays = v.ident[2];
    // One upper-case hexadecimal digit: '8' gives 8, 'C' gives 12, and anything else, lower case
    // included, gives 0.
    v.total_bays = (bays >= '0' && bays <= '9') ? static_cast<uint32_t>(bays - '0')
                 : (bays >= 'A' && bays <= 'F') ? static_cast<uint32_t>(bays - 'A' + 10) : 0;
    v.placement = box_placement(v.ident[BOX_ID_PLACEMENT]);
    if (v.ident[5] == 'D' && v.ident[6] == 'T') v.duplex = 3;
    else if (v.ident[5] == 'D' && v.ident[6] == 'B') v.duplex = 4;
    else if (v.ident[6] == ' ') v.duplex = 2;
    else v.duplex = 1;
    // The byte is signed, so 0xFF becomes -1.
    v.board_revision = static_cast<int8_t>(le8(r, BUS_BOARD_REV));
    // Each array is one byte longer than the field width passed with it; keep that when changing
    // either.
    rd_text(v.model, sizeof v.model, r, BUS_MODEL, 16);
    rd_text(v.fw_rev, sizeof v.fw_rev, r, BUS_FW_REV, 4);
    rd_text(v.vendor, sizeof v.vendor, r, BUS_VENDOR, 8);
    rd_text(v.serial, sizeof v.serial, r, BUS_SERIAL, 24);
    return v;
}
