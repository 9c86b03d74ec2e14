/*
 * Fills the datagrams for registration, unregistration and answers; each builder clears the whole
 * struct first, so no stale memory goes out.
 */
#include "protocol/datagram.h"

#include <cstdio>
#include <cstring>

void build_register_msg(subagent_reg_msg* m, const char* name, int port, int group, int pid) {
    memset(m, 0, sizeof(*m));
    m->kind = SUBAGENT_KIND_REGISTER;
    // A name longer than 83 characters is cut so that its terminator fits; null becomes an empty
    // name.
    snprintf(m->name, sizeof(m->name), "%s", name ? name : "");
    m->port = port;
    m->group = group;
    m->pid = pid;
}

void build_unregister_msg(subagent_msg* m, int group) {
    memset(m, 0, sizeof(*m));
    m->kind = SUBAGENT_KIND_UNREGISTER;
    m->req_type = group;
}

void build_response_msg(subagent_msg* m, const int32_t* ids, int count, int32_t value_type, int32_t integer,
                        const uint8_t* data, int data_len) {
    memset(m, 0, sizeof(*m));
    m->kind = SUBAGENT_KIND_RESPONSE;
    // Callers check the room; the bounds here only keep every copy inside the datagram.
    int n = count < 0 ? 0 : (count > SUBAGENT_MAX_OID ? SUBAGENT_MAX_OID : count);
    int len = data_len < 0 ? 0 : (data_len > SUBAGENT_MAX_DATA ? SUBAGENT_MAX_DATA : data_len);
    if (ids) memcpy(m->oid, ids, sizeof(int32_t) * n);
    m->oid_count = count;
    // Integer and counter answers leave data zeroed, other types leave integer 0; data_len is
    // stored in both cases.
    if (value_type == SUBAGENT_ANS_INTEGER || value_type == SUBAGENT_ANS_COUNTER) m->integer = integer;
    else if (data) memcpy(m->data, data, len);
    m->data_len = data_len;
    m->value_type = value_type;
}
