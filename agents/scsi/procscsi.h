// The kernel's SCSI device listing "/proc/scsi/scsi": one node per device, in file order,
// with the device path the kernel gives it (disks /dev/sda.., tapes /dev/nst0.., changers
// /dev/sgN).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct proc_scsi_node {
    char host[12];  // "scsi0", "scsi12"
    int32_t channel;
    int32_t id;
    int32_t lun;
    char dev_path[16];
    char vendor[9];
    char model[17];  // the model's first word, as INQUIRY's product is compared
    char rev[5];
    char type[17];  // "Direct-Access", "Sequential-Access", "Changer", ...
    char ansi_rev[8];
};

// The device nodes read at start-up.
extern std::vector<proc_scsi_node> proc_scsi_nodes;

// Copies line without its leading blanks into buf (len bytes, NUL-terminated, cut to fit).
void copy_trimmed(std::string_view line, char* buf, size_t len);

// Parses the listing. Fields are read label by label ("Vendor:", "Model:", "Rev:" each up to
// the next label), width-limited and NUL-terminated; a malformed line is logged and skipped.
std::vector<proc_scsi_node> parse_proc_scsi(std::string_view text);

// Reads "/proc/scsi/scsi" into proc_scsi_nodes; always 0 (no file gives no nodes).
int read_proc_scsi();

// The host name of the node with that device path, copied into host (12 bytes); 0, or -1
// when no node has that path.
int find_proc_scsi_dev(const char* dev_path, char* host);
// The node with that device path, or nullptr.
const proc_scsi_node* find_proc_scsi_node(const char* dev_path);
