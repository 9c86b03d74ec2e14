// The drive LED blink: the set handler of nvxDaPhyDrvBlinkTime, the blink-stop flags by which
// the drive poller rewrites the object of a blink that a newer one stopped, and the countdown
// that publishes the controller's remaining time while a blink runs.
#pragma once

#include <cstdint>

#include "agents/array/ctlr_context.h"
#include "common/obj.h"

// nvxDaPhyDrvBlinkTime: the physical-drive attribute whose SETs the handler takes.
constexpr int PHYS_BLINK_TIME = 55;

// The set handler of attribute 55 of every physical-drive object (the phys family's row).
int set_blink_time(int op, reg_obj* obj, obj_attr* attr, const uint8_t* value, int len);

// The blink-stop mark (slot_state.h) of the drive whose physical-drive object is phys, by its
// controller and index attributes (0 and 1); nullptr when they lie outside the marks.
uint8_t* blink_stop_mark(const reg_obj* phys);

// The countdown runs once a pass: every pass marks it due when it starts.
void mark_blink_countdown_due();
// Once per present drive of a performance-capable board, right after its identify data: on
// the controller c when its drive blinks, reads the remaining time (17h) and, once per pass,
// publishes it less 150 x poll_divisor; a remaining time of 0 ends the every-alarm passes.
void blink_countdown_step(const ctlr_context& c);
