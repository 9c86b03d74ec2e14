/*
 * Checks the translation between sub-agent messages and net-snmp variables in both directions, and
 * the rule that keeps a walk inside its group. Answers are turned into varbinds by type, and SET
 * varbinds into the integer and bytes of a request; what cannot be carried over gives an error.
 * The tests run from tables, with no agent session or socket. Varbinds live on the stack, but
 * net-snmp may allocate their values, so these are released after use.
 */
#include "masteragent/translate.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

peer_answer answer(int32_t type, int32_t integer, std::vector<uint8_t> data = {}) {
    peer_answer a;
    a.type = type;
    a.oid = {1, 3, 6, 1, 4, 1, 32473, 3, 1, 1, 0};
    a.integer = integer;
    a.data = std::move(data);
    return a;
}

// Low byte first, the order in which OID components and integers travel in the data field: 30
// becomes 1E 00 00 00.
std::vector<uint8_t> le_words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> v;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return v;
}

TEST(MasterTranslate, AnswersBecomeSnmpValues) {
    struct Case {
        peer_answer a;
        int result;
        u_char type;
        std::vector<uint8_t> bytes;  // octets, or the OID's components as le words
        long number;
    } cases[] = {
        {answer(SUBAGENT_ANS_INTEGER, -3), 0, ASN_INTEGER, {}, -3},
        {answer(SUBAGENT_ANS_COUNTER, -1), 0, ASN_COUNTER, {}, 4294967295L},
        {answer(SUBAGENT_ANS_OCTETS, 0, {'a', 0, 'b'}), 0, ASN_OCTET_STR, {'a', 0, 'b'}, 0},
        {answer(SUBAGENT_ANS_OCTETS, 0, {}), 0, ASN_OCTET_STR, {}, 0},
        {answer(SUBAGENT_ANS_IPADDR, 0, {10, 0, 0, 1}), 0, ASN_IPADDRESS, {10, 0, 0, 1}, 0},
        {answer(SUBAGENT_ANS_IPADDR, 0, {10, 0, 1}), -1, ASN_NULL, {}, 0},
        {answer(SUBAGENT_ANS_OID, 0, le_words({1, 3, 6, 0xFFFFFFFFu})), 0, ASN_OBJECT_ID,
         le_words({1, 3, 6, 0xFFFFFFFFu}), 0},
        {answer(SUBAGENT_ANS_OID, 0, {1, 0, 0}), -1, ASN_NULL, {}, 0},
        {answer(SUBAGENT_ANS_ERROR, 0), -1, ASN_NULL, {}, 0},
        {answer(42, 7), -1, ASN_NULL, {}, 0},
    };
    for (const auto& c : cases) {
        netsnmp_variable_list vb{};
        // Set before the call so that a refused answer can be seen to leave the type alone.
        vb.type = ASN_NULL;
        EXPECT_EQ(answer_to_varbind(c.a, &vb), c.result) << "answer type " << c.a.type;
        EXPECT_EQ(vb.type, c.type) << "answer type " << c.a.type;
        if (c.type == ASN_INTEGER || c.type == ASN_COUNTER) {
            EXPECT_EQ(*vb.val.integer, c.number);
        } else if (c.type == ASN_OBJECT_ID) {
            std::vector<uint8_t> got;
            // val_len counts bytes, and net-snmp's oid is wider than 4 bytes on 64-bit systems, so
            // the number of components comes from the division.
            for (size_t i = 0; i < vb.val_len / sizeof(oid); ++i)
                for (int k = 0; k < 4; ++k) got.push_back(static_cast<uint8_t>(vb.val.objid[i] >> (8 * k)));
            EXPECT_EQ(got, c.bytes);
        } else if (c.type != ASN_NULL) {
            EXPECT_EQ(std::vector<uint8_t>(vb.val.string, vb.val.string + vb.val_len), c.bytes);
        }
        // Frees the value's storage, not vb itself, which is a local.
        snmp_free_var_internals(&vb);
    }
}

TEST(MasterTranslate, SetValuesCarryTheirBytes) {
    struct Case {
        u_char type;
        long number;
        std::vector<uint8_t> bytes;
        int err;
        int32_t integer;
        std::vector<uint8_t> data;
    } cases[] = {
        {ASN_INTEGER, -2, {}, SNMP_ERR_NOERROR, -2, le_words({0xFFFFFFFEu})},
        {ASN_GAUGE, 30, {}, SNMP_ERR_NOERROR, 30, le_words({30})},
        {ASN_COUNTER, 4294967295L, {}, SNMP_ERR_NOERROR, -1, le_words({0xFFFFFFFFu})},
        {ASN_OCTET_STR, 0, {'o', 'n'}, SNMP_ERR_NOERROR, 0, {'o', 'n'}},
        {ASN_OCTET_STR, 0, std::vector<uint8_t>(256, 'x'), SNMP_ERR_NOERROR, 0, std::vector<uint8_t>(256, 'x')},
        {ASN_OCTET_STR, 0, std::vector<uint8_t>(257, 'x'), SNMP_ERR_WRONGLENGTH, 0, {}},
        {ASN_IPADDRESS, 0, {192, 168, 0, 1}, SNMP_ERR_NOERROR, 0, {192, 168, 0, 1}},
        {ASN_NULL, 0, {}, SNMP_ERR_WRONGTYPE, 0, {}},
        {ASN_OPAQUE, 0, {1}, SNMP_ERR_WRONGTYPE, 0, {}},
    };
    for (const auto& c : cases) {
        netsnmp_variable_list vb{};
        // For numeric types net-snmp expects a pointer to a long and the size of a long; the
        // others take their bytes as they are.
        if (c.type == ASN_INTEGER || c.type == ASN_GAUGE || c.type == ASN_COUNTER)
            snmp_set_var_typed_value(&vb, c.type, &c.number, sizeof c.number);
        else
            snmp_set_var_typed_value(&vb, c.type, c.bytes.data(), c.bytes.size());
        set_value v;
        EXPECT_EQ(varbind_to_set_value(&vb, v), c.err) << "type " << int(c.type);
        if (c.err == SNMP_ERR_NOERROR) {
            EXPECT_EQ(v.integer, c.integer);
            EXPECT_EQ(v.data, c.data);
        }
        snmp_free_var_internals(&vb);
    }

    // An OID goes as 32-bit components; more than the data field holds is refused.
    netsnmp_variable_list vb{};
    std::vector<oid> ids = {1, 3, 6, 1};
    snmp_set_var_typed_value(&vb, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid));
    set_value v;
    EXPECT_EQ(varbind_to_set_value(&vb, v), SNMP_ERR_NOERROR);
    EXPECT_EQ(v.data, le_words({1, 3, 6, 1}));
    // 65 components of 4 bytes make 260, over the 256 the data field holds; 64 would fill it
    // exactly.
    ids.assign(65, 1);
    snmp_set_var_typed_value(&vb, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid));
    EXPECT_EQ(varbind_to_set_value(&vb, v), SNMP_ERR_WRONGLENGTH);
    snmp_free_var_internals(&vb);
}

TEST(MasterTranslate, WalkStaysInItsSubtree) {
    std::vector<uint32_t> root = {1, 3, 6, 1, 4, 1, 32473, 3};
    std::vector<uint32_t> req = {1, 3, 6, 1, 4, 1, 32473, 3, 2, 3, 1, 1, 4, 2, 1};
    auto at = [](std::vector<uint32_t> o, int32_t type = SUBAGENT_ANS_INTEGER) {
        peer_answer a;
        a.type = type;
        a.oid = std::move(o);
        return a;
    };
    // To continue, an answer must lie under root and also come after req. Group 5 sorts after the
    // request but is outside root. The request's own OID again would loop forever. The OID shorter
    // than root cannot be inside it, and an error ends the walk.
    struct Case {
        peer_answer a;
        bool next;
    } cases[] = {
        {at({1, 3, 6, 1, 4, 1, 32473, 3, 2, 3, 1, 1, 5, 1, 1}), true},
        {at({1, 3, 6, 1, 4, 1, 32473, 5, 1, 1, 0}), false},       // another group
        {at(req), false},                                          // no progress
        {at({1, 3, 6, 1, 4, 1, 32473, 3, 1, 1, 0}), false},       // backwards
        {at({1, 3, 6, 1, 4, 1, 32473}), false},                   // above the subtree
        {at({}, SUBAGENT_ANS_ERROR), false},
    };
    for (const auto& c : cases) EXPECT_EQ(next_in_subtree(root, req, c.a), c.next);
}

}  // namespace
