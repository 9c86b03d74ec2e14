// The peer manager as a sub-agent: the storage groups it registers and the answer to each
// request datagram.
#pragma once

#include <cstdint>

// The groups under the enterprise root, in registration order, ended by 0. The first one also
// sets the peer manager's own port (base + 3).
extern const int storage_group_list[];

// Binds the datagram socket, starts the receive thread, registers the storage groups and waits
// for ever; returns only if that wait ends.
int register_storage_groups();
// One unregister datagram per registered group, a second apart; nothing when never registered.
void unregister_storage_groups();

// Answers one request datagram: 1 after a value answer or none, 0 after the error answer.
int RequestReceived(const int32_t* ids, int count, int32_t req_type, int32_t integer, uint8_t* data, int data_len);
