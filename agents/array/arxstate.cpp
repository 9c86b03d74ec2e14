#include "agents/array/arxstate.h"

#include <memory>

namespace {

std::unique_ptr<arx_state> state = std::make_unique<arx_state>();

}  // namespace

arx_state& arx() { return *state; }

void arx_reset() { state = std::make_unique<arx_state>(); }
