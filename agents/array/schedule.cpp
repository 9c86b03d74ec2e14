/*
 * Decides by a tick counter whether do_poll runs a quick pass, a full pass or nothing, and on
 * success sets the next alarm. A pass, do_arx, identifies the open controllers in turn and hands
 * them to the family pollers through one shared context; the first pass opens and identifies but
 * polls nothing. On full passes do_misc follows, because it rolls up the slot conditions the
 * pollers have left. The pass count, phase bytes and tick live in the shared arx state.
 */
#include "agents/array/schedule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agent/agent.h"
#include "agent/devices/pcibios.h"
#include "agent/publish.h"
#include "agents/array/blink.h"
#include "agents/array/ctlr.h"
#include "agents/array/ctlr_decode.h"
#include "agents/array/families.h"
#include "agents/array/identify.h"
#include "agents/array/lasting.h"
#include "agents/array/performance.h"
#include "agents/array/pollers.h"
#include "common/bytes.h"
#include "hw/hw.h"

namespace {

constexpr uint8_t PHASE_LAST = 9;
constexpr uint8_t TAPE_PHASE_LAST = 3;

// Saturates instead of wrapping: 8 becomes 9, and 9 stays 9 for the rest of the run.
void grow(uint8_t& b, uint8_t last) {
    if (b < last) ++b;
}

// The format must take the device as %s first and the slot as %d second.
void fail_msg(const ctlr_context& c, const char* fmt) { fprintf(stderr, fmt, c.cur_device, c.cur_slot); }

// A failed poller is only reported and the next one still runs. The order matters: the spare
// poller reads drive conditions, and the controller poller rolls up what the drive and
// logical-drive pollers left, so it comes after them.
void run_pollers(ctlr_context& c) {
    int slot = c.cur_slot;
    const family_phases& phases = arx().phases;
    bool primary = is_primary_ctlr(slot);
    if (primary) {
        if (poll_phys_all(c, phases.phys) != 0)
            fail_msg(c, "\nPhysical drive initialization failed, device: %s, slot: %d\n");
        // Tested after the drive poller, which sets or clears the mark. Violations found here
        // reach the drive poller in the next pass, since it has already run in this one.
        if (!arx_slot(slot).thresh_unreadable && poll_threshold_all(c, phases.threshold) != 0)
            fail_msg(c, "\nCan't get physical drive threshold info., device: %s, slot: %d\n");
        if (poll_logdrv_all(c, phases.logdrv) != 0)
            fail_msg(c, "\nCan't get logical drive info., device: %s, slot: %d\n");
        if ((c.cur_multibus || model_low(c) == 0x10) && poll_spare_all(c, phases.spare) != 0)
            fail_msg(c, "\nCan't get spare drive info., device: %s, slot: %d\n");
        if (c.cur_multibus) {
            int buses = bus_count(c);
            for (int b = 0; b < buses; ++b)
                if (bus_has_box(c.bus_params[b]) &&
                    poll_storage_box(c, phases.box, b + 1, c.bus_params[b].data()) != 0)
                    fprintf(stderr, "Can't get storage subsystem info., device: %s, slot: %d, bus number: %d\n",
                            c.cur_device, slot, b + 1);
        }
        if (c.cur_nondisk == 1) poll_tape_all(c, phases.tape);
    }
    if (poll_ctlr(c, phases.ctlr) != 0) fail_msg(c, "\nCan't get controller info., device: %s, slot: %d\n");
    if ((c.cur_multibus || model_low(c) == 2) && !arx_slot(slot).accel_off && poll_accel(c, phases.accel) != 0)
        fail_msg(c, "\nCan't get accel status, device: %s, slot: %d\n");
    // Performance has no phase byte of its own and shares the controller's.
    if (c.cur_perf && poll_ctlr_perf(c, phases.ctlr) != 0)
        fail_msg(c, "\nCan't get controller performance info., device: %s, slot: %d\n");
}

void open_controllers() {
    clear_ctlr_table();
    for (int driver : {DRIVER_VIVEDARU, DRIVER_NCISS}) {
        for (int n = 0; n < ARX_CTLR_NODES; ++n) {
            char path[ARX_DEVICE_LEN];
            snprintf(path, sizeof path, driver == DRIVER_NCISS ? "/dev/nciss/c%dd0" : "/dev/arx/c%dd0", n);
            int fd = hw_open(path, O_RDONLY);
            // A node that does not open is skipped, so gaps in the numbering do not end the
            // search.
            if (fd < 0) continue;
            if (!add_ctlr(path, fd, driver)) {
                fprintf(stderr, "More than %d controllers: %s not monitored\n", ARX_MAX_CTLRS, path);
                // The table did not take the descriptor, so it is closed here.
                hw_close(fd);
            }
        }
    }
}

void first_pass_reset() {
    reset_box_states();
    reset_tape_tables();
    identify_first_reset();
    reset_performance();
}

}  // namespace

void advance_phases(family_phases& p) {
    p.ctlr = 0;
    grow(p.tape, TAPE_PHASE_LAST);
    for (uint8_t* b : {&p.phys, &p.logdrv, &p.spare, &p.accel, &p.threshold, &p.box}) grow(*b, PHASE_LAST);
}

// A 4 wins at once, a 3 lifts the starting 2, and other values, such as 0 for an unwritten slot,
// change nothing: {0, 2, 3} gives 3, {3, 4} gives 4, and an empty list gives 2.
int overall_condition(const uint8_t* conditions, int count) {
    int c = 2;
    for (int i = 0; i < count; ++i) {
        if (conditions[i] == 4) return 4;
        if (conditions[i] == 3 && c == 2) c = 3;
    }
    return c;
}

unsigned quick_rearm_seconds(uint32_t period) {
    unsigned s = period / QUICK_PASSES;
    // A period of 60 gives 12. A period of 3 divides to 0, which alarm() would take as a cancel,
    // so 1 is used.
    return s ? s : 1;
}

int do_arx() {
    arx_state& a = arx();
    mark_blink_countdown_due();
    if (a.pass_count == 1) {
        if (!driver_loaded("vivedaru") && !driver_loaded("nciss")) {
            fprintf(stderr, "both VANTA2 ARRAY and NCISS drivers are not loaded\n");
            exit(0);
        }
        first_pass_reset();
        open_controllers();
    }
    identify_pass_reset();
    // One context for each controller in turn, kept from pass to pass.
    ctlr_context& c = a.current;
    for (int i = 0; i < a.ctlr_count; ++i) {
        ctlr_dev& rec = a.ctlr_table[i];
        if (rec.fd < 0) continue;
        c.cur_fd = rec.fd;
        c.cur_driver = rec.driver;
        c.cur_nondisk = rec.nondisk;
        c.cur_device = rec.device;
        int r = identify_ctlr(c);
        if (r < 0) {
            fprintf(stderr, "\nController initialization failed, device: %s, slot: %d\n", c.cur_device, c.cur_slot);
            // Ends the whole pass: later controllers are not visited, and neither pass_count nor
            // the phases move.
            return -1;
        }
        // Written back because the context is reused for the next controller; the next pass loads
        // it again from the record.
        rec.nondisk = c.cur_nondisk;
        if (r == IDENTIFY_SKIP || a.pass_count == 1) continue;
        if (a.pass_count == 2 && c.cur_perf) start_performance(c);
        read_performance(c);
        run_pollers(c);
    }
    end_lasting_pass();
    // The count stops at 9. Pass 1 raises it to 2 and returns before the phases advance, so the
    // pollers' first run, in pass 2, still sees the initial phases.
    if (a.pass_count <= 8) {
        ++a.pass_count;
        if (a.pass_count == 2) return 0;
    }
    advance_phases(a.phases);
    return 0;
}

reg_obj* create_misc_obj() {
    char path[OBJ_PATH_LEN + 1];
    int n = snprintf(path, sizeof path, "%s/%s", arx().arx_dir, "misc");
    if (n < 0 || n >= OBJ_PATH_LEN) return nullptr;
    reg_obj* o = create_obj(&obj_Q, next_obj_id(), path, 1, 16, 4);
    if (!o) return nullptr;
    obj_attr* a = obj_attrs(o);
    uint8_t* d = obj_data(o);
    init_attr(0, &a[0], "nvxDaMibRevMajor", 4, SIGNED_TYPE, ACCESS_RD, 1, d, nullptr);
    init_attr(1, &a[1], "nvxDaMibRevMinor", 4, SIGNED_TYPE, ACCESS_RD, 1, d + 4, nullptr);
    init_attr(2, &a[2], "nvxDaMibCondition", 4, SIGNED_TYPE, ACCESS_RD, 1, d + 8, nullptr);
    // In data order: revision 1 and 21, a condition of 2 until the first roll-up, and the period
    // at offset 12.
    const uint32_t words[4] = {1, 21, 2, poll_time};
    for (int i = 0; i < 4; ++i) put_le32(d + 4 * i, words[i]);
    return o;
}

static reg_obj* misc_obj() { return find_obj(&obj_Q, 0, "arx/misc"); }

int set_mib_condition(int condition) {
    if (condition < 1 || condition > 4) return -1;
    reg_obj* o = misc_obj();
    if (!o) return -1;
    obj_set_i32(o, 2, condition);
    return write_always(o);
}

int do_misc() {
    arx_state& a = arx();
    reg_obj* o = a.misc_created ? misc_obj() : create_misc_obj();
    if (!o) return -1;
    // Set only after success, so a failed creation is tried again at the next call.
    a.misc_created = true;
    // The period lies after the three attributes, in no attribute of its own.
    put_le32(obj_data(o) + 12, poll_time);
    write_always(o);
    uint8_t conditions[ARX_CONDITION_SLOTS] = {};
    // Entries past the last slot stay 0, which the roll-up ignores.
    for (int s = 0; s < ARX_MAX_SLOTS; ++s) conditions[s] = a.slots[s].condition;
    set_mib_condition(overall_condition(conditions, ARX_CONDITION_SLOTS));
    // The end of a full pass: whatever was lost since the last one is written again.
    publish_pass();
    return 0;
}

int first_poll() {
    if (do_arx() != 0) return -1;
    return do_misc() != 0 ? -1 : 0;
}

int do_poll() {
    arx_state& a = arx();
    // Cancels any pending alarm so that it cannot fire during the pass.
    alarm(0);
    if (a.poll_tick == 0xFFFFFFFF) a.poll_tick = 0;
    bool full;
    // Ticks 0 to 4 are quick passes. After them only multiples of poll_divisor run a full pass:
    // with a divisor of 3, ticks 6 and 9 do, while 5, 7 and 8 just re-arm. A divisor of 0 is
    // tested first, which avoids dividing by zero.
    if (a.poll_tick <= QUICK_PASSES - 1) {
        full = false;
    } else if (a.poll_divisor == 0 || a.poll_tick % a.poll_divisor != 0) {
        arm_poll_alarm();
        ++a.poll_tick;
        return 0;
    } else {
        full = true;
    }
    ++a.poll_tick;
    if (do_arx() != 0) {
        printf("%s: do_arx() failed\n", progname);
        fflush(stdout);
        return -1;
    }
    if (!full) {
        // Quick passes leave out do_misc, so the overall condition is not refreshed until a full
        // pass.
        alarm(quick_rearm_seconds(poll_time));
        return 0;
    }
    if (do_misc() != 0) {
        printf("%s: do_misc() failed\n", progname);
        fflush(stdout);
        return -1;
    }
    arm_poll_alarm();
    return 0;
}
