// What every controller command is addressed by: the handle that the device walks hand out,
// and the table of second-generation controllers, which is how the request layer tells which
// path a descriptor takes. It sits below the walks and the request layer so that both can
// use it without reaching up into each other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

constexpr int NCISS_MAX_CTLRS = 8;

struct nciss_ctlr_entry {
    int fd;
    uint8_t ctlr;
    uint8_t slot;
};

// Handle kinds.
constexpr uint32_t HANDLE_FC_NODE = 0;
constexpr uint32_t HANDLE_FC_CTLR = 1;
constexpr uint32_t HANDLE_NCISS = 2;

struct ctlr_handle {
    int device;
    uint32_t kind;
    uint32_t ctlr;
    uint32_t node;
    uint32_t slot;
    uint8_t lun[8];  // second-generation node: the LUN entry's first 4 bytes, then 4 zeros
    // second-generation controller walk: entries of the physical LUN list, the position after
    // the last node returned, and the list itself
    uint32_t lun_count;
    uint32_t lun_pos;
    std::vector<uint8_t> lun_list;
};

// The second-generation controllers found, in the order found (at most NCISS_MAX_CTLRS).
std::span<nciss_ctlr_entry> nciss_ctlrs();
// Appends an entry; false when the table is full.
bool add_nciss_ctlr(const nciss_ctlr_entry& e);
// Empties the table (closing nothing).
void clear_nciss_ctlrs();
// 1 when the descriptor is one of the table's, else 0.
int is_nciss_device(int fd);
