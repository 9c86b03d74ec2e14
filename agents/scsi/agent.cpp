// vxascsid: the SCSI agent. It finds the SCSI controllers on the PCI bus, maps the kernel's
// SCSI hosts to them, probes the disks and tape drives behind them once at start-up, and at
// every poll publishes which of them still answer. It sends no traps.
#include <cstdio>
#include <cstdlib>

#include "agent/agent.h"
#include "agent/dirhooks.h"
#include "agents/scsi/devices.h"
#include "agents/scsi/hosts.h"
#include "agents/scsi/procscsi.h"

// The drives need time to spin up and the drivers to settle after boot. A test build may
// compile in another wait; the shipped program always waits this long.
#ifndef AGENT_START_WAIT
#define AGENT_START_WAIT 15
#endif

namespace {

void discover_scsi()
{
    build_cntlr_list(1);
    if (scsi_pci_table.empty()) {
        std::fprintf(stderr, "No SCSI controller found\n");
        std::exit(0);
    }
    scan_disks(1);
    scan_tapes(1);
    link_disks_to_cntlr();
    link_tapes_to_cntlr();
}

int scsi_init()
{
    startup_wait(AGENT_START_WAIT);
    scan_pci_scsi();
    find_scsi_hosts();
    read_proc_scsi();
    discover_scsi();
    match_scsi_ids();
    create_scsi_mib_obj();
    create_scsi_objs();
    return 0;
}

int do_scsi()
{
    scan_disks(0);
    scan_tapes(0);
    update_conditions();
    return 0;
}

}  // namespace

int parse_options(int argc, char** argv) { return dir_agent_parse_options(argc, argv, "scsi", scsi_init); }

int do_poll() { return dir_agent_poll(do_scsi); }

int agent_cleanup() { return dir_agent_cleanup(); }
