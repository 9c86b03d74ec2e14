// The SCSI controllers: the PCI functions that lspci calls SCSI controllers, the kernel SCSI
// hosts that drive them (mapped through /proc/scsi, /proc/ioports and the drivers' host
// directories), and the controller records that the devices hang from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct scsi_disk_rec;
struct scsi_tape_rec;
struct reg_obj;

constexpr size_t SCSI_PCI_MAX = 32;
constexpr size_t SCSI_IOPORTS_MAX = 30;
constexpr size_t SCSI_HOST_NAME_LEN = 11;

#pragma pack(push, 1)
struct scsi_pci_entry {
    uint8_t bus;
    uint8_t device;
    uint8_t function;
    uint8_t slot;
    uint8_t model;
    char host[SCSI_HOST_NAME_LEN];  // "scsi" and the host number, empty until mapped
    uint32_t io_base;               // 0 unless base address register 0 is an I/O range
};
#pragma pack(pop)
static_assert(sizeof(scsi_pci_entry) == 20);
static_assert(offsetof(scsi_pci_entry, slot) == 3);
static_assert(offsetof(scsi_pci_entry, model) == 4);
static_assert(offsetof(scsi_pci_entry, host) == 5);
static_assert(offsetof(scsi_pci_entry, io_base) == 16);

struct scsi_cntlr_rec {
    int32_t index;      // the slot
    int32_t bus_index;  // PCI function + 1
    int32_t model;
    int32_t slot;
    uint32_t io_base;
    int32_t condition;
    char host[SCSI_HOST_NAME_LEN];
    std::vector<scsi_disk_rec> disks;
    std::vector<scsi_tape_rec> tapes;
    reg_obj* ha_obj = nullptr;
};

extern std::vector<scsi_pci_entry> scsi_pci_table;
extern std::vector<scsi_cntlr_rec> scsi_cntlrs;

// The model code of a controller's identity word (device << 16 | vendor).
int scsi_model_code(uint32_t identity);

struct lspci_function;
// Every header of "lspci -x" that names a SCSI controller counts.
bool scsi_header(std::string_view header);
// The PCI table from the scanned functions (at most 32); slot_of(bus, device, function)
// gives each slot.
std::vector<scsi_pci_entry> scsi_pci_entries(const std::vector<lspci_function>& functions,
                                             int (*slot_of)(int bus, int dev, int fn));
// Runs lspci and fills scsi_pci_table; the entry count.
int scan_pci_scsi();

// The starts of the /proc/ioports ranges whose line names the driver, in file order (at
// most 30).
std::vector<uint32_t> read_ioports(std::string_view ioports_text, std::string_view driver);
// The host numbers of a driver's /proc/scsi directory: the all-digit names, in number order.
std::vector<std::string> host_numbers(const std::vector<std::string>& names);
// The PCI location (bus << 16 | device << 8 | function) in an aic7xxx host file's first line
// that holds "PCI"; none when it has no such line.
std::optional<uint32_t> aic7xxx_pci_location(std::string_view host_text);
// Names the entry with that I/O base (the first one) "scsiN"; 0, or -1 when none has it.
int set_host_name_by_io(std::vector<scsi_pci_entry>& table, uint32_t io_base,
                        std::string_view host_number);
// Names the entry at that location, or else the first one still unnamed; 0 or -1.
int set_host_name_by_location(std::vector<scsi_pci_entry>& table, uint32_t location,
                              std::string_view host_number);
// Kernel host names into scsi_pci_table, from the hardware's /proc/scsi. 0.
int find_scsi_hosts();

// The controller list, one record per PCI table entry; does nothing unless first is 1.
void build_cntlr_list(int first);
// Appends a record with that index, condition 2 and that host name.
void add_cntlr(int32_t index, const char* host);
// Record n takes slot, function + 1, model and I/O base of PCI entry n.
void set_cntlr_fields();
// Record n takes the host name of PCI entry n when it was mapped.
void map_host_names();
// The first controller whose host name is host, or nullptr.
scsi_cntlr_rec* find_cntlr_by_host(const char* host);
