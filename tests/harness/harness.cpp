/*
 * Runs programs for tests as child processes and gives the tests small helpers to inspect files
 * and text. start() forks a child whose output goes to two files, and the Proc it returns carries
 * the pid and, once reaped, the wait status. Waiting goes through wait_for(), usually polling
 * Proc::running(); that call is also what reaps the child, so exit_code() stays -1 until running()
 * has seen the end. run() and stop() join these steps and turn to SIGKILL when the deadline
 * passes.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace vxa::test {

std::string build_dir() {
    const char* d = getenv("VXA_BUILD_DIR");
    return d ? d : ".";
}

std::string source_dir() {
    const char* d = getenv("VXA_SOURCE_DIR");
    return d ? d : ".";
}

std::string program(const std::string& rel) { return build_dir() + "/" + rel; }

bool in_sandbox() {
    // The variable alone could have leaked from elsewhere; the IPC namespace must be the one
    // the sandbox made.
    const char* s = getenv("VXA_IN_SANDBOX");
    const char* ns = getenv("VXA_SANDBOX_IPC");
    if (!s || std::strcmp(s, "1") != 0 || !ns) return false;
    char buf[64];
    ssize_t n = readlink("/proc/self/ns/ipc", buf, sizeof buf - 1);
    if (n <= 0) return false;
    // readlink writes no terminator, which is why one byte of buf was held back.
    buf[n] = '\0';
    return std::strcmp(buf, ns) == 0;
}

// A recorded failure alone would let the test go on to start its daemons, so the whole test
// process ends here.
void require_sandbox() {
    if (!in_sandbox()) {
        ADD_FAILURE() << "this test starts real daemons and must run inside scripts/sandbox";
        std::exit(1);
    }
}

static std::string out_dir() {
    static std::string dir = [] {
        std::string d = "/tmp/vxa-test." + std::to_string(getpid());
        mkdir(d.c_str(), 0755);
        return d;
    }();
    return dir;
}

std::string Proc::out() const { return read_file(out_path); }
std::string Proc::err() const { return read_file(err_path); }

int Proc::exit_code() const {
    if (!reaped) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool Proc::running() {
    if (reaped || pid <= 0) return false;
    int st = 0;
    // WNOHANG makes this return 0 while the child still runs. Once it returns the pid the kernel
    // has dropped the child, so the status is kept here and reaped prevents a second wait on that
    // pid.
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        reaped = true;
        status = st;
        return false;
    }
    return true;
}

Proc start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
           const std::string& stdin_path) {
    // Tests start programs from several threads; every one gets its own output files.
    static std::atomic<int> counter{0};
    Proc p;
    std::string base = argv.empty() ? "proc" : argv[0].substr(argv[0].rfind('/') + 1);
    p.name = base;
    std::string stem = out_dir() + "/" + std::to_string(++counter) + "." + base;
    p.out_path = stem + ".out";
    p.err_path = stem + ".err";

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& e : extra_env) {
        auto eq = e.find('=');
        // The key keeps its '=', so PATH=x replaces an inherited PATH but leaves PATH_INFO alone.
        // Without the erase the program would get two entries of one name.
        std::string key = e.substr(0, eq + 1);
        std::erase_if(envs, [&](const std::string& s) { return s.compare(0, key.size(), key) == 0; });
        envs.push_back(e);
    }
    // These arrays only point into argv and envs, so neither may change before the exec. They are
    // built before the fork because another thread may hold the allocator's lock at that moment,
    // and a child that allocated could then hang.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        int out = open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        // A test process may have signals blocked or ignored; the program starts clean.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < 32; ++s) signal(s, SIG_DFL);
        execve(cargv[0], cargv.data(), cenv.data());
        // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the test sees exit code 127.
        _exit(127);
    }
    p.pid = pid;
    return p;
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The condition is tested before the clock, so it runs at least once even with a deadline
        // of zero.
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool wait_exit(Proc& p, std::chrono::milliseconds deadline) {
    return wait_for([&] { return !p.running(); }, deadline);
}

int stop(Proc& p, int sig, std::chrono::milliseconds deadline) {
    if (p.running()) {
        // running() has just found the child unreaped, so its pid cannot have passed to another
        // process.
        kill(p.pid, sig);
        if (!wait_exit(p, deadline)) {
            kill(p.pid, SIGKILL);
            wait_exit(p, 5s);
        }
    }
    return p.exit_code();
}

// In *out all of standard error follows all of standard output, whatever order they were written
// in. A command killed at the deadline returns 128 + 9 = 137.
int run(const std::vector<std::string>& argv, std::string* out, std::chrono::milliseconds deadline) {
    Proc p = start(argv);
    if (!wait_exit(p, deadline)) {
        kill(p.pid, SIGKILL);
        wait_exit(p, 5s);
    }
    if (out) *out = p.out() + p.err();
    return p.exit_code();
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> dir_names(const std::string& path) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(path, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void write_file(const std::string& path, const std::string& content, int mode) {
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << content;
    }
    // The stream is closed by now, so the content is written out. chmod sets exactly this mode,
    // whatever the umask took away at creation.
    chmod(path.c_str(), mode);
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

int count_of(const std::string& haystack, const std::string& needle) {
    // An empty needle would match at the same position forever. Matches do not overlap: "aa"
    // counts twice in "aaaa".
    if (needle.empty()) return 0;
    int n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size()))
        ++n;
    return n;
}

long fill_up(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    static const std::vector<char> zeros(64 * 1024);
    long total = 0;
    int err = 0;
    for (;;) {
        ssize_t n = write(fd, zeros.data(), zeros.size());
        // A nearly full file system may take only part of a block. That part counts, and the next
        // write tells why no more fits.
        if (n > 0) {
            total += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        err = n < 0 ? errno : 0;
        break;
    }
    close(fd);
    return err == ENOSPC ? total : -1;
}

std::string sanitizer_report(const std::string& text) {
    // "Sanitizer" is looked for in the whole text first, so it wins over an earlier "runtime
    // error:". A mark at 500 gives the text from 300 on, one at 150 the text from the start, at
    // most 2000 characters.
    for (const char* mark : {"Sanitizer", "runtime error:"}) {
        auto at = text.find(mark);
        if (at != std::string::npos) return text.substr(at > 200 ? at - 200 : 0, 2000);
    }
    return "";
}

}  // namespace vxa::test
