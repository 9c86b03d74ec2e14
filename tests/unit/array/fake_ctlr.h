// A controller node for in-process tests: a Unix socket under a temporary hardware root that
// the seam talks to as an emulated device. Every request is recorded byte for byte; a handler
// per test fills the replies from hand-made bytes.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hw/hw.h"
#include "hw/wire.h"

// Plays a controller device for tests: a thread accepts connections on a Unix socket, parses each
// wire request, lets a handler edit the buffers and sends the result back. Creating the root
// points the hardware layer at a temporary directory, and nodes are added below it before a test
// opens them. The test thread and the serving thread share each node's log and handler under one
// mutex. Clients must close their connections before the root is destroyed, since its destructor
// waits for the serving threads.
struct recorded_request {
    uint64_t code = 0;
    std::vector<std::vector<uint8_t>> bufs;  // bufs[0] is the block
    std::vector<hw_wire_buf_desc> descs;
};

// What the handler answers: the driver's result; it may edit the buffers in place.
using fake_handler = std::function<int(uint64_t code, std::vector<std::span<uint8_t>>& bufs)>;

// Owns the temporary directory, the environment variable naming it and the nodes. The variable is
// process-wide, so only one root can be in effect at a time.
class fake_root {
public:
    fake_root() {
        char tmpl[] = "/tmp/arxunit.XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("VXA_HW_ROOT", dir.c_str(), 1);
        // Comes after setenv, so that the hardware layer works with the new root and not one it
        // took earlier.
        hw_reset_root();
    }
    ~fake_root() {
        // Each thread has to be joined before its node is destroyed: destroying a std::thread that
        // is still joinable ends the process.
        for (auto& n : nodes) n->stop();
        std::filesystem::remove_all(dir);
        unsetenv("VXA_HW_ROOT");
        hw_reset_root();
    }
    // Writes a text file under the root (/proc/devices, say).
    void file(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir + path).parent_path());
        FILE* f = fopen((dir + path).c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }

    struct node {
        std::string path;
        int listen_fd = -1;
        std::thread th;
        std::mutex mu;
        std::vector<recorded_request> log;
        fake_handler handler;

        // Serves one connection at a time, and a second client waits until the first has closed.
        // The inner loop ends when receiving fails or a request does not parse, the outer one when
        // stop() makes accept fail.
        void serve() {
            for (;;) {
                int c = accept(listen_fd, nullptr, nullptr);
                if (c < 0) return;
                std::vector<uint8_t> body;
                while (hw_wire_recv(c, body) == 0) {
                    hw_wire_request req;
                    if (!hw_wire_parse_request(body, req)) break;
                    int result = 0;
                    // Other kinds of message are answered with result 0 and no buffers, and leave
                    // no trace in the log.
                    if (req.kind == HW_WIRE_REQUEST) {
                        recorded_request rec;
                        rec.code = req.code;
                        rec.descs = req.descs;
                        // Copied before the handler runs, so the log shows what the caller sent
                        // and not the reply.
                        for (auto& b : req.bufs) rec.bufs.emplace_back(b.begin(), b.end());
                        {
                            // The handler runs with the lock held, so it must not call requests(),
                            // clear() or set_handler() on its own node: the mutex is not recursive
                            // and the thread would block itself.
                            std::lock_guard g(mu);
                            if (handler) result = handler(req.code, req.bufs);
                            // Logged before the reply goes out, so a caller that has its answer
                            // finds the request in the log.
                            log.push_back(std::move(rec));
                        }
                    }
                    std::vector<std::span<const uint8_t>> out;
                    if (req.kind == HW_WIRE_REQUEST)
                        for (auto& b : req.bufs) out.emplace_back(b.data(), b.size());
                    // Only -1 comes with an error number; a result such as 5 is sent with 0.
                    hw_wire_send(c, hw_wire_build_reply(result, result == -1 ? EIO : 0, out));
                }
                close(c);
            }
        }
        void stop() {
            if (listen_fd >= 0) {
                // The shutdown wakes a thread blocked in accept, which closing the descriptor
                // alone need not do on Linux.
                shutdown(listen_fd, SHUT_RDWR);
                close(listen_fd);
                listen_fd = -1;
            }
            if (th.joinable()) th.join();
        }
        std::vector<recorded_request> requests() {
            std::lock_guard g(mu);
            return log;
        }
        void clear() {
            std::lock_guard g(mu);
            log.clear();
        }
        void set_handler(fake_handler h) {
            std::lock_guard g(mu);
            handler = std::move(h);
        }
    };

    // A device node at path (e.g. "/dev/arx/c0d0") answered by handler.
    node& add_node(const std::string& path, fake_handler handler = {}) {
        auto n = std::make_unique<node>();
        n->path = path;
        n->handler = std::move(handler);
        std::string full = dir + path;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // A socket path has a small fixed limit, and the terminating zero copied below must fit as
        // well.
        EXPECT_LT(full.size(), sizeof sa.sun_path);
        memcpy(sa.sun_path, full.c_str(), full.size() + 1);
        n->listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(bind(n->listen_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(listen(n->listen_fd, 4), 0);
        // The node lives on the heap, so this pointer and the returned reference stay valid when
        // the vector grows.
        node* raw = n.get();
        n->th = std::thread([raw] { raw->serve(); });
        nodes.push_back(std::move(n));
        return *nodes.back();
    }

    std::string dir;

private:
    std::vector<std::unique_ptr<node>> nodes;
};
