// The agent's devices: fibre-channel nodes (/dev/sdX run by the fibre-channel driver) grouped
// into host adapters, second-generation controllers whose physical LUNs are array nodes, the
// handles every controller command takes, and the controller and node walks.
//
// Controller numbers are global: fibre-channel controllers 0 to F-1, then the second-generation
// controllers F to F+C-1. The tables are filled once at start-up; descriptors stay open for
// the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "agents/fca/handle.h"

constexpr int FC_MAX_DEVICES = 26;
constexpr size_t LUN_LIST_SIZE = 8008;  // 8-byte header and 1000 entries

struct fc_device {
    int fd;
    uint8_t bus, dev, fn;
};

struct fc_node_entry {
    int fd;
    uint8_t ctlr;
    uint8_t node;
    uint8_t slot;
};

// What get_host_info fills.
struct host_info {
    uint8_t model;
    uint8_t status;   // always 2
    uint8_t no_data;  // an unknown host adapter: its object is never written
    char wwn[17];
};

// The tables, for the walks and for tests.
std::span<fc_device> fc_devices();
std::span<fc_node_entry> fc_nodes();
int fc_ctlr_count();
int total_ctlr_count();
// Empties the tables (closing nothing): for tests that scan more than once.
void reset_device_tables();
// Adds a device table entry as the scan would (for tests of the sort and grouping).
void add_fc_device(const fc_device& d);

int scan_fc_devices();
void sort_fc_devices();
int group_fc_devices();
int scan_nciss_ctlrs();

int ctlr_handle_by_number(uint32_t number, ctlr_handle** out);
int nciss_handle_by_number(uint32_t number, ctlr_handle** out);
int node_handle(uint32_t ctlr, uint32_t node, ctlr_handle** out);
int node_from_ctlr(const ctlr_handle* ctlr, uint32_t node, ctlr_handle** out);
void free_handle(ctlr_handle* h);

int next_ctlr(const ctlr_handle* prev, ctlr_handle** out, uint32_t* number, uint8_t* slot);
// On success the buffer (512 bytes) holds the node's 66h reply. not_ready (or none) is raised
// when a node's 66h reported not-ready.
int next_array_node(ctlr_handle* ctlr, const ctlr_handle* prev, ctlr_handle** out,
                    uint32_t* node_number, std::span<uint8_t> buf, uint8_t* not_ready);
int get_host_info(const ctlr_handle* h, host_info* info, int flag);

// Set and clear the restart flag: the next fibre-channel node walk starts at node 0 again.
void set_node_walk_restart();
void clear_node_walk_restart();
int node_is_array(const ctlr_handle* node);
int nodes_invalidated();
int node_scsi_address(const ctlr_handle* node, uint8_t* port, uint8_t* target, uint8_t* lun);

int alloc_zeroed(size_t size, uint8_t** out);
int free_if_set(uint8_t* block);

// The second-generation walk's pieces.
int report_physical_luns(ctlr_handle* h, uint32_t length, uint8_t* buf);
int nciss_inquiry(ctlr_handle* h, const uint8_t* lun, uint8_t page, uint32_t length,
                  uint8_t* buf, uint32_t* got);
int nciss_bmic_66h(ctlr_handle* h, const uint8_t* lun, uint8_t* buf, uint8_t* not_ready);
// The product identifications of the maker's array controllers that the walk accepts.
bool is_array_controller_product(const uint8_t* product16);
// Entries of a REPORT PHYSICAL LUNS list (its big-endian length / 8, at most what the list
// holds); an entry whose addressing-mode bits (byte 3, bits 6 and 7) are both set may be an
// array; a standard INQUIRY that names one of the maker's array controllers.
uint32_t lun_list_entries(std::span<const uint8_t> list);
bool lun_may_be_array(const uint8_t* entry);
bool is_array_inquiry(std::span<const uint8_t> inq);

// A board id's two numbers. The drivers put them in opposite halves of their PCI-info word:
// the fibre-channel driver the vendor in bits 16-31, the second-generation driver in bits
// 0-15. Each word is split as its own driver gives it, so one host test serves both.
struct board_numbers {
    uint16_t vendor;
    uint16_t model;
};
constexpr board_numbers fc_board_numbers(uint32_t word)
{
    return {uint16_t(word >> 16), uint16_t(word)};
}
constexpr board_numbers nciss_board_numbers(uint32_t word)
{
    return {uint16_t(word), uint16_t(word >> 16)};
}

// Host models by the board's vendor and model; 1 for any board that is not a known host.
constexpr uint16_t HOST_MODEL_A0EC = 0xA0EC;
constexpr uint16_t HOST_MODEL_7200 = 0x7200;
constexpr uint16_t HOST_MODEL_A0FC = 0xA0FC;
uint8_t host_model_of(uint16_t vendor, uint16_t model);
