/*
 * Serves a machine described in JSON from inside the process: each device node is a Unix socket,
 * and one detached thread passes the requests that reach it to the simulation model.
 * inproc_machine_start lays out the root, listens on the nodes and starts the thread, which polls
 * listeners and connections together and answers one request per ready connection. The machine's
 * state is shared with inproc_machine_edit under machine_mu, so an edit lands between two model
 * calls.
 */
#include "tests/fuzz/shared/inproc_machine.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hw/hw.h"
#include "hw/wire.h"
#include "tests/support/tempdir.h"

namespace {

std::mutex machine_mu;
sim_json served;

int listen_on(const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || listen(fd, 16) < 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The pointer leads into served, so it is good only while machine_mu stays held. A device with no
// "present" key counts as present.
sim_json* device_of(const std::string& node) {
    for (sim_json& d : served["devices"])
        if (d.is_object() && d.value("node", std::string()) == node && d.value("present", true) != false) return &d;
    return nullptr;
}

// One request of a connection to node: answered by the node's model; false when the client
// went away.
bool answer(int fd, const std::string& node) {
    std::vector<uint8_t> body;
    if (hw_wire_recv(fd, body) != 0) return false;
    hw_wire_request req;
    if (!hw_wire_parse_request(body, req)) return hw_wire_send(fd, hw_wire_build_reply(-1, EINVAL, {})) >= 0;
    // An open succeeds without a look at the machine: a device edited away still opens, and its
    // later requests get ENXIO.
    if (req.kind == HW_WIRE_OPEN) return hw_wire_send(fd, hw_wire_build_reply(0, 0, {})) >= 0;
    if (req.kind == HW_WIRE_MAP) return hw_wire_send(fd, hw_wire_build_reply(-1, ENOSYS, {})) >= 0;
    std::vector<uint8_t> reply;
    {
        std::lock_guard<std::mutex> lock(machine_mu);
        sim_json none = sim_json::object();
        sim_json* dev = device_of(node);
        sim_call call{node, dev ? *dev : none, served, req, 0, 0, -1, 0, {}};
        if (dev) {
            sim_answer(call);
        } else {
            call.result = -1;
            call.err = ENXIO;
        }
        // The reply carries no descriptor, so one handed out by the model is closed here or it
        // would leak.
        if (call.pass_fd >= 0) close(call.pass_fd);
        std::vector<std::span<const uint8_t>> views(req.bufs.begin(), req.bufs.end());
        reply = hw_wire_build_reply(call.result, call.err, views);
    }
    // Sent after the lock is released, so a slow client does not hold up an edit.
    return hw_wire_send(fd, reply) >= 0;
}

void serve(std::map<int, std::string> listeners) {
    std::map<int, std::string> conns;
    for (;;) {
        std::vector<pollfd> pfds;
        for (auto& [fd, node] : listeners) pfds.push_back({fd, POLLIN, 0});
        for (auto& [fd, node] : conns) pfds.push_back({fd, POLLIN, 0});
        if (poll(pfds.data(), pfds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (const pollfd& p : pfds) {
            // A hang-up or error counts as well as data: answer then fails to receive and the
            // connection is dropped, where skipping it would make poll return at once forever.
            if (!p.revents) continue;
            if (auto l = listeners.find(p.fd); l != listeners.end()) {
                int c = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) conns[c] = l->second;
            } else if (auto c = conns.find(p.fd); c != conns.end() && !answer(c->first, c->second)) {
                close(c->first);
                conns.erase(c);
            }
        }
    }
}

}  // namespace

bool inproc_machine_start(const sim_json& machine) {
    // Set only on success, so a failed start can be tried again, while later calls return true and
    // ignore their machine.
    static bool started = false;
    if (started) return true;
    // Under the process's own directory, removed at exit.
    std::string root = vxa::test::process_temp_dir("vxa-fuzz-machine") + "/root", err;
    served = machine;
    if (sim_layout(root, served, &err) != 0) {
        std::fprintf(stderr, "inproc machine: %s\n", err.c_str());
        return false;
    }
    std::map<int, std::string> listeners;
    for (auto& [node, model] : sim_device_nodes(served)) {
        int fd = listen_on(root + node);
        if (fd < 0) {
            std::fprintf(stderr, "inproc machine: cannot serve %s\n", node.c_str());
            return false;
        }
        listeners[fd] = node;
    }
    setenv("VXA_HW_ROOT", root.c_str(), 1);
    hw_reset_root();
    std::thread(serve, std::move(listeners)).detach();
    started = true;
    return true;
}

// edit runs with machine_mu held, so it must not call this function again or wait for a device's
// answer: either would deadlock.
void inproc_machine_edit(const std::function<void(sim_json&)>& edit) {
    std::lock_guard<std::mutex> lock(machine_mu);
    edit(served);
}
