// The sub-agent datagram protocol with the master agent (transport, registration datagrams,
// the receive thread) and the storage-group registration built on it.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "protocol/datagram.h"
#include "protocol/vxaconf.h"

// The request callback: the request's OID components, count, request type, integer, data and
// data length (all checked against the datagram's room). It answers before the next datagram
// is taken. data may be changed in place.
using subagent_callback = int (*)(const int32_t* ids, int count, int32_t req_type, int32_t integer, uint8_t* data,
                                  int data_len);

// The master agent's port: vxaXSocketBase of vxa.conf, read once per process, else 25375.
int get_socket_base();

// Hands every datagram to fn instead of the socket, and makes subagent_bind open no socket
// and start no receive thread (fuzzing, tests). Set it before the first registration.
using subagent_sender = void (*)(const void* datagram);
void subagent_set_sender(subagent_sender fn);

// Binds the peer's port, trying again every second while it is taken, then starts the receive
// thread: 1, or 0 when no socket can be made (then no receive thread runs).
int subagent_bind();
void subagent_send(const void* datagram);
// The first call (with a name) binds, stores the registration, sends one register datagram
// per group and then waits for ever; later calls (no name) send the register datagrams again.
int subagent_register(const char* name, const int* groups, subagent_callback callback);
// As subagent_register, but the first call returns after its sends (tests, bench).
int subagent_register_nowait(const char* name, const int* groups, subagent_callback callback);
// One unregister datagram per group of the zero-ended list, in order.
int subagent_unregister(const int* groups);
// Builds and sends one response; ids may be null (the error answer).
int subagent_reply(const int32_t* ids, int count, int32_t value_type, int32_t integer, const uint8_t* data,
                   int data_len);
void subagent_recv_loop();
// Waits until the receive thread is not answering a request, at most timeout_ms; false when it
// still is. The stop uses it so a request in flight is answered before the process ends.
bool subagent_wait_idle(int timeout_ms);
// Handles one datagram as the receive thread does: the sender check, then the kind.
void subagent_handle_datagram(const uint8_t* bytes, size_t len, const sockaddr_in& from);
