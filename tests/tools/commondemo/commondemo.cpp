// The common library end to end, as the demo shows it: an object written to the registry, read
// back and dumped; the instance walk over a small table; mail between a peer-side and an
// agent-side process over the queue; log lines throughout. Run it inside scripts/sandbox.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/nipc.h"
#include "common/obj.h"
#include "common/registry.h"

namespace {

// Runs three independent steps from a table in main, each returning 0 or -1; a failure is counted
// and the next step still runs. The first two build objects below demo_dir, which main removes
// after the last step. The mail step forks: both processes use the globals my_pid and peer_mbox,
// but each sets its own copy, and they meet only through the queue's name. The parent has to
// create the queue before the fork and delete it after the child has ended.
const std::string demo_dir = std::string(REGISTRY_ROOT) + "/demo";

struct Mail {
    mail_hdr h;
    char payload[MAIL_MAX - MAIL_HDR_SIZE];
};

// Puts my_pid in the header as the mailbox to answer to; the agent side then waits on that same
// number. Without a text the mail is exactly MAIL_HDR_SIZE long, which the agent side checks for
// in MAIL_OK.
int send_mail_cmd(int32_t to, int32_t cmd, int32_t seq, const char* text) {
    Mail m{};
    m.h = {to, peer_mbox, my_pid, seq, cmd};
    int len = MAIL_HDR_SIZE;
    if (text) {
        snprintf(m.payload, sizeof m.payload, "%s", text);
        // Counts the terminating zero, so the receiver can print the payload as a C string:
        // "vxa-demoagent" adds 13 + 1 = 14 bytes.
        len += static_cast<int>(strlen(m.payload)) + 1;
    }
    return nipc_send(peer_mbox, &m, len);
}

int object_step() {
    const std::string path = demo_dir + "/ctlr.1";
    // The 28 data bytes are the sum of the four attributes below, 4 + 16 + 4 + 4, at offsets 0, 4,
    // 20 and 24.
    reg_obj* o = create_obj(nullptr, next_obj_id(), path.c_str(), 1, 28, 4);
    if (!o) return -1;
    uint8_t* d = obj_data(o);
    init_attr(1, &obj_attrs(o)[0], "nvxDemoCtlrCondition", 4, UNSIGNED_TYPE, ACCESS_RD, 1, d, nullptr);
    init_attr(2, &obj_attrs(o)[1], "nvxDemoCtlrModel", 16, STRING_TYPE, ACCESS_RD, 1, d + 4, nullptr);
    init_attr(3, &obj_attrs(o)[2], "nvxDemoCtlrSerial", 4, RAW_TYPE, ACCESS_RD, 1, d + 20, nullptr);
    init_attr(4, &obj_attrs(o)[3], "nvxDemoCtlrAddress", 4, IPADDR_TYPE, ACCESS_RD, 1, d + 24, nullptr);
    uint32_t ok = 2;
    memcpy(d, &ok, 4);
    // The text is 15 characters, so with its zero it exactly fills the 16 bytes.
    snprintf(reinterpret_cast<char*>(d + 4), 16, "Demo Array 4200");
    const uint8_t serial[4] = {0xDE, 0xAD, 0x0B, 0xEE}, addr[4] = {127, 0, 0, 1};
    memcpy(d + 20, serial, 4);
    memcpy(d + 24, addr, 4);

    int rc = log_data(o);
    reg_obj* back = rc == 0 ? read_obj(path.c_str()) : nullptr;
    // Sizes are compared first, so memcmp cannot run past the end of a shorter copy.
    bool same = back && back->total_size == o->total_size && memcmp(back, o, o->total_size) == 0;
    log_printf(stderr, "object %s: %d bytes written, read back %s\n", path.c_str(), o->total_size,
               same ? "identical" : "DIFFERENT");
    if (back) dump_obj(stderr, back, 1);
    // The copy from read_obj is plain heap memory, and free accepts null when nothing was read.
    free(back);
    release_obj(o);
    return same ? 0 : -1;
}

int walk_step() {
    queue table = nullptr;
    // Created out of index order, so a sorted walk cannot come from creation order. logpf shares
    // the leading letters of log but is another class, hence the expected count of 3 below.
    for (const char* name : {"/log.2.0", "/log.1.1", "/log.1.0", "/logpf.1.0.1"}) {
        reg_obj* o = create_obj(&table, next_obj_id(), (demo_dir + name).c_str(), 1, 0, 0);
        if (!o || log_data(o) != 0) return -1;
    }
    const std::string cls = demo_dir + "/log";
    int32_t cur[WALK_MAX_INDEX] = {};
    int count = 0, found = 0;
    std::string order;
    while (int32_t* next = find_next_instance(cls.c_str(), cur, &count)) {
        // Each result is the starting point of the next search, so the whole index array is
        // carried over.
        memcpy(cur, next, sizeof cur);
        order += " log";
        for (int i = 0; i < count; ++i) order += "." + std::to_string(cur[i]);
        ++found;
    }
    log_printf(stderr, "walk of class log in index order:%s\n", order.c_str());
    delete_obj(&table, nullptr, 0);
    return found == 3 ? 0 : -1;
}

int mail_step() {
    my_pid = getpid();
    peer_mbox = nipc_create_mbox(NIPC_MBOX_NAME, 0);
    if (peer_mbox < 0) return -1;
    log_printf(stderr, "peer side: queue %d created\n", peer_mbox);

    pid_t agent = fork();
    if (agent == 0) {
        my_pid = getpid();
        agentlog_init("vxa-demoagent");
        // Opens the queue by name, as a separate agent process would, instead of using the number
        // inherited through fork.
        peer_mbox = nipc_open_mbox(NIPC_MBOX_NAME);
        int seq = nipc_next_seq();
        if (peer_mbox < 0 || send_mail_cmd(PEER_MAIN_MBOX, MAIL_CONNECT, seq, "vxa-demoagent") < 0) _exit(1);
        log_printf(stderr, "agent side: MAIL_CONNECT %d sent to mailbox %d\n", seq, PEER_MAIN_MBOX);
        Mail reply{};
        int n = nipc_recv(my_pid, &reply, sizeof reply, 0);
        bool ok = n == MAIL_HDR_SIZE && reply.h.cmd == MAIL_OK && reply.h.seq == seq;
        log_printf(stderr, "agent side: %s for %d received in mailbox %d\n", ok ? "MAIL_OK" : "unexpected reply",
                   reply.h.seq, my_pid);
        // _exit keeps the child from returning into main, where it would go on to remove the
        // registry tree the parent still uses.
        _exit(ok ? 0 : 1);
    }
    Mail m{};
    int n = nipc_recv(PEER_MAIN_MBOX, &m, sizeof m, 0);
    bool ok = n > MAIL_HDR_SIZE && m.h.cmd == MAIL_CONNECT;
    if (ok) {
        log_printf(stderr, "peer side: MAIL_CONNECT %d from \"%s\" in mailbox %d, %d bytes\n", m.h.seq, m.payload,
                   m.h.from_mbox, n);
        // Echoes the sequence number, which the agent side compares with the one it sent.
        ok = send_mail_cmd(m.h.from_mbox, MAIL_OK, m.h.seq, nullptr) == MAIL_HDR_SIZE;
    }
    int status = 0;
    // The queue must outlive the child, which may not have read its reply yet.
    waitpid(agent, &status, 0);
    nipc_delete_mbox(peer_mbox);
    peer_mbox = -1;
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    line_buffer_output();
    agentlog_init(argv[0]);
    set_obj_mbox(getpid());
    log_printf(stderr, "common library demo starts\n");

    struct {
        const char* name;
        int (*run)();
    } steps[] = {{"object file", object_step}, {"instance walk", walk_step}, {"mail", mail_step}};
    int failed = 0;
    for (const auto& s : steps) {
        int rc = s.run();
        log_printf(stderr, "%s: %s\n", s.name, rc == 0 ? "ok" : "FAILED");
        failed += rc != 0;
    }
    remove_registry_tree(demo_dir.c_str());
    log_printf(stderr, "common library demo %s\n", failed ? "failed" : "done");
    return failed ? 1 : 0;
}
