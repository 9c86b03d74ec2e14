// The sub-agent datagram protocol with the master agent and the group registration.
#pragma once

// Binds the datagram socket, starts the receive thread, registers the storage groups and waits
// for ever; returns only if that wait ends.
int register_storage_groups();
// One unregister datagram per registered group, a second apart; nothing when never registered.
void unregister_storage_groups();
