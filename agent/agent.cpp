#include "agent/agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agent/mailbox.h"
#include "agent/register.h"
#include "agent/traps.h"

namespace {

// A registration attempt and, once registered, the traps kept meanwhile, oldest first.
void try_registration() {
    if (connect_to_peer() != 0) return;
    // The queue went away under us: the traps not sent stay pending for the next time.
    if (send_pending_traps() != 0) drop_registration();
}

}  // namespace

int agent_init(int argc, char** argv) {
    const char* arg0 = (argc > 0 && argv[0]) ? argv[0] : "";
    const char* slash = strrchr(arg0, '/');
    progname = slash ? slash + 1 : arg0;
    umask(027);
    own_mbox = my_pid;
    set_obj_mbox(own_mbox);
    if (parse_options(argc, argv) != 0) return -1;
    if (agent_set_signals() != 0) return -1;
    arm_poll_alarm();
    try_registration();
    return 0;
}

void agent_main_loop() {
    for (;;) {
        if (agent_exit_pending()) break;
        if (!registered && peer_mbox < 0) try_registration();
        // Counted after the registration attempt: the alarm that ended its wait is seen as the
        // poll due below and must not also end this pass's wait, or the back-off would count
        // a pass with no poll in it.
        uint32_t since = signal_count();
        if (agent_exit_pending()) break;
        if (poll_due) {
            poll_due = 0;
            if (do_poll() != 0) break;
        }
        if (agent_exit_pending()) break;
        if (registered) {
            if (agent_read_mail(since) != 0) drop_registration();
        } else {
            wait_signal(since);
        }
    }
    agent_exit(0);
}

void agent_exit(int) {
    poll_due = 0;
    alarm(0);
    agent_cleanup();
    unregister_from_peer();
    exit(0);
}
