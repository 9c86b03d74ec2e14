// Hand-made bytes from the documented layouts, shared by the agent's decoder tests and the
// device models' tests, so both sides are pinned to the same document and not to each other.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ide_vectors {

// Bytes given as runs at offsets over a zeroed block.
struct run {
    size_t at;
    std::vector<uint8_t> bytes;
};
inline std::vector<uint8_t> block(size_t size, const std::vector<run>& runs)
{
    std::vector<uint8_t> b(size, 0);
    for (const run& r : runs)
        for (size_t i = 0; i < r.bytes.size(); ++i)
            b[r.at + i] = r.bytes[i];
    return b;
}

// The vendor request for the RAID information (sub-command 2, payload 2579 = 0x0A13 bytes).
inline std::vector<uint8_t> raid_info_request()
{
    return block(4116, {
                           {0, {0x27, 0x0A, 0x00, 0x00}},  // 2579 + 20
                           {4, {0x27, 0x0A, 0x00, 0x00}},
                           {8, {0x80}},
                           {20, {0x14, 0x00, 0x00, 0x00}},
                           {28, {0x02, 0x00, 0x00, 0x00}},
                           {36, {0x13, 0x0A, 0x00, 0x00}},
                       });
}

// Controller information: two entries, version 2.10 and 3.1, a third slot empty.
inline std::vector<uint8_t> ctlr_info()
{
    return block(160, {
                          {0, {0x02, 0x00, 0x00, 0x00}},
                          {4, {0x00, 0x00}},              // number 0
                          {6, {0x01, 0x00, 0x00, 0x00}},  // present
                          {28, {0x02, 0x00, 0x0A, 0x00}},  // major 2, minor 10
                          {43, {0x01, 0x00}},             // number 1
                          {45, {0x01, 0x00, 0x00, 0x00}},
                          {67, {0x03, 0x00, 0x01, 0x00}},
                      });
}

// RAID information: one logical drive, number 1, RAID level 1, state 2, stripe 65536,
// capacity 0x00200000 sectors, two members: drive id 0 "DISK A"/"SER0"/"F1" state 0, and
// drive id 2 "DISK B" (blank-padded to 81 bytes)/"SER2"/"F2" state 14, transfer mode 4,
// capacity 0x00100000, SMART 1.
inline std::vector<uint8_t> raid_info()
{
    std::vector<uint8_t> padded_model(81, ' ');
    const char m[] = "DISK B";
    for (size_t i = 0; i < 6; ++i)
        padded_model[i] = uint8_t(m[i]);
    return block(2579, {
                           {0, {0x01}},
                           {3, {0x01, 0, 0, 0}},           // RAID level
                           {7, {0x02, 0, 0, 0}},           // state
                           {11, {0x00, 0x00, 0x01, 0x00}},  // stripe 65536
                           {19, {0x02, 0, 0, 0}},          // members
                           {23, {0x00, 0x00, 0x20, 0x00}},  // capacity
                           {27, {0x01, 0, 0, 0}},          // number
                           // member 0 at 31
                           {31, {0x00, 0, 0, 0}},
                           {35, {'D', 'I', 'S', 'K', ' ', 'A'}},
                           {116, {'S', 'E', 'R', '0'}},
                           {157, {'F', '1'}},
                           // member 1 at 185
                           {185, {0x02, 0, 0, 0}},
                           {189, padded_model},
                           {270, {'S', 'E', 'R', '2'}},
                           {311, {'F', '2'}},
                           {322, {0x04, 0, 0, 0}},
                           {326, {0x0E, 0, 0, 0}},
                           {330, {0x00, 0x00, 0x10, 0x00}},
                           {338, {0x01}},
                       });
}

// Spare pool: one spare, drive id 3, serial "SPARE3", state 0.
inline std::vector<uint8_t> spare_pool()
{
    return block(620, {
                          {0, {0x01, 0, 0, 0}},
                          {4, {0x03, 0, 0, 0}},
                          {89, {'S', 'P', 'A', 'R', 'E', '3'}},
                      });
}

// The first lines of an ATA disk's /proc identify text: word 0 0x0040, serial "SN12345678"
// blank-padded, firmware "FW01", model "MODEL X".
inline std::string identify_text()
{
    return "0040 0000 0000 0000 0000 0000 0000 0000\n"
           "0000 0000 534e 3132 3334 3536 3738 2020\n"
           "2020 2020 2020 2020 0000 0000 0000 4657\n"
           "3031 2020 2020 4d4f 4445 4c20 5820 2020\n"
           "2020 2020 2020 2020 2020 2020 2020 2020\n"
           "2020 2020 2020 2020 2020 2020 2020 0000\n";
}

// The standard INQUIRY reply of the RAID controller.
inline std::vector<uint8_t> raid_inquiry()
{
    return block(36, {
                         {2, {0x02, 0x02, 0x1F}},
                         {8, {'A', 'M', 'I', ' ', ' ', ' ', ' ', ' '}},
                         {16, {'I', 'D', 'E', ' ', 'R', 'A', 'I', 'D', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}},
                         {32, {'1', '.', '0', '0'}},
                     });
}

}  // namespace ide_vectors
