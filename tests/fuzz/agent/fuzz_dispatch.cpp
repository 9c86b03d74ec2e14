// Any process that can reach the queue can write to an agent's mailbox: run each input through
// the agent's mail dispatch, as received, against a small object list whose set handler reads
// every value byte it is handed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/register.h"
#include "common/obj.h"
#include "tests/support/tempdir.h"

int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

std::string work_dir;

// Accepts, refuses or leaves the file alone depending on the value, so every outcome is reached.
int reading_handler(int op, reg_obj*, obj_attr*, const uint8_t* value, int len) {
    if (op != SET_CHECK && op != SET_COMMIT) abort();
    if (len < 0) abort();
    unsigned sum = 0;
    for (int i = 0; i < len; ++i) sum += value[i];
    static const int results[] = {0, -1, 2};
    return results[sum % 3];
}

// Objects fz/obj.1 (u32 rw with the handler, a 16-byte text rw without one, a read-only and a
// disabled u32, a write-only u32 without a handler) and fz/scalar (one u32 rw, no handler).
void make_objects() {
    work_dir = vxa::test::process_temp_dir("vxa-fuzz-agent");
    std::string dir = work_dir + "/fz";
    if (mkdir(dir.c_str(), 0700) != 0) abort();

    reg_obj* o = create_obj(&obj_Q, next_obj_id(), (dir + "/obj.1").c_str(), 1, 32, 5);
    if (!o) abort();
    uint8_t* d = obj_data(o);
    init_attr(0, &obj_attrs(o)[0], "fzValue", 4, UNSIGNED_TYPE, ACCESS_RDWR, 1, d, reading_handler);
    init_attr(1, &obj_attrs(o)[1], "fzText", 16, STRING_TYPE, ACCESS_RDWR, 1, d + 4, nullptr);
    init_attr(2, &obj_attrs(o)[2], "fzStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1, d + 20, reading_handler);
    init_attr(3, &obj_attrs(o)[3], "fzOff", 4, UNSIGNED_TYPE, ACCESS_RDWR, 0, d + 24, reading_handler);
    init_attr(4, &obj_attrs(o)[4], "fzPlain", 4, UNSIGNED_TYPE, ACCESS_WR, 1, d + 28, nullptr);

    reg_obj* s = create_obj(&obj_Q, next_obj_id(), (dir + "/scalar").c_str(), 1, 4, 1);
    if (!s) abort();
    init_attr(0, &obj_attrs(s)[0], "fzScalar", 4, UNSIGNED_TYPE, ACCESS_RDWR, 1, obj_data(s), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    progname = "fuzz_agent_dispatch";
    make_objects();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > AGENT_MAIL_SIZE) return 0;  // the receive never hands over more
    // A copy of exactly the received length, so a read past it is caught.
    std::vector<uint8_t> msg(data, data + size);
    sets_flag = traps_flag = 0;
    ignore_peer_stop = size & 1;
    registered = 1;
    peer_mbox = 1;

    mail_action a = dispatch_mail(msg.data(), static_cast<int>(size));
    if (a.reply != 0 && a.reply != MAIL_OK && a.reply != MAIL_ERROR) abort();
    // Only a stop, a reconnect or an unknown command may end the registration.
    if (a.result != 0 && a.result != 1 && a.result != MAIL_RECONNECT && a.result != -1) abort();
    if (sets_flag != 0 && sets_flag != -1) abort();
    if (traps_flag != 0 && traps_flag != -1) abort();
    return 0;
}
