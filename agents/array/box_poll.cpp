#include "agents/array/box_poll.h"

#include <cstdio>
#include <cstring>

#include "agents/array/arxstate.h"
#include "agents/array/ctlr_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/poll_common.h"

namespace {

// Storage-box object attributes.
enum : int {
    B_CNTLR = 0, B_BUS, B_FAN, B_CONDITION, B_TEMP, B_SIDE_PANEL, B_POWER, B_BACKPLANE, B_BAYS, B_PLACEMENT,
    B_DUPLEX, B_BOARD_REV, B_MODEL, B_FWREV, B_VENDOR, B_SERIAL,
};

// The box a trap is about, as its texts name it: the controller's device and slot, the bus.
struct box_at {
    const char* device;
    int slot;
    int bus;
};

// The box's identity: serial number, indexes, the identification (also kept as the slot's box
// text, whose placement the drive poller reads), board revision and texts.
void set_box_identity(reg_obj* o, const box_values& v, int obj_slot, const box_at& at) {
    obj_set_text(o, B_SERIAL, v.serial);
    obj_set_u32(o, B_BUS, static_cast<uint32_t>(at.bus));
    obj_set_u32(o, B_CNTLR, static_cast<uint32_t>(obj_slot));
    if (char* text = box_text(at.slot)) {
        std::memset(text, 0, ARX_BOX_TEXT_LEN);
        std::memcpy(text, v.ident, 7);
    }
    obj_set_u32(o, B_BACKPLANE, v.backplane_version);
    obj_set_u32(o, B_BAYS, v.total_bays);
    obj_set_u32(o, B_PLACEMENT, v.placement);
    obj_set_u32(o, B_DUPLEX, v.duplex);
    obj_set_i32(o, B_BOARD_REV, v.board_revision);
    obj_set_text(o, B_MODEL, v.model);
    obj_set_text(o, B_FWREV, v.fw_rev);
    obj_set_text(o, B_VENDOR, v.vendor);
}

// The fan (trap 8008). On the first update the previous status is the one found, so a box
// starts without a trap.
void set_fan(reg_obj* o, const box_values& v, box_state& prev, uint8_t phase, const box_at& at, trap_batch& traps) {
    obj_set_u32(o, B_FAN, static_cast<uint32_t>(v.fan));
    if (phase == 3) prev.fan = static_cast<uint8_t>(v.fan);
    if (v.fan != prev.fan)
        traps.add({B_FAN}, 8008,
                  "Fan Status Change, device: %s, slot number: %d, bus number: %d.\nStorage system fan status changed to "
                  "%s\n",
                  at.device, at.slot, at.bus, v.fan_text);
    prev.fan = static_cast<uint8_t>(v.fan);
}

// The temperature (traps 8009 to 8011), unless the box has no sensor (5).
void set_temperature(reg_obj* o, const box_values& v, box_state& prev, const box_at& at, trap_batch& traps) {
    obj_set_u32(o, B_TEMP, static_cast<uint32_t>(v.temp));
    if (v.temp != 5 && v.temp != prev.temp) {
        switch (v.temp) {
        case 4:
            traps.add({B_TEMP}, 8009,
                      "Storage System Temperature Failure, device: %s, slot number: %d, bus number: %d.\nStorage system "
                      "will be shut down.\n",
                      at.device, at.slot, at.bus);
            break;
        case 3:
            traps.add({B_TEMP}, 8010,
                      "Storage System Temperature Degraded, device: %s, slot number : %d, bus number: %d.\nTemperature is "
                      "outside of normal range.\n",
                      at.device, at.slot, at.bus);
            break;
        case 2:
            traps.add({B_TEMP}, 8011,
                      "Norvex Storage System, device: %s, slot number: %d, bus number: %d.\nStorage system temperature "
                      "OK.\n",
                      at.device, at.slot, at.bus);
            break;
        default:
            traps.add({B_TEMP}, 8009,
                      "Unknown Storage System Temperature Status, device: %s, slot number: %d, bus number: %d.\n",
                      at.device, at.slot, at.bus);
            break;
        }
    }
    prev.temp = static_cast<uint8_t>(v.temp);
}

// The side panel (traps 8012 and 8013), unless the box has none (4).
void set_side_panel(reg_obj* o, const box_values& v, box_state& prev, const box_at& at, trap_batch& traps) {
    obj_set_u32(o, B_SIDE_PANEL, static_cast<uint32_t>(v.side_panel));
    if (v.side_panel != 4 && v.side_panel != prev.side_panel) {
        if (v.side_panel == 3)
            traps.add({B_SIDE_PANEL}, 8013,
                      "Storage System side panel is removed, device: %s, slot number: %d, bus number: %d.\n", at.device,
                      at.slot, at.bus);
        else if (v.side_panel == 2)
            traps.add({B_SIDE_PANEL}, 8012,
                      "Storage System side panel is in place, device: %s, slot number : %d, bus number: %d.\n",
                      at.device, at.slot, at.bus);
        else
            traps.add({B_SIDE_PANEL}, 8013,
                      "Unknown Storage System Panel Status, device: %s, slot number: %d, bus number: %d.\n", at.device,
                      at.slot, at.bus);
    }
    prev.side_panel = static_cast<uint8_t>(v.side_panel);
}

// The redundant power supply (trap 8015 when it becomes degraded); the first update takes the
// status found as the previous one, as for the fan.
void set_power(reg_obj* o, const box_values& v, box_state& prev, uint8_t phase, const box_at& at, trap_batch& traps) {
    obj_set_u32(o, B_POWER, static_cast<uint32_t>(v.power_supply));
    if (phase == 3) prev.power = static_cast<uint8_t>(v.power_supply);
    if (v.power_supply != 5 && v.power_supply != prev.power && v.power_supply == 3)
        traps.add({B_POWER}, 8015,
                  "Storage System power supply condition has been set to degraded,\ndevice: %s, slot number: %d, bus "
                  "number: %d.\n",
                  at.device, at.slot, at.bus);
    prev.power = static_cast<uint8_t>(v.power_supply);
}

}  // namespace

void reset_box_states() {
    for (slot_state& s : arx().slots)
        for (box_state& b : s.boxes) b = box_state{};
}

int poll_storage_box(ctlr_context& c, uint8_t phase, int bus, const uint8_t* bus_rec) {
    if (phase == 1) return 0;
    const int slot = c.cur_slot;
    const int pos = bus - 1;
    if (!slot_ok(slot) || pos < 0 || pos >= ARX_MAX_BUSES || !bus_rec) return -1;
    const int obj_slot = object_slot(slot);
    if (phase == 2) {
        // Created now, first filled on the next pass.
        if (!create_box_obj(c, bus)) {
            fprintf(stderr, "\nLogical drive initialization failed\n");
            return -1;
        }
        return 0;
    }
    char name[ARX_NAME_LEN];
    reg_obj* o = find_family_obj(name, FAMILY_SS, ".%d.%d", obj_slot, bus);
    if (!o) {
        fprintf(stderr, "\nCan't find logical drive obj: %s for device: %s\n", name, c.cur_device);
        return -1;
    }
    const box_values v = decode_box({bus_rec, BUS_PARAMS_SIZE});
    const box_at at{c.cur_device, slot, bus};
    box_state& prev = arx_slot(slot).boxes[pos];
    trap_batch traps;
    set_box_identity(o, v, obj_slot, at);
    set_fan(o, v, prev, phase, at, traps);
    set_temperature(o, v, prev, at, traps);
    set_side_panel(o, v, prev, at, traps);
    set_power(o, v, prev, phase, at, traps);
    obj_set_u32(o, B_CONDITION, static_cast<uint32_t>(v.condition));
    prev.condition = static_cast<uint8_t>(v.condition);
    write_if_changed(o);
    traps.flush(o);
    return 0;
}
