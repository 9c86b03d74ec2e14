// The status and condition rules of the fibre-channel refresh, as plain functions of the
// values a controller reply gives, so each rule can be checked on its own.
// Conditions: 1 other, 2 ok, 3 degraded, 4 failed.
#pragma once

#include <cstdint>

// The host's condition from its status.
uint8_t host_condition(uint8_t status);
// Two conditions of a redundant pair: 4 when both are 4, 3 when one is, else the higher.
uint8_t pair_condition(uint8_t a, uint8_t b);

// ID_CTLR redundancy bytes.
uint8_t redundancy_type(uint8_t mode);
uint8_t redundancy_error(uint8_t err);

// The accelerator from its C1h reply: status (valid = byte 8 is 0), bad data, error code,
// battery status (n batteries, present and failed bit words), condition.
uint8_t accel_status(bool valid, uint32_t flags);
uint8_t accel_bad_data(uint32_t flags);
uint8_t accel_error_code(uint32_t flags, uint16_t code);
uint8_t battery_status(uint16_t batteries, uint16_t present, uint16_t failed);
uint8_t accel_condition(uint8_t battery, uint8_t status, uint8_t bad_data);
// The controller's condition from its status and its accelerator's condition.
uint8_t ctlr_condition(uint8_t status, uint8_t accel_cond);

// A logical drive's status from the 12h state.
uint8_t log_status(uint8_t state);
// The rebuild percentage for a status (255 when there is none), kept within 0..100.
uint8_t percent_rebuild(uint8_t status, uint32_t blocks_left, uint32_t rebuild_blocks, uint32_t blocks);
// A logical drive's condition from its status and the worst of its available spares.
uint8_t log_condition(uint8_t status, uint8_t worst_spare);
// A spare's condition from its status.
uint8_t spare_condition(uint8_t status);

// One threshold flag from an A4h byte: 3 when not monitored (or A4h failed), 2 when passed, 1.
uint8_t threshold_flag(bool a4h_ok, uint8_t byte);
// A physical drive's status and condition.
uint8_t phys_status(bool failed, bool threshold_passed, uint8_t prefail_flag, bool used);
uint8_t phys_condition(uint8_t status);
// A functional-test percentage from the two A0h values and the threshold; 255 for none.
uint8_t functest_percent(uint32_t x, uint32_t y, uint32_t t, uint32_t monitored);

// True when a D0h event asks for the model to be rebuilt.
bool event_requests_rebuild(uint16_t cls, uint16_t subclass, uint16_t detail, uint8_t s1, uint8_t s2);
