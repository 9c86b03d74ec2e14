/*
 * Converts between datagram values, a 32-bit integer word or raw bytes, and net-snmp varbinds, one
 * function for each direction, and checks that a GET-NEXT answer moves a walk forward. Nothing is
 * kept between calls. Integers and OID parts cross as 32-bit words in host byte order, so
 * net-snmp's wider types are narrowed or widened here.
 */
#include "masteragent/translate.h"

#include <algorithm>
#include <cstring>
#include <vector>

int answer_to_varbind(const peer_answer& a, netsnmp_variable_list* vb) {
    switch (a.type) {
    case SUBAGENT_ANS_INTEGER: {
        long v = a.integer;
        return snmp_set_var_typed_value(vb, ASN_INTEGER, &v, sizeof v) == 0 ? 0 : -1;
    }
    case SUBAGENT_ANS_COUNTER: {
        // The word is signed, so it goes through uint32_t first: -1 has to become 4294967295, not
        // sign-extend into a wider u_long.
        u_long v = static_cast<uint32_t>(a.integer);
        return snmp_set_var_typed_value(vb, ASN_COUNTER, &v, sizeof v) == 0 ? 0 : -1;
    }
    case SUBAGENT_ANS_OCTETS:
        return snmp_set_var_typed_value(vb, ASN_OCTET_STR, a.data.data(), a.data.size()) == 0 ? 0 : -1;
    case SUBAGENT_ANS_IPADDR:
        if (a.data.size() != 4) return -1;
        return snmp_set_var_typed_value(vb, ASN_IPADDRESS, a.data.data(), 4) == 0 ? 0 : -1;
    case SUBAGENT_ANS_OID: {
        if (a.data.empty() || a.data.size() % 4 != 0) return -1;
        std::vector<oid> ids(a.data.size() / 4);
        // Widened one by one, since an oid may be larger than the four bytes carried; 12 bytes
        // give three.
        for (size_t i = 0; i < ids.size(); ++i) {
            uint32_t c;
            std::memcpy(&c, a.data.data() + 4 * i, 4);
            ids[i] = c;
        }
        return snmp_set_var_typed_value(vb, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid)) == 0 ? 0 : -1;
    }
    default:
        return -1;
    }
}

int varbind_to_set_value(const netsnmp_variable_list* vb, set_value& out) {
    out = set_value{};
    switch (vb->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS: {
        uint32_t v = static_cast<uint32_t>(*vb->val.integer);
        out.integer = static_cast<int32_t>(v);
        out.data.resize(4);
        std::memcpy(out.data.data(), &v, 4);
        return SNMP_ERR_NOERROR;
    }
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
        if (vb->type == ASN_IPADDRESS && vb->val_len != 4) return SNMP_ERR_WRONGLENGTH;
        if (vb->val_len > SUBAGENT_MAX_DATA) return SNMP_ERR_WRONGLENGTH;
        out.data.assign(vb->val.string, vb->val.string + vb->val_len);
        return SNMP_ERR_NOERROR;
    case ASN_OBJECT_ID: {
        size_t n = vb->val_len / sizeof(oid);
        // val_len counts bytes of oid elements, while the limit applies to the four bytes each
        // takes in the datagram.
        if (n * 4 > SUBAGENT_MAX_DATA) return SNMP_ERR_WRONGLENGTH;
        out.data.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            uint32_t c = static_cast<uint32_t>(vb->val.objid[i]);
            std::memcpy(out.data.data() + 4 * i, &c, 4);
        }
        return SNMP_ERR_NOERROR;
    }
    default:
        return SNMP_ERR_WRONGTYPE;
    }
}

bool next_in_subtree(std::span<const uint32_t> root, std::span<const uint32_t> request,
                     const peer_answer& a) {
    // The size test must come first: std::equal reads root.size() parts of the answer.
    if (a.type == SUBAGENT_ANS_ERROR || a.oid.size() < root.size()) return false;
    if (!std::equal(root.begin(), root.end(), a.oid.begin())) return false;
    return std::lexicographical_compare(request.begin(), request.end(), a.oid.begin(), a.oid.end());
}
