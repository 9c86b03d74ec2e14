/*
 * Starts each log line with a local time stamp and one shared prefix, which agentlog_init builds
 * and both line writers read. log_printf writes to a stream under the mutex; log_format fills a
 * caller's buffer. Before agentlog_init, lines carry no prefix.
 */
#include "common/log.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr size_t PREFIX_SIZE = 104;
constexpr size_t STAMP_SIZE = 32;

char prefix[PREFIX_SIZE];
// Keeps the stamp, the text and the flush of one call together when both peer threads log.
std::mutex log_mutex;

void format_stamp(char* stamp) {
    time_t now = time(nullptr);
    struct tm tmv {};
    // strftime leaves the buffer undefined when it returns 0, so a failure yields an empty stamp.
    if (!localtime_r(&now, &tmv) || strftime(stamp, STAMP_SIZE, "%b %d %H:%M:%S", &tmv) == 0)
        stamp[0] = '\0';
}

}  // namespace

void line_buffer_output() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

int agentlog_init(const char* program_path) {
    const char* base = program_path ? program_path : "";
    if (const char* slash = strrchr(base, '/')) base = slash + 1;

    struct utsname u {};
    if (uname(&u) != 0) u.nodename[0] = '\0';
    if (char* dot = strchr(u.nodename, '.')) *dot = '\0';

    char built[PREFIX_SIZE];
    // A longer prefix is cut to 103 characters and still counts as success.
    if (snprintf(built, sizeof built, "%s %s[%d]: ", u.nodename, base, static_cast<int>(getpid())) < 0)
        return -1;
    std::lock_guard lock(log_mutex);
    memcpy(prefix, built, sizeof prefix);
    return 0;
}

const char* log_prefix() { return prefix; }

int log_printf(FILE* stream, const char* format, ...) {
    char stamp[STAMP_SIZE];
    format_stamp(stamp);

    std::lock_guard lock(log_mutex);
    int head = fprintf(stream, "%s %s", stamp, prefix);
    if (head < 0) return -1;
    va_list ap;
    va_start(ap, format);
    int body = vfprintf(stream, format, ap);
    va_end(ap);
    if (body < 0) return -1;
    if (fflush(stream) != 0) return -1;
    return head + body;
}

int log_format(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0) return -1;
    char stamp[STAMP_SIZE];
    format_stamp(stamp);
    // The prefix is read without log_mutex: a child forked while another thread held it would wait
    // forever.
    int head = snprintf(buffer, size, "%s %s", stamp, prefix);
    if (head < 0) return -1;
    if (static_cast<size_t>(head) >= size) return static_cast<int>(size - 1);
    va_list ap;
    va_start(ap, format);
    int body = vsnprintf(buffer + head, size - head, format, ap);
    va_end(ap);
    if (body < 0) return -1;
    // vsnprintf returns the uncut length: with size 64, head 40 and body 50, total is 90, but the
    // buffer holds 63 characters and a NUL, so 63 is returned.
    size_t total = static_cast<size_t>(head) + static_cast<size_t>(body);
    return static_cast<int>(total < size ? total : size - 1);
}
