// What the two board models share: every message that reaches the board is kept in the
// device's "packets" list (hex) and named in the request log.
#pragma once

#include <cstdio>
#include <string>

#include "sim/sim.h"

inline void sim_record_packet(sim_call& c, std::span<const uint8_t> msg) {
    std::string h;
    char two[3];
    for (uint8_t b : msg) {
        std::snprintf(two, sizeof two, "%02x", b);
        h += two;
    }
    if (!c.dev.contains("packets") || !c.dev["packets"].is_array()) c.dev["packets"] = sim_json::array();
    c.dev["packets"].push_back(h);
    c.note += (c.note.empty() ? "packet " : " packet ") + h;
}
