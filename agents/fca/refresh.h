// The per-poll refresh of the fibre-channel model: the controllers' event queues first (which
// may ask for a rebuild), then every host, every box through every node that sees it, and the
// conditions the objects publish and the traps watch.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

// At most this many events are read from one node in one poll; a queue that holds more is
// taken as a request to rebuild.
constexpr int MAX_EVENTS_PER_NODE = 64;

// Drains every node's event queue; sets the change flag when an event asks for a rebuild.
// 0, or the first failure of an event request.
int check_events(fca_list* list);
// Refreshes the whole model and every condition. Always 0: failed requests keep the values
// they would have refreshed.
int update_fca_list(fca_list* list);

// True when both hosts see the same boxes and tape controllers (and are two hosts).
bool same_storage(const fca_host* a, const fca_host* b);
