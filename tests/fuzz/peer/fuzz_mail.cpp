// Any process that can reach the queue can write to the peer manager's main mailbox, and a reply
// wait reads whatever arrives on its own mailbox: run each input, as a few received mails in a
// row, through the peer's receive and dispatch over a stand-in mailbox layer, and check what
// each mail does (its result, the agent list, the mail sent back).
//
// Each record's selector: bit 0 receives it in a reply wait instead of on the main mailbox,
// bit 1 makes that wait name the mailbox the request went to, bit 2 also hands the bytes
// straight to the connect or disconnect handler.
//
// Mail that would reach outside the process is kept from the dispatch: a well-formed trap would
// run the trap-mail commands and send SNMP traps, so it goes as far as its trap PDU and no
// further. The object names of dumps and traps are confined to the harness's own directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mailitem.h"
#include "common/nipc.h"
#include "common/obj.h"
#include "peer/agentlist.h"
#include "peer/deadline.h"
#include "peer/dispatch.h"
#include "peer/mailbox.h"
#include "peer/mibdefs.h"
#include "peer/peer.h"
#include "peer/setrelay.h"
#include "peer/snmpclient.h"
#include "peer/traps.h"
#include "tests/fuzz/peer/fuzz_records.h"
#include "tests/fuzz/peer/mailbox_stub.h"
#include "tests/fuzz/peer/snmp_offline.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int32_t OWN_MBOX = 4242;    // this process's reply mailbox
constexpr int32_t REPLY_KEY = 77;     // the sequence number a reply wait expects
constexpr int32_t REPLY_FROM = 4243;  // the mailbox the awaited request went to
constexpr size_t MAX_RECORDS = 16;
constexpr size_t NAME_AT = MAIL_HDR_SIZE + offsetof(mail_item, name);

std::string work_dir;

// Dump requests name objects relative to the working directory: the dispatch runs in the
// harness's own directory, and libFuzzer's paths and artifacts stay where it was started.
struct in_work_dir {
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    in_work_dir() {
        if (back < 0 || chdir(work_dir.c_str()) != 0) std::abort();
    }
    ~in_work_dir() {
        if (fchdir(back) != 0) std::abort();
        close(back);
    }
};

using fuzzshared::expect;

int32_t word(const std::vector<uint8_t>& m, size_t at) {
    int32_t v = 0;
    if (m.size() >= at + 4) std::memcpy(&v, m.data() + at, 4);
    return v;
}

// The agent name a connect or disconnect carries, cut as the list keys it; empty when none.
std::string agent_name(const std::vector<uint8_t>& m) {
    const char* text = mail_text_payload(m.data(), static_cast<int>(m.size()));
    if (!text) return {};
    return std::string(text, strnlen(text, AGENT_NAME_MAX));
}

// The checked text view: exactly the bytes behind the header when a NUL lies among them.
void check_text_payload(const std::vector<uint8_t>& m) {
    const int len = static_cast<int>(m.size());
    const char* text = mail_text_payload(m.data(), len);
    const bool terminated = len > MAIL_HDR_SIZE && std::memchr(m.data() + MAIL_HDR_SIZE, 0, m.size() - MAIL_HDR_SIZE);
    expect(terminated ? text == reinterpret_cast<const char*>(m.data()) + MAIL_HDR_SIZE : text == nullptr);
    expect(mail_text_payload(nullptr, len) == nullptr);
}

// What the peer sends from the main mailbox: header-only mail, a connect's MAIL_OK back to the
// agent or a stop or reconnect to a registered one.
void check_sent(size_t from) {
    const auto& sent = stub_sent();
    for (size_t i = from; i < sent.size(); ++i) {
        const auto& m = sent[i];
        expect(m.size() == MAIL_HDR_SIZE);
        const int32_t cmd = word(m, 16);
        expect(cmd == MAIL_OK || cmd == MAIL_PEER_STOP || cmd == MAIL_RECONNECT);
        expect(word(m, 0) >= 0);
    }
}

// What read_mail on the main mailbox returns for one received mail.
int main_box_result(int32_t cmd, size_t length) {
    if (length < MAIL_HDR_SIZE || length > MAIL_MAX) return -1;  // dropped; the next receive fails
    switch (cmd) {
    case MAIL_PEER_STOP:
    case MAIL_RECONNECT:
        return 1;
    case MAIL_CONNECT:
    case MAIL_DISCONNECT:
    case MAIL_DEBUG:
    case MAIL_TRAP:
    case MAIL_DUMP_OBJ:
        return 0;
    case MAIL_OK:
    case MAIL_ERROR:
        return cmd;
    default:
        return -1;
    }
}

// Connect and disconnect, checked against the list before and after.
void direct_handler(std::vector<uint8_t> m) {
    const int32_t cmd = word(m, 16);
    const int32_t from_mbox = word(m, 8);
    const std::string name = agent_name(m);
    const int32_t before = name.empty() ? -1 : agent_mbox(name.c_str());
    const size_t sends = stub_sent().size();
    const int len = static_cast<int>(m.size());
    if (cmd == MAIL_CONNECT) {
        const int r = do_connect(reinterpret_cast<mail_hdr*>(m.data()), len);
        expect(r == 0 || r == -1);
        if (r == 0) {
            expect(agent_mbox(name.c_str()) == from_mbox);
            expect(stub_sent().size() == sends + 1);
            expect(word(stub_sent().back(), 0) == from_mbox && word(stub_sent().back(), 16) == MAIL_OK);
        } else if (len >= MAIL_HDR_SIZE && from_mbox >= 0 && !name.empty()) {
            __builtin_trap();  // a named connect from a real mailbox is taken
        }
    } else if (cmd == MAIL_DISCONNECT) {
        expect(do_disconnect(reinterpret_cast<const mail_hdr*>(m.data()), len) == 0);
        if (!name.empty()) expect(agent_mbox(name.c_str()) == (before == from_mbox ? -1 : before));
    }
    check_sent(sends);
}

void confine(std::vector<uint8_t>& m, size_t from, size_t to) {
    for (size_t i = from; i < to && i < m.size(); ++i)
        if (m[i] == '/') m[i] = '_';
}

// A well-formed trap: its instance numbers, the variables read from its object, and the PDU.
void check_trap(const mail_trap& trap) {
    uint32_t instances[TRAP_MAX_INSTANCES];
    const int n = trap_instance_numbers(trap.item->name, instances);
    expect(n >= 0 && n <= TRAP_MAX_INSTANCES);
    std::vector<trap_var> vars;
    if (!trap_attribute_vars(trap, &vars)) return;
    expect(vars.size() <= static_cast<size_t>(trap.attr_count));
    for (const trap_var& v : vars) {
        expect(!v.ids.empty() && v.ids.size() <= TRAP_MAX_OID);
        expect(v.type == 'i' || v.type == 's' || v.type == 'x' || v.type == 'o');
    }
    snmp_pdu* pdu = build_trap_pdu(trap.item->op, vars);
    expect(pdu != nullptr);
    trap_pdu_free(pdu);
}

void dispatch_one(const fuzz_record& r) {
    std::vector<uint8_t> m = r.bytes;
    const bool reply_wait = r.selector & 1;
    if (m.size() >= 4) {
        const int32_t box = reply_wait ? OWN_MBOX : PEER_MAIN_MBOX;
        std::memcpy(m.data(), &box, 4);
    }
    const int32_t cmd = word(m, 16);
    if (cmd == MAIL_DUMP_OBJ) confine(m, MAIL_HDR_SIZE, m.size());
    if (cmd == MAIL_TRAP) confine(m, NAME_AT, NAME_AT + sizeof(mail_item::name));
    check_text_payload(m);
    mail_trap trap{};
    if (cmd == MAIL_TRAP && mail_trap_parse(m.data(), static_cast<int>(m.size()), &trap)) {
        check_trap(trap);
        return;
    }
    if (r.selector & 4) direct_handler(m);

    const size_t sends = stub_sent().size();
    const int deferred = deferred_mail_count();
    const std::string name = cmd == MAIL_CONNECT || cmd == MAIL_DISCONNECT ? agent_name(m) : std::string();
    const int32_t holder = name.empty() ? -1 : agent_mbox(name.c_str());
    stub_deliver(m);
    int result;
    if (reply_wait) {
        const int32_t from = r.selector & 2 ? REPLY_FROM : -1;
        result = read_mail(MAIL_OK, OWN_MBOX, REPLY_KEY, from);
        stub_unguard();
        const bool whole = m.size() >= MAIL_HDR_SIZE && m.size() <= MAIL_MAX;
        const bool awaited = whole && (cmd == MAIL_OK || cmd == MAIL_ERROR) && word(m, 12) == REPLY_KEY &&
                             (from < 0 || word(m, 8) == from);
        expect(result == (awaited ? cmd : -1));
        // Anything else that fits is kept for the main loop, never lost.
        expect(deferred_mail_count() == deferred + (whole && !awaited ? 1 : 0));
        expect(stub_sent().size() == sends);
    } else {
        result = read_mail(0, -1, 0);
        stub_unguard();
        expect(result == main_box_result(cmd, m.size()));
        check_sent(sends);
        if (m.size() >= MAIL_HDR_SIZE && m.size() <= MAIL_MAX && !name.empty()) {
            const int32_t from_mbox = word(m, 8);
            if (cmd == MAIL_CONNECT && from_mbox >= 0) expect(agent_mbox(name.c_str()) == from_mbox);
            if (cmd == MAIL_DISCONNECT) expect(agent_mbox(name.c_str()) == (holder == from_mbox ? -1 : holder));
        }
    }
    // The main loop takes deferred mail before anything new, each as if it had just arrived.
    while (deferred_mail_count() > 0) {
        const size_t before = stub_sent().size();
        expect(read_mail(0, -1, 0) == main_box_result(cmd, m.size()));
        check_sent(before);
    }
}

// An object a dump request can find, and one a trap can name, with two instance numbers and an
// attribute of every type under the names of paired MIB variables, then one the MIB lacks.
// Whatever else the input names does not exist.
void make_objects() {
    const std::string dump_path = work_dir + "/fzobj";
    reg_obj* o = create_obj(nullptr, next_obj_id(), dump_path.c_str(), 0, 4, 1);
    if (!o) std::abort();
    init_attr(0, &obj_attrs(o)[0], "fzValue", 4, UNSIGNED_TYPE, ACCESS_RDWR, 1, obj_data(o), nullptr);
    if (log_data(o) != 0) std::abort();
    release_obj(o);

    if (get_mib_defs() != 0 || mibdefs_count < 6) std::abort();
    struct value {
        uint8_t type;
        const char* text;
    };
    static const value values[] = {
        {UNSIGNED_TYPE, "\xff\xff\xff\xff"}, {SIGNED_TYPE, "\x07\0\0\0"},         {STRING_TYPE, "array 1"},
        {RAW_TYPE, "\x01\x02\x03"},          {OID_TYPE, "enterprises.32473.3.1"}, {IPADDR_TYPE, "\x7f\0\0\x01"},
    };
    constexpr int ROOM = 24;
    constexpr int COUNT = 7;
    const std::string trap_path = work_dir + "/fztrap.3.2";
    reg_obj* t = create_obj(nullptr, next_obj_id(), trap_path.c_str(), 1, ROOM * COUNT, COUNT);
    if (!t) std::abort();
    uint8_t* d = obj_data(t);
    for (int i = 0; i < COUNT; ++i) {
        const bool known = i < 6;
        const value& v = values[known ? i : 2];
        std::strncpy(reinterpret_cast<char*>(d + ROOM * i), v.text, ROOM);
        init_attr(i, &obj_attrs(t)[i], known ? mibdefsarray[i].def->pairs_ptr->name : "fzNoSuchMib", ROOM, v.type,
                  ACCESS_RD, 1, d + ROOM * i, nullptr);
    }
    if (log_data(t) != 0) std::abort();
    release_obj(t);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = vxa::test::process_temp_dir("vxa-fuzz-peer");
    make_objects();
    snmp_ready_offline();
    peer_mbox = 1;
    my_pid = OWN_MBOX;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    in_work_dir here;
    for (const fuzz_record& r : split_records(data, size, MAX_RECORDS)) dispatch_one(r);
    // Every input starts from an empty agent list: the stop mail empties it.
    notify_agents(MAIL_PEER_STOP);
    check_sent(0);
    stub_reset();
    return 0;
}
