// Between SNMP varbinds and the values the datagrams carry.
#pragma once

#include <cstdint>
#include <span>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "masteragent/peerlink.h"

// Sets vb's type and value from a value answer: INTEGER, Counter32, OCTET STRING, OBJECT
// IDENTIFIER or IpAddress. -1, vb untouched, for an error answer or one without a value.
int answer_to_varbind(const peer_answer& a, netsnmp_variable_list* vb);
// The integer or bytes a SET of vb carries. An integer goes both in the integer word and as
// four little-endian data bytes. SNMP_ERR_NOERROR, or the error the SET is refused with.
int varbind_to_set_value(const netsnmp_variable_list* vb, set_value& out);
// Whether a GET-NEXT answer continues the walk of the subtree at root: it names an OID inside
// the subtree that lies after the request.
bool next_in_subtree(std::span<const uint32_t> root, std::span<const uint32_t> request,
                     const peer_answer& a);
