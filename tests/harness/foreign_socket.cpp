/*
 * Forks a child that holds a UDP socket under another uid, and learns through its exit status what
 * reached that socket. A pipe orders the two sides: the child binds and sends at once, then blocks
 * until received() writes the byte to look for, drains its socket and exits. open() comes first,
 * and one received() call uses up the child.
 */
#include "foreign_socket.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxa::test {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Exit status 10 + kind seen (0 or 1), else a setup failure below 10.
[[noreturn]] void child(int go, uint32_t uid, uint16_t port, uint16_t to, const void* datagram, size_t len) {
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group.
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = loopback(port), dest = loopback(to);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) _exit(3);
    if (sendto(fd, datagram, len, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) != static_cast<ssize_t>(len))
        _exit(4);
    char want = 0;
    // A closed pipe ends this read with 0 bytes, so the child exits instead of waiting for a
    // question that will not come.
    if (read(go, &want, 1) != 1) _exit(5);
    const auto kind = static_cast<unsigned char>(want);
    unsigned char buf[2048];
    bool seen = false;
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) seen = seen || buf[0] == kind;
    _exit(seen ? 11 : 10);
}

}  // namespace

bool ForeignSocket::open(uint32_t uid, uint16_t port, uint16_t to, const void* datagram, size_t len) {
    int p[2];
    if (pipe(p) != 0) return false;
    pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return false;
    }
    if (pid == 0) {
        // If the child kept its own copy of the write end, its read could never see the pipe
        // close.
        close(p[1]);
        child(p[0], uid, port, to, datagram, len);
    }
    close(p[0]);
    go = p[1];
    return true;
}

int ForeignSocket::received(uint8_t kind) {
    if (pid <= 0) return -1;
    const char want = static_cast<char>(kind);
    ssize_t w = write(go, &want, 1);
    close(go);
    go = -1;
    int status = 0;
    pid_t got = waitpid(pid, &status, 0);
    // The child is reaped, so a second call returns -1 and the destructor sends no signal to a pid
    // that may have been reused.
    pid = -1;
    // Status 11 becomes 1 and 10 becomes 0; setup failures (2 to 5) and death by a signal become
    // -1.
    if (w != 1 || got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) < 10) return -1;
    return WEXITSTATUS(status) - 10;
}

ForeignSocket::~ForeignSocket() {
    if (go >= 0) close(go);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace vxa::test
