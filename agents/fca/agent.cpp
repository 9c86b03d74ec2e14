// vxafcad: the fibre-channel array agent's hooks and its poll cycle. Each poll drains the
// controllers' event queues (rebuilding the model when one reports a configuration change),
// refreshes status and conditions, raises traps and writes the objects that changed.
//
// AGENT_START_WAIT (seconds before the options are read) and FCA_SWEEP_POLLS (completed polls
// between trap-file sweeps) are build-time constants; only a test build sets them.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>

#include "agent/agent.h"
#include "agent/dirhooks.h"
#include "agent/publish.h"
#include "agent/devices/pcibios.h"
#include "agent/usage.h"
#include "agents/fca/agent.h"
#include "agents/fca/builders.h"
#include "agents/fca/devices.h"
#include "agents/fca/families.h"
#include "agents/fca/model.h"
#include "agents/fca/passthru.h"
#include "agents/fca/refresh.h"
#include "agents/fca/sweep.h"
#include "agents/fca/traps.h"
#include "agents/fca/writer.h"
#include "common/registry.h"

#ifndef AGENT_START_WAIT
#define AGENT_START_WAIT 5
#endif
#ifndef FCA_SWEEP_POLLS
// Failed polls return before they are counted, so with 101 the sweep runs in the 101st completed
// poll and then after every 101 more.
#define FCA_SWEEP_POLLS 101
#endif

namespace {

// Failures in a row at which do_poll gives up; one good poll starts the count again.
constexpr int MAX_CONSECUTIVE_FAILURES = 5;

bool first_call = true;
int failure_count = 0;
int consecutive_failures = 0;
unsigned sweep_counter = 0;
trap_file_list trap_files;
// A rebuild poll that did not run all its steps is repeated at every poll until one does, so
// the registry, emptied by the rebuild, is written again as soon as the hardware answers.
bool rebuild_pending = false;
int pending_changed = 0;
// The last build left controllers that did not identify themselves as they were: every poll
// walks the hardware again (without emptying the registry) until each one answers.
bool build_incomplete = false;

bool dirs_opened = false;
int agent_dir_n = -1;
int stsys_dir_n = -1;

// Notes what the build just finished left unread, with a line when that changes.
void note_build(const fca_list& list) {
    bool incomplete = list.unread_nodes > 0;
    if (incomplete && !build_incomplete)
        fprintf(stderr,
                "%s: %u controller(s) did not identify themselves: kept as they were, read again at the next "
                "poll\n",
                progname, list.unread_nodes);
    else if (!incomplete && build_incomplete)
        fprintf(stderr, "%s: every controller identified itself again\n", progname);
    build_incomplete = incomplete;
}

// The rebuild's removal of every file of the agent's directory, relative to the directory the
// publishing layer opened; its objects then count as unsaved, so a rebuild that fails half-way
// has them written again by the poll's pass.
void empty_agent_dir() {
    remove_dir_files(publish_dir_fd(agent_dir_n));
    publish_dir_emptied(agent_dir_n);
}

// sizes is null for objects without columns of varying length. data is passed on as the builder
// returned it, null included, and a failure here ends the calling walk.
int update(const fca_family& f, const char* path, const uint8_t* data, const size_list* sizes, int changed) {
    if (update_obj_table(path, data, f.table, f.index_flag, f.data_size, sizes, changed) != 0) {
        fprintf(stderr, "\nCannot update table, path = %s\n", path);
        return -1;
    }
    return 0;
}

int update_box_objects(storage_box* box, int changed) {
    char path[OBJ_PATH_LEN + 1];
    for (array_ctlr* c : box->ctlrs) {
        if (!c) continue;
        family_path(path, sizeof path, FAM_ARRAY, c->box_index, c->slot);
        if (update(FAM_ARRAY, path, build_array_data(c), nullptr, changed) != 0) return -1;
    }
    for (array_ctlr* c : box->ctlrs) {
        if (!c) continue;
        family_path(path, sizeof path, FAM_ACCEL, c->accel.box_index, c->accel.slot);
        if (update(FAM_ACCEL, path, build_accel_data(&c->accel), nullptr, changed) != 0) return -1;
    }
    for (log_drive* l = box->log_drives; l; l = l->next) {
        // A zeroed list for each drive, so that no size is carried over from the drive before.
        size_list sizes{};
        family_path(path, sizeof path, FAM_LOG, l->box_index, l->number);
        const uint8_t* data = build_log_data(l, &sizes);
        if (update(FAM_LOG, path, data, &sizes, changed) != 0) return -1;
    }
    for (phys_drive* d = box->phys_drives; d; d = d->next) {
        family_path(path, sizeof path, FAM_PHY, d->box_index, d->drive_id);
        // build_phy_data looks up the drive's existing object by this path, so it has to run
        // before the threshold path replaces the buffer's contents.
        if (update(FAM_PHY, path, build_phy_data(d, path), nullptr, changed) != 0) return -1;
        family_path(path, sizeof path, FAM_THRESHOLD, d->thresh.box_index, d->thresh.drive_id);
        if (update(FAM_THRESHOLD, path, build_threshold_data(&d->thresh, d), nullptr, changed) != 0) return -1;
    }
    for (spare_drive* s = box->spares; s; s = s->next) {
        family_path(path, sizeof path, FAM_SPARE, s->box_index, s->drive_id);
        if (update(FAM_SPARE, path, build_spare_data(s), nullptr, changed) != 0) return -1;
    }
    return 0;
}

}  // namespace

// Boxes are reached through the hosts' nodes, so a box shared by two nodes is written once for
// each, under the same paths. The FAM_MISC object is likewise rewritten for each host, and is not
// written when there are no hosts.
int do_update_fca_all(int changed) {
    char path[OBJ_PATH_LEN + 1];
    for (fca_host* h = FcaList.hosts; h; h = h->next) {
        size_list sizes{};
        family_path(path, sizeof path, FAM_HOST, static_cast<int>(h->index));
        const uint8_t* data = build_host_data(h, &sizes);
        if (update(FAM_HOST, path, data, &sizes, changed) != 0) return -1;
        family_path(path, sizeof path, FAM_MISC);
        if (update(FAM_MISC, path, build_misc_data(&FcaList, poll_time), nullptr, changed) != 0) return -1;
        for (fca_node* n = h->nodes; n; n = n->next)
            if (n->box && update_box_objects(n->box, changed) != 0) return -1;
    }
    return 0;
}

// The chassis parts come from the list at head, but the attachments come from FcaList and are
// written even when head is null.
int do_update_fca_Ss_all(storage_box* head, int changed) {
    char path[OBJ_PATH_LEN + 1];
    for (storage_box* b = head; b; b = b->next) {
        family_path(path, sizeof path, FAM_CHASSIS, b->index);
        if (update(FAM_CHASSIS, path, build_chassis_data(b), nullptr, changed) != 0) return -1;
        for (const io_slot& s : b->io_slots) {
            family_path(path, sizeof path, FAM_IOSLOT, s.box_index, s.index);
            if (update(FAM_IOSLOT, path, build_ioslot_data(&s), nullptr, changed) != 0) return -1;
        }
        for (const pwr_supply& p : b->power) {
            family_path(path, sizeof path, FAM_PWRBAY, p.box_index, p.index);
            if (update(FAM_PWRBAY, path, build_pwrbay_data(&p), nullptr, changed) != 0) return -1;
        }
        family_path(path, sizeof path, FAM_FAN, b->fan.box_index, b->fan.index);
        if (update(FAM_FAN, path, build_fan_data(&b->fan), nullptr, changed) != 0) return -1;
        for (const temp_sensor& t : b->temps) {
            family_path(path, sizeof path, FAM_TEMP, t.box_index, t.index);
            if (update(FAM_TEMP, path, build_temp_data(&t), nullptr, changed) != 0) return -1;
        }
        for (const backplane_info& bp : b->backplanes) {
            // An absent backplane gets no object, so nothing is marked for it when changed is set.
            if (bp.absent) continue;
            family_path(path, sizeof path, FAM_BACKPLANE, bp.box_index, bp.index);
            if (update(FAM_BACKPLANE, path, build_backplane_data(&bp), nullptr, changed) != 0) return -1;
        }
    }
    // One object per attachment, numbered in key order, so none overwrites another.
    uint32_t number = 0;
    for (scsi_attach* a = FcaList.attachments; a; a = a->next) {
        // Numbers restart at 1 in each walk and follow the list position: if the first of three
        // attachments goes, the other two become 1 and 2, and number 3 is no longer met.
        ++number;
        family_path(path, sizeof path, FAM_SCSATTACH, static_cast<int>(number));
        if (update(FAM_SCSATTACH, path, build_scsattach_data(a, number), nullptr, changed) != 0) return -1;
    }
    return 0;
}

int do_fca() {
    int changed = 0;
    if (first_call) {
        if (!driver_loaded("nvxfc")) {
            fprintf(stderr, "Norvex FCP-SCSI Driver not loaded\n");
            if (!driver_loaded("nciss")) {
                fprintf(stderr, "Norvex CISS Driver not loaded\n");
                first_call = false;
                return 0;
            }
        }
        trap_files.names.clear();
        if (CreateFcaLists(&FcaList) != 0) {
            fprintf(stderr, "\n Cannot create global FcaList \n");
            return -1;
        }
        note_build(FcaList);
        check_events(&FcaList);
        if (FcaList.change) fprintf(stderr, "discard left over events\n");
        FcaList.change = 0;
        first_call = false;
    } else {
        FcaList.rebuild = 0;
        int r = check_events(&FcaList);
        bool event = r != 0 || FcaList.change;
        if (event || rebuild_pending || build_incomplete) {
            if (event) fprintf(stderr, "Receive event\n");
            // An event, or a rebuild that failed, empties the registry and writes it whole; a
            // walk again for controllers that did not identify themselves only writes what
            // changed, and drops what the model no longer holds.
            bool whole = event || rebuild_pending;
            changed = (FcaList.change || pending_changed || !whole) ? 1 : 0;
            FcaList.change = 0;
            reset_node_walk();
            if (whole) {
                rebuild_pending = true;
                pending_changed = changed;
                empty_agent_dir();
                start_rebuild_writes();
                FcaList.rebuild = 1;
            }
            if (CreateFcaLists(&FcaList) != 0) {
                rebuild_pending = true;
                pending_changed = changed;
                fprintf(stderr, "Error in CreateFcaLists.\n");
                return -1;
            }
            note_build(FcaList);
        }
    }

    if (update_fca_list(&FcaList) != 0) {
        fprintf(stderr, "\n Cannot update global FcaList \n");
        return -1;
    }
    storage_box* boxes = box_list_head(1);
    check_array_traps(&FcaList);
    check_ss_traps(boxes);
    if (do_update_fca_all(changed) != 0) {
        fprintf(stderr, "\n Cannot do_update_fca_all  \n");
        return -1;
    }
    if (do_update_fca_Ss_all(boxes, changed) != 0) {
        fprintf(stderr, "\n Cannot do_update_fca_Ss_all  \n");
        return -1;
    }
    if (changed) sweep_unmarked_objs();
    if (FcaList.rebuild) forget_unmet_objs();
    rebuild_pending = false;
    pending_changed = 0;
    if (++sweep_counter >= FCA_SWEEP_POLLS) {
        sweep_counter = 0;
        trap_file_sweep(publish_dir_fd(agent_dir_n), trap_files);
    }
    return 0;
}

int fca_poll() {
    int r = do_fca();
    // Every poll is a full pass: whatever was lost since the last one is written again.
    publish_pass();
    return r;
}

int first_poll() { return fca_poll() == 0 ? 0 : -1; }

int parse_options(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "%s: insufficient arguments\n", progname);
        return -1;
    }
    startup_wait(AGENT_START_WAIT);
    ignore_peer_stop = 0;
    opterr = 0;
    int opt;
    while ((opt = getopt(argc, argv, ":hp:c:s:t:i")) != -1) {
        if (opt == 'c') continue;  // accepted; nothing reads it
        int r = agent_option(opt, optarg, optopt);
        if (r < 0) return -1;
        if (r > 0) {
            agent_option('?', nullptr, opt);
            return -1;
        }
    }
    agent_dir_n = publish_open_dir("fca");
    stsys_dir_n = publish_open_dir("stsys");
    dirs_opened = true;
    set_request_target(0, 0);
    scan_fc_devices();
    group_fc_devices();
    scan_nciss_ctlrs();
    return first_poll();
}

int do_poll() {
    alarm(0);
    if (fca_poll() != 0) {
        fprintf(stderr, "%s: do_fca() failed\n", progname);
        ++failure_count;
        ++consecutive_failures;
        fprintf(stderr, "fail count = %d\n", failure_count);
    } else {
        consecutive_failures = 0;
    }
    if (consecutive_failures == MAX_CONSECUTIVE_FAILURES) return -1;
    arm_poll_alarm();
    return 0;
}

int agent_cleanup() {
    if (!dirs_opened) return 0;
    cleanup_registry_dirs(agent_dir_n, stsys_dir_n);
    release_fca_objs();
    return 0;
}
