#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/owners.h"
#include "sim/sim.h"

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t stop_flag = 0;
sigset_t wait_mask;  // the mask while the server waits: the stop signals let through
void on_stop(int) { stop_flag = 1; }

int listen_at(const std::string& path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) {
        std::fprintf(stderr, "vxa-hwsim: socket path too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    // Non-blocking: an accept finds nothing when a client gave up, or when its connection was
    // taken from a node the machine replaced, and must not stall the server.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || listen(fd, 16) < 0) {
        std::fprintf(stderr, "vxa-hwsim: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int connect_to(const std::string& path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path)
        return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

sim_json* find_device(sim_json& machine, const std::string& node)
{
    if (!machine.contains("devices") || !machine["devices"].is_array())
        return nullptr;
    for (sim_json& d : machine["devices"])
        if (d.is_object() && d.contains("node") && d["node"] == node &&
            !(d.contains("present") && d["present"] == false))
            return &d;
    return nullptr;
}

struct server {
    std::string root;
    sim_json machine;
    unique_fd ctl;
    std::map<std::string, unique_fd> listeners;  // node -> listening socket
    struct conn {
        unique_fd fd;
        std::string node;  // empty for a control connection
    };
    std::map<int, conn> conns;
    FILE* log = nullptr;

    void log_line(const char* fmt, const std::string& a, unsigned long code, int result,
                  const std::string& note)
    {
        if (!log)
            return;
        std::fprintf(log, fmt, a.c_str(), code, result, note.empty() ? "" : " ",
                     note.c_str());
        std::fflush(log);
    }

    // Lays the machine out and rebinds every device node; the old listeners go, open
    // connections stay (a descriptor outlives its node, as on a real machine). The new machine
    // is laid out and bound beside the served one and each tree swapped in with one rename:
    // an agent that polls while a control command runs finds the old machine or the new one,
    // never a root half removed (it would report files and devices gone that never went).
    int apply(std::string* err)
    {
        const std::string next = sim_state_dir(root) + "/next";
        std::error_code ec;
        fs::remove_all(next, ec);
        std::map<std::string, unique_fd> fresh;
        int rc = sim_layout(next, machine, err);
        for (auto& [node, model] : rc == 0 ? sim_device_nodes(machine)
                                           : std::vector<std::pair<std::string, std::string>>{}) {
            int fd = listen_at(next + node);
            if (fd < 0) {
                *err = "cannot serve " + node;
                rc = -1;
                break;
            }
            fresh.emplace(node, unique_fd(fd));
        }
        if (rc == 0)
            rc = sim_swap_trees(root, next, err);
        if (rc == 0) {
            // Connections already queued on a replaced node are taken, not reset with it.
            for (auto& [node, l] : listeners)
                while (accept_on(l.fd, node)) {
                }
            listeners = std::move(fresh);
        }
        fs::remove_all(next, ec);
        return rc;
    }

    // The open of a node, answered by the server for every model: the device entry's
    // "open_error" (an errno name such as "EBUSY", or its number) refuses it; null or false
    // (a busy device freed again) does not.
    void answer_open(conn& c, const sim_json* dev, uint64_t flags)
    {
        int result = 0, err = 0;
        std::string note;
        if (!dev) {
            result = -1, err = ENXIO, note = "device gone";
        } else if (dev->contains("open_error") && !(*dev)["open_error"].is_null() &&
                   (*dev)["open_error"] != false) {
            err = sim_errno_value((*dev)["open_error"]);
            if (err <= 0) {
                std::fprintf(stderr, "vxa-hwsim: %s: open_error %s is no errno, EIO used\n",
                             c.node.c_str(), (*dev)["open_error"].dump().c_str());
                err = EIO;
            }
            result = -1;
            note = "refused by the machine file";
        }
        if (result != 0)
            log_line("%s open flags 0x%lx result %d%s%s\n", c.node,
                     static_cast<unsigned long>(flags), result, note);
        auto reply = hw_wire_build_reply(result, err, {});
        if (hw_wire_send(c.fd.fd, reply) < 0)
            std::fprintf(stderr, "vxa-hwsim: %s: cannot answer an open: %s\n", c.node.c_str(),
                         std::strerror(errno));
    }

    void answer_device(conn& c)
    {
        std::vector<uint8_t> body;
        int r = hw_wire_recv(c.fd.fd, body);
        if (r != 0) {
            if (r < 0)
                std::fprintf(stderr, "vxa-hwsim: %s: broken request stream, connection closed\n",
                             c.node.c_str());
            conns.erase(c.fd.fd);
            return;
        }
        hw_wire_request req;
        if (!hw_wire_parse_request(body, req)) {
            std::fprintf(stderr, "vxa-hwsim: %s: malformed request ignored\n", c.node.c_str());
            auto reply = hw_wire_build_reply(-1, EINVAL, {});
            hw_wire_send(c.fd.fd, reply);
            return;
        }
        sim_json none = sim_json::object();
        sim_json* dev = find_device(machine, c.node);
        sim_call call{c.node, dev ? *dev : none, machine, req, 0, 0, -1, 0, {}};
        if (req.kind == HW_WIRE_OPEN) {
            answer_open(c, dev, req.value);
            return;
        }
        if (dev) {
            sim_answer(call);
        } else {
            call.result = -1;
            call.err = ENXIO;
            call.note = "device gone";
        }
        std::vector<std::span<const uint8_t>> views;
        std::vector<uint8_t> off(8);
        if (req.kind == HW_WIRE_MAP) {
            std::memcpy(off.data(), &call.map_offset, 8);
            views.emplace_back(off);
        } else {
            for (auto b : req.bufs)
                views.emplace_back(b);
        }
        // The log line goes out before the reply: whoever has the answer finds it logged.
        const char* kind = req.kind == HW_WIRE_MAP ? "%s map 0x%lx result %d%s%s\n"
                                                   : "%s request 0x%08lx result %d%s%s\n";
        log_line(kind, c.node, static_cast<unsigned long>(req.code), call.result, call.note);
        auto reply = hw_wire_build_reply(call.result, call.err, views);
        if (hw_wire_send(c.fd.fd, reply, call.pass_fd) < 0)
            std::fprintf(stderr, "vxa-hwsim: %s: cannot send a reply: %s\n", c.node.c_str(),
                         std::strerror(errno));
        if (call.pass_fd >= 0)
            close(call.pass_fd);
    }

    std::string control(const sim_json& cmd)
    {
        std::string op = cmd.value("op", std::string());
        sim_json next = machine;
        if (op == "set") {
            std::string ptr = cmd.value("path", std::string());
            try {
                next[sim_json::json_pointer(ptr)] = cmd.value("value", sim_json());
            } catch (const std::exception& e) {
                return std::string("error: bad path ") + ptr + ": " + e.what();
            }
        } else if (op == "load") {
            std::string err;
            if (!sim_load_machine(cmd.value("file", std::string()), next, &err))
                return "error: " + err;
        } else if (op == "get") {
            try {
                return "ok " + machine.at(sim_json::json_pointer(cmd.value("path", std::string())))
                                   .dump();
            } catch (const std::exception& e) {
                return std::string("error: ") + e.what();
            }
        } else {
            return "error: unknown command " + op;
        }
        sim_json old = std::move(machine);
        machine = std::move(next);
        std::string err;
        if (apply(&err) < 0) {
            // Keep serving the machine that worked.
            machine = std::move(old);
            std::string ignored;
            apply(&ignored);
            return "error: " + err;
        }
        if (log) {
            std::fprintf(log, "ctl %s\n", cmd.dump().c_str());
            std::fflush(log);
        }
        return "ok";
    }

    void answer_ctl(conn& c)
    {
        std::vector<uint8_t> body;
        int r = hw_wire_recv(c.fd.fd, body);
        if (r != 0) {
            conns.erase(c.fd.fd);
            return;
        }
        sim_json cmd = sim_json::parse(body.begin(), body.end(), nullptr, false);
        std::string answer = "error: malformed control command";
        try {
            if (cmd.is_object())
                answer = control(cmd);
        } catch (const std::exception& e) {
            answer = std::string("error: malformed control command: ") + e.what();
        }
        if (answer.rfind("error", 0) == 0)
            std::fprintf(stderr, "vxa-hwsim: control: %s\n", answer.c_str());
        hw_wire_send(c.fd.fd,
                     {reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
    }

    // True when a connection was taken.
    bool accept_on(int lfd, const std::string& node)
    {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        // A client that stops mid-message must not stall the machine.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        conns.emplace(fd, conn{unique_fd(fd), node});
        return true;
    }

    int run()
    {
        while (!stop_flag) {
            std::vector<pollfd> pfds;
            std::vector<std::string> names;  // node of each listener, "" for ctl
            pfds.push_back({ctl.fd, POLLIN, 0});
            names.emplace_back();
            for (auto& [node, l] : listeners) {
                pfds.push_back({l.fd, POLLIN, 0});
                names.push_back(node);
            }
            size_t nlisten = pfds.size();
            for (auto& [fd, c] : conns)
                pfds.push_back({fd, POLLIN, 0});
            // The stop signals are blocked outside the wait, so one that comes just before it
            // ends the wait instead of being lost until the next request.
            int r = ppoll(pfds.data(), pfds.size(), nullptr, &wait_mask);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("vxa-hwsim: poll");
                return 1;
            }
            for (size_t i = nlisten; i < pfds.size(); ++i) {
                if (!pfds[i].revents)
                    continue;
                auto it = conns.find(pfds[i].fd);
                if (it == conns.end())
                    continue;
                if (it->second.node.empty())
                    answer_ctl(it->second);
                else
                    answer_device(it->second);
            }
            for (size_t i = 0; i < nlisten; ++i) {
                if (!(pfds[i].revents & POLLIN))
                    continue;
                if (i == 0) {
                    accept_on(ctl.fd, "");
                } else if (auto l = listeners.find(names[i]);
                           l != listeners.end() && l->second.fd == pfds[i].fd) {
                    // A control command above may have replaced the node's listener; the old
                    // one's queue was taken over then.
                    accept_on(l->second.fd, names[i]);
                }
            }
        }
        return 0;
    }
};

}  // namespace

std::string sim_state_dir(const std::string& root) { return root + "/.hwsim"; }
std::string sim_ctl_socket(const std::string& root) { return sim_state_dir(root) + "/ctl"; }
std::string sim_request_log(const std::string& root)
{
    return sim_state_dir(root) + "/requests.log";
}
std::string sim_ready_file(const std::string& root) { return sim_state_dir(root) + "/ready"; }

void sim_answer(sim_call& call)
{
    std::string model = call.dev.is_object() && call.dev.contains("model") &&
                                call.dev["model"].is_string()
                            ? call.dev["model"].get<std::string>()
                            : std::string();
    sim_handler h = sim_find_model(model);
    if (!h) {
        call.result = -1;
        call.err = ENOTTY;
        call.note = "no model " + model;
        return;
    }
    try {
        h(call);
    } catch (const std::exception& e) {
        // A device entry with a field of the wrong type answers as a failing device.
        call.result = -1;
        call.err = EIO;
        call.note = std::string("bad device entry: ") + e.what();
    }
}

int sim_serve(const std::string& root, sim_json machine)
{
    std::error_code ec;
    fs::create_directories(sim_state_dir(root), ec);
    fs::remove(sim_ready_file(root), ec);
    struct sigaction sa{};
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);

    server s;
    s.root = root;
    s.machine = std::move(machine);
    s.log = std::fopen(sim_request_log(root).c_str(), "a");
    std::string err;
    if (s.apply(&err) < 0) {
        std::fprintf(stderr, "vxa-hwsim: %s\n", err.c_str());
        return 1;
    }
    s.ctl = unique_fd(listen_at(sim_ctl_socket(root)));
    if (s.ctl.fd < 0)
        return 1;
    FILE* ready = std::fopen(sim_ready_file(root).c_str(), "w");
    if (ready) {
        std::fprintf(ready, "%d\n", int(getpid()));
        std::fclose(ready);
    }
    int rc = s.run();
    fs::remove(sim_ready_file(root), ec);
    fs::remove(sim_ctl_socket(root), ec);
    if (s.log)
        std::fclose(s.log);
    return rc;
}

int sim_ctl(const std::string& root, const std::vector<std::string>& args)
{
    sim_json cmd;
    if (args.size() == 3 && args[0] == "set") {
        // A value that parses as JSON is taken as JSON (numbers, true, objects), else as text.
        sim_json v = sim_json::parse(args[2], nullptr, false);
        cmd = {{"op", "set"}, {"path", args[1]}, {"value", v.is_discarded() ? sim_json(args[2]) : v}};
    } else if (args.size() == 2 && args[0] == "load") {
        cmd = {{"op", "load"}, {"file", fs::absolute(args[1]).string()}};
    } else if (args.size() == 2 && args[0] == "get") {
        cmd = {{"op", "get"}, {"path", args[1]}};
    } else {
        std::fprintf(stderr,
                     "usage: vxa-hwsim ctl DIR set JSON-POINTER VALUE\n"
                     "       vxa-hwsim ctl DIR get JSON-POINTER\n"
                     "       vxa-hwsim ctl DIR load MACHINE-FILE\n");
        return 2;
    }
    unique_fd fd(connect_to(sim_ctl_socket(root)));
    if (fd.fd < 0) {
        std::fprintf(stderr, "vxa-hwsim: no machine served at %s\n", root.c_str());
        return 1;
    }
    std::string text = cmd.dump();
    std::vector<uint8_t> answer;
    if (hw_wire_send(fd.fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}) < 0 ||
        hw_wire_recv(fd.fd, answer) != 0) {
        std::fprintf(stderr, "vxa-hwsim: the machine at %s does not answer\n", root.c_str());
        return 1;
    }
    std::string a(answer.begin(), answer.end());
    std::printf("%s\n", a.c_str());
    return a.rfind("ok", 0) == 0 ? 0 : 1;
}
