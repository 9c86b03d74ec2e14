#include "common/shellcmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/spawn.h"

namespace {

// The failure line and "execl failed: <error text>\n", as perror would print it, when the
// program could not be run: the caller reads it in place of the program's output.
int exec_failure_text(char* buf, size_t size, const char* what, int e) {
    int len = log_format(buf, 2048, "process_linux_cmd: child's execv failed! command=%s\n", what);
    size_t n = len < 0 ? 0 : static_cast<size_t>(len);
    const char* text = strerrordesc_np(e);
    if (!text) text = "Unknown error";
    for (const char* piece : {"execl failed: ", text, "\n"})
        for (const char* c = piece; *c && n < size; ++c) buf[n++] = *c;
    return static_cast<int>(n);
}

// Runs the program at path with argv, its standard output and error on a pipe, and keeps the
// start of what it writes. what names the command in the messages.
int run_capture(const char* path, const char* const argv[], const char* what, char* output, int* length) {
    piped_child child;
    int rc = spawn_piped(path, argv, true, false, &child);
    if (rc == SPAWN_NO_PIPE) {
        // Without a pipe no command can run at all; the program stops, as every caller expects.
        log_printf(stderr, "process_linux_cmd: pipe() failed! command=%s\n", what);
        exit(1);
    }
    if (rc == SPAWN_NO_PROCESS) {
        log_printf(stderr, "process_linux_cmd: fork() failed! command=%s\n", what);
        return -1;
    }

    int count = 0;
    // A buffer of one byte has room for the terminator alone.
    const bool keep = output && length && *length > 1;
    if (rc > 0) {
        if (keep) {
            char failed[2048 + 256];
            int n = exec_failure_text(failed, sizeof failed, what, rc);
            count = n < *length - 1 ? n : *length - 1;
            memcpy(output, failed, static_cast<size_t>(count));
            output[count] = '\0';
        }
        if (length) *length = count;
        return 0;
    }
    if (keep) {
        ssize_t n = read_retry(child.out, output, static_cast<size_t>(*length - 1));
        count = static_cast<int>(n);
        if (n > 0) output[n] = '\0';
    }
    char drain[4096];
    while (read_retry(child.out, drain, sizeof drain) > 0) {
    }
    wait_child(child.pid);
    close(child.out);
    if (length) *length = count;
    return 0;
}

}  // namespace

int process_linux_cmd(const char* command, char* output, int* length) {
    if (!command) return -1;
    const char* const argv[] = {"sh", "-c", command, nullptr};
    return run_capture("/bin/sh", argv, command, output, length);
}

int send_mail(const char* mail_command, const char* text) {
    if (!mail_command || !text) return -1;
    char file[] = "/tmp/mail.XXXXXX";
    int fd = mkostemp(file, O_CLOEXEC);
    if (fd < 0) {
        log_printf(stderr, "%s: Can't %s file: %s (PEER3020)\n", "send_mail", "open", file);
        return -1;
    }
    size_t want = strlen(text), done = 0;
    while (done < want) {
        ssize_t n = write(fd, text + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done != want) {
        unlink(file);
        log_printf(stderr, "%s: Can't %s file: %s (PEER3020)\n", "send_mail", "write", file);
        return -1;
    }

    // su gets the command line as one argument, so exactly one shell (root's) reads it.
    std::string line = std::string(mail_command) + " < " + file;
    const char* const argv[] = {"su", "root", "-c", line.c_str(), nullptr};
    char out[80];
    int len = sizeof out;
    if (run_capture("/bin/su", argv, line.c_str(), out, &len) != 0)
        log_printf(stderr, "%s: Can't send UNIX mail message: %s  (PEER3021)\n", "send_mail", mail_command);
    unlink(file);
    return 0;
}

char* make_mail_body(const char* text) {
    if (!text) text = "";
    size_t size = strlen(text) + 81;
    auto* body = static_cast<char*>(malloc(size));
    if (body) snprintf(body, size, "%s\n", text);
    return body;
}

int wildcard_match(const char* text, const char* pattern) {
    if (!text || !pattern) return -1;
    // Greedy with one backtrack point: the last '*' seen absorbs one more character on a miss.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text) {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return -1;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern ? -1 : 0;
}
