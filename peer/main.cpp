// vxastorpeerd: the hub between the hardware agents, the master agent and the trap receivers.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "common/nipc.h"
#include "peer/deadline.h"
#include "peer/dispatch.h"
#include "peer/peer.h"
#include "peer/snmpclient.h"

namespace {

// The SNMP thread's stack: the SNMP side needs far more than a minimal stack, and sanitizer
// builds more again.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t SNMP_STACK_SIZE = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t SNMP_STACK_SIZE = 1024 * 1024;
#else
constexpr size_t SNMP_STACK_SIZE = 256 * 1024;
#endif
#else
constexpr size_t SNMP_STACK_SIZE = 256 * 1024;
#endif

int start_snmp_thread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_t thread;
    int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0) rc = pthread_attr_setstacksize(&attr, SNMP_STACK_SIZE);
    if (rc == 0) rc = pthread_create(&thread, &attr, snmp_t_main, nullptr);
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    line_buffer_output();
    init_snmp_appname(PEER_SNMP_APPNAME);
    my_pid = getpid();
    if (peer_init(argc, argv) != 0) std::exit(1);
    if (start_snmp_thread() != 0) {
        log_printf(stderr, "pthread_create (snmp_t_main) call failed\n");
        std::exit(1);
    }
    handle_stale_traps();
    for (;;) {
        if (peer_stop_requested()) peer_shutdown();
        int result = read_mail(0, -1, 0);
        if (result == -1 || result == 1) peer_shutdown();
    }
}
