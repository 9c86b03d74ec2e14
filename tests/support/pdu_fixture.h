// Trap PDUs built with the SNMP library, and expected board packets written out word by word.
#pragma once

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <cstdint>
#include <string>
#include <vector>

namespace rkbtest {

// Owns the PDU and frees it with its variables. Copying is deleted because two owners would free
// it twice.
struct Pdu {
    Pdu() : p(snmp_pdu_create(SNMP_MSG_TRAP)) {}
    ~Pdu() { snmp_free_pdu(p); }
    Pdu(const Pdu&) = delete;
    Pdu& operator=(const Pdu&) = delete;
    void add(std::vector<oid> name, u_char type, const void* value, size_t len) {
        // The library copies the name and the value, so callers may pass temporaries and locals.
        snmp_pdu_add_variable(p, name.data(), name.size(), type, value, len);
    }
    void add_int(std::vector<oid> name, u_char type, long v) { add(std::move(name), type, &v, sizeof v); }
    void add_str(std::vector<oid> name, const std::string& s) {
        add(std::move(name), ASN_OCTET_STR, s.data(), s.size());
    }
    void add_oid(std::vector<oid> name, const std::vector<oid>& v) {
        // The length is in bytes, not components: with an 8-byte oid, the seven numbers of
        // kEnterprise are 56.
        add(std::move(name), ASN_OBJECT_ID, v.data(), v.size() * sizeof(oid));
    }
    netsnmp_pdu* p;
};

// Appends integers in the machine's own byte order, so u16(14) shows as "0e00" in hex() on a
// little-endian host. Each call returns the object, so fields can be chained in packet order.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u16(uint16_t v) { return raw(&v, 2); }
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& words(const std::vector<oid>& o) {
        // Each component is narrowed to 32 bits, whatever the width of oid.
        for (oid c : o) u32(static_cast<uint32_t>(c));
        return *this;
    }
    Bytes& raw(const void* p, size_t n) {
        auto c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    std::string hex() const {
        static const char d[] = "0123456789abcdef";
        std::string h;
        for (uint8_t c : b) {
            h += d[c >> 4];
            h += d[c & 15];
        }
        return h;
    }
};

inline const std::vector<oid> kSysName = {1, 3, 6, 1, 2, 1, 1, 5};
inline const std::vector<oid> kTrapFlags = {1, 3, 6, 1, 4, 1, 32473, 11, 2, 11, 1};
inline const std::vector<oid> kEnterprise = {1, 3, 6, 1, 4, 1, 32473};

// The fixed part of every packet.
inline Bytes packet_header(uint16_t total, uint32_t trap_id, uint32_t count) {
    Bytes e;
    // Four 16-bit and four 32-bit fields and the seven words of kEnterprise make 52 bytes. The 7
    // matches the length of kEnterprise, so change both together; total is the caller's to work
    // out.
    e.u16(total).u16(0).u16(14).u16(0).u32(6).u32(trap_id).u32(count).u32(7).words(kEnterprise);
    return e;
}

}  // namespace rkbtest
