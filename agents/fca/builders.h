// The data builders of the fifteen families: each takes its model record and returns the
// object's data (values in table order, the flags word left 0), or nullptr when the record has
// nothing to publish. The area returned is the family's own and is overwritten by the next
// call of the same builder.
#pragma once

#include "agents/fca/model.h"
#include "agents/fca/writer.h"

const uint8_t* build_misc_data(const fca_list* list, uint32_t poll_seconds);
const uint8_t* build_host_data(const fca_host* host, size_list* sizes);
const uint8_t* build_array_data(const array_ctlr* c);
const uint8_t* build_accel_data(const accel_info* a);
const uint8_t* build_log_data(const log_drive* l, size_list* sizes);
// A failed drive (status 6) whose object exists keeps its last published identity.
const uint8_t* build_phy_data(const phys_drive* d, const char* path);
const uint8_t* build_threshold_data(const thresh_info* t, const phys_drive* d);
const uint8_t* build_spare_data(const spare_drive* s);
const uint8_t* build_chassis_data(const storage_box* box);
const uint8_t* build_ioslot_data(const io_slot* s);
const uint8_t* build_pwrbay_data(const pwr_supply* p);
const uint8_t* build_fan_data(const fan_module* f);
const uint8_t* build_temp_data(const temp_sensor* t);
const uint8_t* build_backplane_data(const backplane_info* b);
// The attachment published as scsattach.N (N from 1 in key order).
const uint8_t* build_scsattach_data(const scsi_attach* a, uint32_t number);
