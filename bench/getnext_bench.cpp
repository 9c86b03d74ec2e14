// vxa-bench: GET-NEXT through the peer's real receive path (datagrams on loopback to its
// receive thread) over registries of a chosen size and shape, each figure next to the round
// trip of a bare UDP echo on loopback measured in the same run, the floor any answer pays.
// Run it inside scripts/sandbox: it writes the registry root and binds the protocol's fixed
// ports.
//
//   vxa-bench [--sizes 100,1000,10000,100000] [--shapes 1,2,4] [--density dense,sparse]
//             [--requests N]
//
// A shape is a table with 1, 2 or 4 indexes (controllers, logical drives, tape drives); dense
// tables number their instances 0, 1, 2, ..., sparse ones leave gaps of six between them.
// For each table it times four kinds of step: walking the column (each step finds the next
// instance), its first step (the column's OID), its last (past the last instance into the next
// column) and a step from a value that lies in a gap.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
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

struct options {
    std::vector<int> sizes{100, 1000, 10000, 100000};
    std::vector<int> shapes{1, 2, 4};
    std::vector<std::string> densities{"dense", "sparse"};
    int requests = 20000;
};

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

bool parse_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        std::string v = argv[++i];
        if (a == "--sizes") {
            o.sizes.clear();
            for (auto& x : split(v)) o.sizes.push_back(std::max(1, atoi(x.c_str())));
        } else if (a == "--shapes") {
            o.shapes.clear();
            for (auto& x : split(v)) {
                int n = atoi(x.c_str());
                if (n != 1 && n != 2 && n != 4) return false;
                o.shapes.push_back(n);
            }
        } else if (a == "--density") {
            o.densities = split(v);
            for (auto& d : o.densities)
                if (d != "dense" && d != "sparse") return false;
        } else if (a == "--requests") {
            o.requests = std::max(100, atoi(v.c_str()));
        } else {
            return false;
        }
    }
    return true;
}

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

// The table of each shape: its object file and the OID of its first paired column.
struct shape_table {
    int indexes;
    const char* file;
    const char* column;  // below the enterprise root
};
const shape_table TABLES[] = {
    {1, "arx/ctlr", ".3.2.2.1.1.1"},
    {2, "arx/log", ".3.2.3.1.1.1"},
    {4, "arx/tapedrv", ".3.2.9.1.1.1"},
};

// Instance i of a table of n instances: the last index varies fastest; with four indexes the
// first three count to ten each, so their changes are walked too.
std::vector<int32_t> instance(int indexes, int i, int n, bool sparse) {
    std::vector<int32_t> idx(indexes);
    const int gap = sparse ? 7 : 1;
    if (indexes == 1) {
        idx[0] = i * gap;
    } else if (indexes == 2) {
        idx[0] = i / 10;
        idx[1] = (i % 10) * gap;
    } else {
        idx[0] = i / 1000;
        idx[1] = (i / 100) % 10;
        idx[2] = (i / 10) % 10;
        idx[3] = (i % 10) * gap;
    }
    (void)n;
    return idx;
}

struct peer_link {
    int master;
    sockaddr_in peer;
};

subagent_msg getnext_of(const std::vector<uint32_t>& ids) {
    subagent_msg req{};
    req.kind = SUBAGENT_KIND_REQUEST;
    req.req_type = SUBAGENT_REQ_GETNEXT;
    for (size_t k = 0; k < ids.size() && k < SUBAGENT_MAX_OID; ++k) req.oid[k] = static_cast<int32_t>(ids[k]);
    req.oid_count = static_cast<int32_t>(std::min<size_t>(ids.size(), SUBAGENT_MAX_OID));
    return req;
}

std::vector<uint32_t> ids_of(const std::string& rest) {
    oid* o = nvx_make_oid_from_dot((std::string(ENTERPRISE_ROOT) + rest).c_str());
    std::vector<uint32_t> v(o->ids, o->ids + o->count);
    nvx_free_oid(o);
    return v;
}

// Microseconds per request of the same GET-NEXT asked again and again.
double repeated(const peer_link& l, const subagent_msg& req, int rounds) {
    subagent_msg ans{};
    auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i)
        if (!exchange(l.master, l.peer, req, &ans) || ans.value_type == SUBAGENT_ANS_ERROR) {
            fprintf(stderr, "vxa-bench: a repeated GET-NEXT got no value\n");
            return -1;
        }
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / rounds;
}

// Microseconds per step of walks over the column from its start to its n-th instance.
double walk(const peer_link& l, const std::vector<uint32_t>& column, int n, int requests) {
    const int walks = std::max(1, requests / n);
    const int steps_each = std::min(n, requests);
    int done = 0;
    subagent_msg ans{};
    auto start = clock_type::now();
    for (int w = 0; w < walks; ++w) {
        subagent_msg req = getnext_of(column);
        int steps = 0;
        while (steps < steps_each) {
            if (!exchange(l.master, l.peer, req, &ans) || ans.value_type == SUBAGENT_ANS_ERROR) break;
            ++steps;
            memcpy(req.oid, ans.oid, sizeof(req.oid));
            req.oid_count = ans.oid_count;
        }
        if (steps != steps_each) fprintf(stderr, "vxa-bench: walk stopped after %d of %d steps\n", steps, steps_each);
        done += steps;
    }
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / std::max(1, done);
}

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    if (!parse_options(argc, argv, opt)) {
        fprintf(stderr,
                "usage: vxa-bench [--sizes N,...] [--shapes 1,2,4] [--density dense,sparse] [--requests N]\n");
        return 2;
    }
    const char* sandboxed = getenv("VXA_IN_SANDBOX");
    if (!sandboxed || strcmp(sandboxed, "1") != 0) {
        fprintf(stderr, "vxa-bench: run me inside scripts/sandbox (I write the registry root)\n");
        return 2;
    }
    if (get_mib_defs() != 0) return 1;
    const int base = get_socket_base();
    peer_link l{bound_socket(base), local(base + 3)};
    subagent_register_nowait("Rividir_Odad", storage_group_list, RequestReceived);
    for (int i = 0; storage_group_list[i]; ++i) {
        subagent_msg drain{};
        recv(l.master, &drain, sizeof(drain), 0);
    }

    // Each row's ratios are to an echo timed just before it, so a change in the machine's load
    // during the run moves both alike.
    printf("ratios to a bare UDP echo on loopback timed with each row\n");
    printf("%-8s %-6s %-7s %10s %10s %10s %10s %9s %9s\n", "objects", "index", "density", "walk", "first", "last",
           "gap", "echo us", "rss MB");
    for (int shape : opt.shapes) {
        const shape_table* t = nullptr;
        for (const auto& c : TABLES)
            if (c.indexes == shape) t = &c;
        const vxa::fixture::family* fam = vxa::fixture::find_family(t->file);
        if (!fam) return 1;
        const std::vector<uint32_t> column = ids_of(t->column);
        for (const std::string& density : opt.densities) {
            const bool sparse = density == "sparse";
            for (int n : opt.sizes) {
                clear_registry();
                std::vector<int32_t> last;
                for (int i = 0; i < n; ++i) {
                    last = instance(shape, i, n, sparse);
                    if (vxa::fixture::write_object(REGISTRY_ROOT, *fam, last, 4242) != 0) return 1;
                }
                const int rounds = std::max(200, opt.requests / 10);
                std::vector<uint32_t> after_last = column, in_gap = column;
                for (int32_t v : last) after_last.push_back(static_cast<uint32_t>(v));
                // A value in a gap (sparse) or past the middle instance's own number (dense):
                // the step cannot take the next file by name.
                std::vector<int32_t> mid = instance(shape, n / 2, n, sparse);
                mid.back() += sparse ? 3 : 0;
                for (int32_t v : mid) in_gap.push_back(static_cast<uint32_t>(v));
                if (!sparse) in_gap.push_back(5);  // below the middle instance: the next is the one after
                const double floor_us = echo_floor(opt.requests / 2);
                double w = walk(l, column, n, opt.requests);
                double first = repeated(l, getnext_of(column), rounds);
                double lastk = repeated(l, getnext_of(after_last), rounds);
                double gap = repeated(l, getnext_of(in_gap), rounds);
                printf("%-8d %-6d %-7s %9.2fx %9.2fx %9.2fx %9.2fx %9.1f %9.1f\n", n, shape, density.c_str(),
                       w / floor_us, first / floor_us, lastk / floor_us, gap / floor_us, floor_us,
                       peak_rss_kb() / 1024.0);
                fflush(stdout);
            }
        }
    }
    clear_registry();
    return 0;
}
