// Reply builders of the IDE device models, for tests that pin them to hand-made bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

std::vector<uint8_t> sim_ide_identify_block(const sim_json& dev);
std::string sim_ide_identify_text(const std::vector<uint8_t>& block);
std::vector<uint8_t> sim_ideraid_ctlr_info(const sim_json& dev);
std::vector<uint8_t> sim_ideraid_raid_info(const sim_json& dev);
std::vector<uint8_t> sim_ideraid_spare_pool(const sim_json& dev);
std::vector<uint8_t> sim_ideraid_inquiry(const sim_json& dev);
