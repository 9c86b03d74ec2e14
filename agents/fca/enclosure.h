// Enclosure decoders: the SCSI enclosure pages 83h (fans), 84h (power supplies), 85h
// (temperature sensors) and 87h (backplanes), and the backplane data of the box controller's
// 65h reply. Every reader takes the page as a span and reads nothing past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "agents/fca/model.h"

struct ctlr_handle;

using page_view = std::optional<std::span<const uint8_t>>;

void decode_power(storage_box* box, page_view p1, page_view p2);
void decode_fan(storage_box* box, std::span<const uint8_t> page);
void decode_temperature(storage_box* box, std::span<const uint8_t> page);
int read_backplane(ctlr_handle* h, storage_box* box, uint8_t bus);
void decode_backplane_87h(storage_box* box, std::span<const uint8_t> page, uint8_t bus,
                          const uint8_t fw[4]);
void decode_backplane_65h(storage_box* box, uint8_t bus, std::span<const uint8_t> reply);
void backplane_status(backplane_info* bp, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// out[0] = 1, out[1] = version digit, out[2] = bay count, out[3] bit 0 external, bit 1
// duplex, bit 2 type. 1 when the text is a backplane id string, else 0.
int parse_backplane_id(const char* text, uint8_t out[4]);

// The 65h reply offsets the backplane readers use.
constexpr size_t R65_FW = 32;
constexpr size_t R65_PRESENT = 36;
constexpr size_t R65_VENDOR = 8;
constexpr size_t R65_MODEL = 16;
constexpr size_t R65_STATUS_B = 107;
constexpr size_t R65_STATUS_C = 108;
constexpr size_t R65_STATUS_A = 109;
constexpr size_t R65_STATUS_D = 131;
constexpr size_t R65_BOARD_REV = 133;
constexpr size_t R65_FLAGS = 265;
constexpr size_t R65_SERIAL = 268;
