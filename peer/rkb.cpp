#include "peer/rkb.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/bytes.h"
#include "common/log.h"
#include "hw/hw.h"
#include "vxa_config.h"

namespace {

// Rewritten by every DetermineRKBClass call, so it tells how the latest search ended, not whether
// the board can be reached now.
int g_class = RKB_CLASS_NONE;
bool g_open_warned = false;

constexpr size_t count_components(const char* s) {
    size_t n = 1;
    for (; *s; ++s)
        if (*s == '.') ++n;
    return n;
}
static_assert(count_components(ENTERPRISE_ROOT) == 7, "the board packet carries a 7-component enterprise");

// Skips k dots, then reads digits up to the next non-digit: "1.3.61" with k = 2 gives 61. k must
// be below the number of components, because the skipping loop does not look for the end of the
// string.
constexpr uint32_t component(const char* s, size_t k) {
    while (k > 0) {
        if (*s++ == '.') --k;
    }
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + static_cast<uint32_t>(*s - '0');
    return v;
}

// One ioctl 0x5A00: the request and the reply buffer go apart from the block, which holds
// their 32-bit addresses at 0 and 8.
int board_request(int fd, std::span<uint8_t> request, std::span<uint8_t> reply) {
    rkb_request_block blk{};
    // Both length fields are 16 bits wide; nothing is lost, since the largest request here is 4104
    // bytes and the largest reply 100.
    blk.request_len = static_cast<uint16_t>(request.size());
    blk.reply_len = static_cast<uint16_t>(reply.size());
    const hw_buf bufs[2] = {{request, 0, offsetof(rkb_request_block, request_addr)},
                            {reply, 0, offsetof(rkb_request_block, reply_addr)}};
    return hw_request(fd, RKB_IOCTL_REQUEST, {reinterpret_cast<uint8_t*>(&blk), sizeof blk}, bufs);
}

void log_send_failed() { log_printf(stderr, "do_snmp_trap: send trap over Remote Kestra Board failed.\n"); }

// The channel way: send, then wait for the 12-byte answer a bounded number of times.
bool send_on_channel(ci_channel* ch, std::span<const uint8_t> pkt, uint8_t (&answer)[RKB_TRAP_REPLY_LEN]) {
    // The channel would send a cut packet (and say so only afterwards): a packet longer than
    // a send descriptor is not sent at all.
    if (pkt.size() > (size_t{1} << ci_channel_sides(ch)[0].shift)) return false;
    uint32_t st = 0;
    ci_send(ch, pkt.data(), pkt.size(), &st, 0);
    if (st != CI_OK) return false;
    const uint32_t wait = RKB_WAIT_VALUE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RKB_RECEIVE_SECONDS);
    size_t got = 0;
    // Stops at the first result other than CI_RECV_EMPTY, after 100 tries, or once the 10 seconds
    // are over. The clock is read only between tries.
    for (int tries = 0; tries < RKB_RECEIVE_TRIES; ++tries) {
        got = ci_receive(ch, answer, sizeof answer, &st, &wait);
        if (st != CI_RECV_EMPTY || std::chrono::steady_clock::now() >= deadline) break;
    }
    // 22: the answer was longer than 12 bytes and its first 12 were kept.
    if (st != CI_OK && st != CI_TOO_LARGE) return false;
    // The packet has gone out by now, so a short answer is logged but still counts as sent.
    if (got < sizeof answer)
        log_printf(stderr, "do_snmp_trap: answer of %zu bytes from Remote Kestra Board is too short to check.\n",
                   got);
    return true;
}

}  // namespace

int rkb_trap_build(int trap_id, const snmp_pdu* pdu, uint8_t* buf, size_t* len) {
    // The total length is a 16-bit word.
    const size_t cap = std::min<size_t>(*len, UINT16_MAX);
    if (cap < RKB_PACKET_HEADER) return -1;
    size_t off = RKB_PACKET_HEADER;
    uint32_t count = 0;
    for (const netsnmp_variable_list* vp = pdu ? pdu->variables : nullptr; vp; vp = vp->next_variable) {
        uint32_t type = vp->type;
        uint32_t value_len = 0;
        uint32_t number = 0;
        switch (vp->type) {
        case ASN_INTEGER:
        case ASN_TIMETICKS:
        case ASN_COUNTER:
        case ASN_GAUGE:
            if (vp->type == ASN_COUNTER || vp->type == ASN_GAUGE) type = ASN_INTEGER;
            value_len = 4;
            number = vp->val.integer ? static_cast<uint32_t>(*vp->val.integer) : 0;
            break;
        case ASN_OCTET_STR:
            value_len = static_cast<uint32_t>(vp->val_len);
            break;
        case ASN_OBJECT_ID:
            value_len = static_cast<uint32_t>(vp->val_len / sizeof(oid) * 4);
            break;
        default:
            log_printf(stderr, "do_snmp_trap: variable type 0x%x has no Remote Kestra Board form, left out.\n",
                       vp->type);
            continue;
        }
        const size_t need = sizeof(rkb_binding_hdr) + 4 * vp->name_length + value_len;
        if (need > cap - off) return -1;
        uint8_t* b = buf + off;
        put_le32(b, type);
        put_le32(b + 4, static_cast<uint32_t>(vp->name_length));
        put_le32(b + 8, value_len);
        uint8_t* p = b + sizeof(rkb_binding_hdr);
        for (size_t i = 0; i < vp->name_length; ++i, p += 4) put_le32(p, static_cast<uint32_t>(vp->name[i]));
        if (vp->type == ASN_OCTET_STR) {
            if (value_len) std::memcpy(p, vp->val.string, value_len);
        } else if (vp->type == ASN_OBJECT_ID) {
            for (size_t i = 0; i < value_len / 4; ++i) put_le32(p + 4 * i, static_cast<uint32_t>(vp->val.objid[i]));
        } else {
            put_le32(p, number);
        }
        off += need;
        ++count;
    }
    rkb_packet_hdr h{};
    h.total_len = static_cast<uint16_t>(off);
    h.command = 14;
    h.generic = 6;
    h.specific = static_cast<uint32_t>(trap_id);
    h.binding_count = count;
    h.enterprise_len = 7;
    for (size_t k = 0; k < 7; ++k) h.enterprise[k] = component(ENTERPRISE_ROOT, k);
    std::memcpy(buf, &h, sizeof h);
    *len = off;
    return 0;
}

int rkb_query_board(int fd, std::span<uint8_t, RKB_QUERY_REPLY_LEN> reply) {
    int r = -1;
    for (int tries = 0; tries < RKB_QUERY_TRIES; ++tries) {
        rkb_query q{sizeof(rkb_query), 0, 2, 0};
        r = board_request(fd, {reinterpret_cast<uint8_t*>(&q), sizeof q}, reply);
        if (!(r < 0 && errno == EBUSY)) break;
    }
    // Any result but 0 means the device did not run the request.
    return r;
}

// Asks the device first. Only board type 3 returns early; type 1, a failed query and a missing
// device all go on to try a channel, which wins if it opens. The device may therefore be open
// together with the channel, which is why rkb_release tests each handle separately.
int DetermineRKBClass(ci_channel** channel, int* dev) {
    g_class = RKB_CLASS_NONE;
    *channel = nullptr;
    *dev = hw_open(RKB_DEVICE_PATH, O_RDWR);
    if (*dev >= 0) {
        uint8_t reply[RKB_QUERY_REPLY_LEN] = {};
        if (rkb_query_board(*dev, reply) == 0) {
            if (reply[RKB_BOARD_TYPE_OFFSET] == 1) {
                g_class = RKB_CLASS_TYPE1;
            } else if (reply[RKB_BOARD_TYPE_OFFSET] == 3) {
                g_class = RKB_CLASS_TYPE3;
                return g_class;
            }
        }
    }
    uint8_t key[128];
    if (ci_open_channel(key, channel, 10, 4096, 10, 4096, 0, nullptr) == CI_OK) g_class = RKB_CLASS_CHANNEL;
    return g_class;
}

void rkb_release(ci_channel* channel, int dev) {
    if (channel) ci_close(channel);
    if (dev >= 0) hw_close(dev);
}

int rkb_board_class() { return g_class; }

void rkb_hand_over(int trap_id, const snmp_pdu* pdu) {
    uint8_t pkt[RKB_PACKET_CAPACITY];
    size_t len = sizeof pkt;
    if (rkb_trap_build(trap_id, pdu, pkt, &len) != 0) {
        log_printf(stderr, "do_snmp_trap: trap %d does not fit a Remote Kestra Board packet, not sent.\n",
                   trap_id);
        return;
    }
    ci_channel* ch = nullptr;
    int dev = -1;
    int cls = DetermineRKBClass(&ch, &dev);
    uint8_t answer[RKB_TRAP_REPLY_LEN] = {};
    bool sent = false;
    if (cls != RKB_CLASS_CHANNEL && dev < 0) {
        if (!g_open_warned) {
            g_open_warned = true;
            log_printf(stderr, "do_snmp_trap: Open %s failed, traps will not be send over Remote Kestra Board.\n",
                       RKB_DEVICE_PATH);
        }
    } else if (cls == RKB_CLASS_CHANNEL) {
        sent = send_on_channel(ch, {pkt, len}, answer);
        if (!sent) log_send_failed();
    } else {
        sent = board_request(dev, {pkt, len}, answer) == 0;
        if (!sent) log_send_failed();
    }
    if (sent && (le16(answer, 4) == 0xFFFF || le32(answer, 8) != 0))
        log_printf(stderr, "do_snmp_trap: Error Response received from Remote Kestra Board.\n");
    rkb_release(ch, dev);
}
