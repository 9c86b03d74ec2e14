// vxa-bench: GET-NEXT walks over registries of 100, 1,000 and 10,000 objects through the peer's
// real receive path (datagrams on loopback to its receive thread), next to the round trip of a
// bare UDP echo on loopback, the floor that any answer pays. Run it inside scripts/sandbox: it
// writes the registry root and binds the protocol's fixed ports.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mibvalue.h"
#include "common/registry.h"
#include "peer/groups.h"
#include "peer/mibdefs.h"
#include "peer/subagent.h"
#include "tests/fixtures/registry/fixture.h"
#include "tests/fixtures/registry/loopback.h"
#include "vxa_config.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int WALK_REQUESTS = 20000;

sockaddr_in local(int port) { return vxa::fixture::loopback(port); }

int bound_socket(int port) {
    int s = vxa::fixture::udp_socket(port, 10);
    if (s < 0) {
        perror("vxa-bench: bind");
        exit(1);
    }
    return s;
}

bool exchange(int s, const sockaddr_in& to, const subagent_msg& out, subagent_msg* in) {
    if (sendto(s, &out, sizeof(out), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != sizeof(out))
        return false;
    return recv(s, in, sizeof(*in), 0) == SUBAGENT_MSG_SIZE;
}

// Microseconds per round trip of a 404-byte datagram echoed by a thread of this process.
double echo_floor(int rounds) {
    int echo = bound_socket(0);
    sockaddr_in echo_addr{};
    socklen_t len = sizeof(echo_addr);
    getsockname(echo, reinterpret_cast<sockaddr*>(&echo_addr), &len);
    std::thread t([echo, rounds] {
        uint8_t buf[SUBAGENT_MSG_SIZE];
        for (int i = 0; i < rounds; ++i) {
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            ssize_t n = recvfrom(echo, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) return;
            sendto(echo, buf, n, 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    });
    int client = bound_socket(0);
    subagent_msg m{}, r{};
    auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i) exchange(client, echo_addr, m, &r);
    double us = std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / rounds;
    t.join();
    close(client);
    close(echo);
    return us;
}

void clear_registry() {
    for (const char* d : {"arx", "fca", "ide", "scsi", "stsys"})
        remove_registry_tree((std::string(REGISTRY_ROOT) + "/" + d).c_str());
}

}  // namespace

int main() {
    const char* sandboxed = getenv("VXA_IN_SANDBOX");
    if (!sandboxed || strcmp(sandboxed, "1") != 0) {
        fprintf(stderr, "vxa-bench: run me inside scripts/sandbox (I write the registry root)\n");
        return 2;
    }
    if (get_mib_defs() != 0) return 1;
    const int base = get_socket_base();
    int master = bound_socket(base);
    subagent_register_nowait("Rividir_Odad", storage_group_list, RequestReceived);
    for (int i = 0; storage_group_list[i]; ++i) {
        subagent_msg drain{};
        recv(master, &drain, sizeof(drain), 0);
    }
    const sockaddr_in peer = local(base + 3);
    const vxa::fixture::family* ctlr = vxa::fixture::find_family("arx/ctlr");
    oid* column = nvx_make_oid_from_dot(ENTERPRISE_ROOT ".3.2.2.1.1.1");

    printf("%-8s %10s %12s %14s\n", "objects", "requests", "requests/s", "us/request");
    for (int n : {100, 1000, 10000}) {
        clear_registry();
        for (int32_t i = 0; i < n; ++i) {
            int32_t idx[] = {i};
            if (vxa::fixture::write_object(REGISTRY_ROOT, *ctlr, idx, 4242) != 0) return 1;
        }
        // Walk the controllers' first column from its start to the last instance.
        subagent_msg req{}, ans{};
        req.kind = SUBAGENT_KIND_REQUEST;
        req.req_type = SUBAGENT_REQ_GETNEXT;
        for (int k = 0; k < column->count; ++k) req.oid[k] = static_cast<int32_t>(column->ids[k]);
        req.oid_count = column->count;
        // Small registries are walked several times so every figure rests on enough requests.
        const int walks = std::max(1, WALK_REQUESTS / n);
        const subagent_msg first = req;
        int done = 0;
        auto start = clock_type::now();
        for (int w = 0; w < walks; ++w) {
            req = first;
            int steps = 0;
            while (steps < n) {
                if (!exchange(master, peer, req, &ans) || ans.value_type == SUBAGENT_ANS_ERROR) break;
                ++steps;
                memcpy(req.oid, ans.oid, sizeof(req.oid));
                req.oid_count = ans.oid_count;
            }
            if (steps != n) fprintf(stderr, "vxa-bench: walk of %d objects stopped after %d\n", n, steps);
            done += steps;
        }
        double secs = std::chrono::duration<double>(clock_type::now() - start).count();
        printf("%-8d %10d %12.0f %14.1f\n", n, done, done / secs, 1e6 * secs / done);
    }
    double floor_us = echo_floor(WALK_REQUESTS);
    printf("%-8s %10d %12.0f %14.1f   (bare UDP echo on loopback)\n", "floor", WALK_REQUESTS, 1e6 / floor_us, floor_us);
    nvx_free_oid(column);
    clear_registry();
    return 0;
}
