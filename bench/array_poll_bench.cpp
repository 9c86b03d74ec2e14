// Poll benchmark of the drive-array agent: its passes over an emulated machine (by default the
// large one: 8 controllers with 32 logical drives and 120 drives each), run in-process as the
// agent runs them. Prints the agent's CPU time and the wall time per full pass, the object
// files and bytes each pass with no change writes (by kind: write-on-change families, the
// accelerators, which are written at every update, and arx/misc, written at every full pass),
// what such a pass adds to standard error, and the peak resident size.
// Run it inside the sandbox (it writes the registry), from the top of the tree:
//
//   scripts/sandbox build/release/bench/vxa-array-bench [MACHINE.json] [PASSES]
//
// MACHINE.json defaults to the large machine, written by sim/machines/make_array_machine.py.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "agent/agent.h"
#include "agents/array/families.h"
#include "agents/array/schedule.h"
#include "agents/array/startup.h"
#include "common/registry.h"
#include "hw/hw.h"

namespace fs = std::filesystem;

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Files and bytes of every regular file whose modification time is newer than since.
struct scan {
    uint64_t files = 0, bytes = 0, accel_files = 0, accel_bytes = 0, misc_files = 0, misc_bytes = 0;
    void add(const scan& o) {
        files += o.files, bytes += o.bytes, accel_files += o.accel_files, accel_bytes += o.accel_bytes;
        misc_files += o.misc_files, misc_bytes += o.misc_bytes;
    }
};
scan written_since(const fs::file_time_type& since) {
    scan s;
    for (const char* d : {"arx", "stsys"}) {
        fs::path dir = fs::path(REGISTRY_ROOT) / d;
        if (!fs::exists(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (!e.is_regular_file() || e.last_write_time() <= since) continue;
            std::string name = e.path().filename();
            ++s.files;
            s.bytes += e.file_size();
            if (name.rfind("accel.", 0) == 0) {
                ++s.accel_files;
                s.accel_bytes += e.file_size();
            }
            if (name == "misc") {
                ++s.misc_files;
                s.misc_bytes += e.file_size();
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("VXA_IN_SANDBOX")) {
        fprintf(stderr, "vxa-array-bench: run me inside scripts/sandbox (I write the registry)\n");
        return 2;
    }
    std::string self = fs::canonical("/proc/self/exe");
    fs::path build = fs::path(self).parent_path().parent_path();
    std::string machine = argc > 1 ? argv[1] : "";
    int passes = argc > 2 ? atoi(argv[2]) : 10;
    if (passes < 1) passes = 1;
    char tmpl[] = "/tmp/vxa-array-bench.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    if (machine.empty()) {
        machine = dir + "/large.json";
        std::string cmd = "python3 sim/machines/make_array_machine.py --large -o " + machine;
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "vxa-array-bench: cannot write the large machine (run me from the top of the tree)\n");
            return 2;
        }
    }
    std::string root = dir + "/root";
    pid_t sim = fork();
    if (sim == 0) {
        std::string prog = (build / "sim/vxa-hwsim").string();
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(prog.c_str(), prog.c_str(), "--machine", machine.c_str(), "--root", root.c_str(), (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(root + "/.hwsim/ready"); ++i) usleep(50000);
    if (!fs::exists(root + "/.hwsim/ready")) {
        fprintf(stderr, "vxa-array-bench: vxa-hwsim did not start\n");
        return 1;
    }
    setenv("VXA_HW_ROOT", root.c_str(), 1);
    hw_reset_root();
    progname = "vxaarrayd";
    set_traps_flag(-1);  // no trap mail while the objects first fill
    // The agent's messages go to a file: what an unchanged pass adds to it is measured.
    const std::string err_file = dir + "/agent.err";
    if (!freopen(err_file.c_str(), "w", stderr)) return 1;
    make_agent_dirs();

    auto wall0 = std::chrono::steady_clock::now();
    double cpu0 = cpu_seconds();
    if (first_poll() != 0) {
        fprintf(stdout, "first pass failed; see %s/agent.err\n", dir.c_str());
        return 1;
    }
    // Passes 2 to 9 fill the tables, create the objects and update them once each.
    for (int p = 2; p <= 9; ++p)
        if (do_arx() != 0) return 1;
    double warm_cpu = cpu_seconds() - cpu0;
    double warm_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    size_t objects = 0;
    for (queue_node* n = obj_Q; n;) {
        ++objects;
        n = n->next;
        if (n == obj_Q) break;
    }

    double cpu_sum = 0, wall_sum = 0;
    write_stats layer{};
    scan total{};
    const uintmax_t err0 = fs::file_size(err_file);
    for (int i = 0; i < passes; ++i) {
        auto since = fs::file_time_type::clock::now();
        usleep(20000);  // file times are coarse; the scan counts files written after this
        write_stats w0 = publish_write_stats();
        double c0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        if (do_arx() != 0 || do_misc() != 0) return 1;
        wall_sum += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu_sum += cpu_seconds() - c0;
        write_stats w1 = publish_write_stats();
        layer.files += w1.files - w0.files;
        layer.bytes += w1.bytes - w0.bytes;
        total.add(written_since(since));
    }
    fflush(stderr);
    const uintmax_t err_bytes = fs::file_size(err_file) - err0;
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    agent_cleanup();

    printf("vxa-array-bench: %s, %d full passes with no change after 9 start-up passes\n", machine.c_str(), passes);
    printf("  objects                        %zu\n", objects);
    printf("  start-up passes 1-9            %.3f s CPU, %.3f s wall\n", warm_cpu, warm_wall);
    printf("  full pass (do_arx + do_misc)   %.2f ms CPU, %.2f ms wall (emulator round trips included)\n",
           1000 * cpu_sum / passes, 1000 * wall_sum / passes);
    // The families from the files changed: arx/misc is written twice a pass (its period, then
    // the overall condition), so the layer's count of writes is no measure of them.
    printf("  writes per pass                %.1f, %.0f bytes\n", double(layer.files) / passes,
           double(layer.bytes) / passes);
    printf("  written per pass, all files    %.1f files, %.0f bytes\n", double(total.files) / passes,
           double(total.bytes) / passes);
    printf("    of which arx/misc            %.1f files (rewritten at every full pass)\n",
           double(total.misc_files) / passes);
    printf("    of which accelerators        %.1f files (rewritten at every update)\n",
           double(total.accel_files) / passes);
    printf("    write-on-change families     %.1f files, %.0f bytes (goal 0)\n",
           double(total.files - total.accel_files - total.misc_files) / passes,
           double(total.bytes - total.accel_bytes - total.misc_bytes) / passes);
    printf("  standard error per pass        %.0f bytes (goal 0)\n", double(err_bytes) / passes);
    printf("  peak resident size             %ld KiB\n", peak_rss_kib());
    fs::remove_all(dir);
    return 0;
}
