// vxa-fca-bench: the fibre-channel agent's poll (with its publishing pass) at 4 storage boxes of
// 2 controllers and 56 drives each, against vxa-hwsim: CPU time per poll, registry bytes written
// per poll when nothing changed (the goal is 0), and the process's peak resident size. Run it inside
// scripts/sandbox: it writes the registry root.
//
// vxa-fca-bench [POLLS]   (20 by default)
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "agent/agent.h"
#include "agent/publish.h"
#include "agents/fca/agent.h"
#include "agents/fca/families.h"
#include "common/obj.h"

namespace {

// A node number is written as one digit after a 0 in the SCSI listing. Two nodes a box keep it to
// one digit up to 5 boxes; here it runs from 0 to 7.
constexpr int BOXES = 4;
constexpr int BUSES = 4;
constexpr int BAYS = 14;  // 56 drives a box

// Nothing is escaped here, so the text passed in must already be valid inside a JSON string.
std::string q(const std::string& s) { return "\"" + s + "\""; }

// The machine: one fibre-channel adapter with 8 nodes, two per box (active and standby).
std::string machine() {
    // The doubled backslash puts the two characters \n into the text, which a JSON reader turns
    // into a line break. A real line break would not be valid inside the string.
    std::string boxes, devices, scsi = "Attached devices:\\n";
    for (int b = 0; b < BOXES; ++b) {
        std::string n = std::to_string(b);
        if (b) boxes += ",";
        boxes += q("box" + n) + ": {\"serial\": " + q("BOX-" + n) + ", \"name\": " + q("Box " + n) +
                 ", \"wwn\": \"5000 4E56 0000 010" + n + "\", \"scsi_board\": {\"serial\": " + q("SCSI-" + n) +
                 "}, \"power_supplies\": [{\"serial\": \"PS-A\"}, {\"serial\": \"PS-B\"}], \"fan\": \"ok\","
                 " \"temperatures\": [{\"current\": 30, \"limit\": 60, \"hysteresis\": 55},"
                 " {\"current\": 31, \"limit\": 60, \"hysteresis\": 55}, {\"current\": 32, \"limit\": 60, "
                 "\"hysteresis\": 55}]}";
        for (int slot = 0; slot < 2; ++slot) {
            // Nodes count across boxes: box 3, slot 1 is node 7, or /dev/sdh. The same number
            // serves as the SCSI id and in the controller serials, which keeps those distinct.
            int node = 2 * b + slot;
            std::string dev = std::string("/dev/sd") + char('a' + node);
            if (node) devices += ",";
            devices += "{\"node\": " + q(dev) +
                       ", \"model\": \"nvxfc\", \"pci\": {\"bus\": 2, \"dev\": 4, \"fn\": 0},"
                       " \"board_id\": \"0x4E56A0EC\", \"driver_version\": \"3.1.7\","
                       " \"scsi\": {\"host\": 2, \"channel\": 0, \"id\": " +
                       std::to_string(node) +
                       ", \"lun\": 0},"
                       " \"box\": " +
                       q("box" + n) +
                       ","
                       " \"identify\": {\"firmware\": \"1.50\", \"board_id\": \"0xE0014E56\", \"flags\": 128,"
                       " \"bus_count\": " +
                       std::to_string(BUSES) + ", \"drives_per_bus\": " + std::to_string(BAYS) +
                       ","
                       " \"redundancy_modes\": 1, \"redundancy_mode\": 1, \"redundancy_status\": " +
                       (slot ? "0" : "4") +
                       "},"
                       " \"subsystem\": {\"slot\": " +
                       std::to_string(slot) + ", \"box_serial\": " + q("BOX-" + n) +
                       ", \"serial\": " + q("CTLR-" + std::to_string(node)) +
                       ", \"accel_serial\": " + q("ACC-" + std::to_string(node)) +
                       "},"
                       " \"accelerator\": {\"memory\": 32, \"read_memory\": 16, \"total_memory\": 64, \"batteries\": "
                       "2, \"battery_map_a\": 3},"
                       " \"events\": []";
            // Just the slot 0 controller of a box lists logical drives, drives and buses. The slot
            // 1 entry ends after its empty event list.
            if (slot == 0) {
                std::string lds, drives, buses;
                for (int bus = 0; bus < BUSES; ++bus) {
                    std::string list;
                    // The last bay of a bus is left out of the data drives and becomes the spare:
                    // bus 1 has data drives 14 to 26 and spare 27.
                    for (int bay = 0; bay < BAYS - 1; ++bay)
                        list += (bay ? "," : "") + std::to_string(bus * BAYS + bay);
                    lds += std::string(bus ? "," : "") + "{\"fault_tolerance\": 1, \"drives\": [" + list +
                           "], \"spares\": [" + std::to_string(bus * BAYS + BAYS - 1) +
                           "], \"block_size\": 512, \"blocks\": 8388608,"
                           " \"stripe_blocks\": 32, \"auto_reliability\": 75, \"status\": 0}";
                    buses +=
                        std::string(bus ? "," : "") +
                        "{\"box\": true, \"vendor\": \"NORVEX\", \"model\": \"BACKPLANE1 7I\", \"firmware\": \"2.10\"}";
                    for (int bay = 0; bay < BAYS; ++bay) {
                        // Drive numbers run on across the buses, 0 to 55, so testing d for zero
                        // puts the comma right for the whole list. The box number in the serial
                        // keeps drives of different boxes apart.
                        int d = bus * BAYS + bay;
                        drives +=
                            std::string(d ? "," : "") + "{\"number\": " + std::to_string(d) +
                            ", \"model\": \"NORVEX DISK 18GB\", \"serial\": " + q("D" + n + "-" + std::to_string(d)) +
                            ", \"firmware\": \"B004\", \"blocks\": 35548072, \"width_speed\": 13}";
                    }
                }
                // This adds members to the device object, which is still open, hence the leading
                // comma; the brace after the block closes it for both slots.
                devices +=
                    ", \"logical_drives\": [" + lds + "], \"drives\": [" + drives + "], \"buses\": [" + buses + "]";
            }
            devices += "}";
            // Host, channel, id and lun repeat the device's own "scsi" member, so the two
            // descriptions of a node agree. A change to one needs the same change to the other.
            scsi += "Host: scsi2 Channel: 00 Id: 0" + std::to_string(node) +
                    " Lun: 00\\n  Vendor: NORVEX   Model: ARRAY CONTROLLER Rev: 1.50\\n";
        }
    }
    // The PCI part has to hang together: the bridge at bus 0, device 15 leads to secondary bus 2,
    // where the adapter sits as device 4, the address the device entries give. The slot entry
    // names the bridge, not the adapter.
    return "{\"pci\": [{\"bus\": 0, \"dev\": 0, \"fn\": 0, \"vendor\": \"0x8086\", \"device\": \"0x7190\", \"class\": "
           "\"0x060000\"},"
           " {\"bus\": 0, \"dev\": 15, \"fn\": 0, \"vendor\": \"0x8086\", \"device\": \"0x244e\", \"class\": "
           "\"0x060400\", \"secondary_bus\": 2},"
           " {\"bus\": 2, \"dev\": 4, \"fn\": 0, \"vendor\": \"0x4E56\", \"device\": \"0xA0EC\", \"class\": "
           "\"0x0c0400\","
           " \"subsys_vendor\": \"0x4E56\", \"subsys_id\": \"0xA0EC\", \"irq\": 10, \"driver\": \"nvxfc\"}],"
           " \"pir\": {\"entries\": [{\"bus\": 0, \"dev\": 15, \"slot\": 5}]},"
           " \"files\": {\"/proc/devices\": \"Character devices:\\n  1 mem\\n\\nBlock devices:\\n  8 sd\\n\","
           " \"/proc/scsi/nvxfcTS/2\": \"Norvex FCP-SCSI host adapter\\n\", \"/proc/scsi/scsi\": " +
           q(scsi) +
           "},"
           " \"boxes\": {" +
           boxes + "}, \"devices\": [" + devices + "]}";
}

// User and system time of this process, all its threads included. RUSAGE_SELF leaves out the
// simulator, which is a child process.
double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Every object file by name with its inode: a rewrite renames a new file over the object.
std::map<std::string, std::pair<ino_t, off_t>> snapshot() {
    std::map<std::string, std::pair<ino_t, off_t>> m;
    std::string dir = fca_dir();
    // A directory that cannot be opened gives an empty map, so files that appear later count as
    // new.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            struct stat st {};
            // A file that goes away between readdir and stat is left out.
            if (stat((dir + "/" + e->d_name).c_str(), &st) == 0) m[e->d_name] = {st.st_ino, st.st_size};
        }
        closedir(d);
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int polls = argc > 1 ? atoi(argv[1]) : 20;
    if (polls < 1) polls = 1;
    const char* build = getenv("VXA_BUILD_DIR");
    std::string hwsim = std::string(build ? build : ".") + "/sim/vxa-hwsim";
    std::string dir = "/tmp/vxa-fca-bench";
    std::string root = dir + "/root";
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/machine.json") << machine();
    pid_t sim = fork();
    if (sim == 0) {
        freopen((dir + "/hwsim.log").c_str(), "w", stderr);
        execl(hwsim.c_str(), hwsim.c_str(), "--machine", (dir + "/machine.json").c_str(), "--root", root.c_str(),
              nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && access((root + "/.hwsim/ready").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (access((root + "/.hwsim/ready").c_str(), F_OK) != 0) {
        fprintf(stderr, "vxa-fca-bench: vxa-hwsim did not start (%s):\n", hwsim.c_str());
        std::ifstream log(dir + "/hwsim.log");
        fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        kill(sim, SIGTERM);
        return 1;
    }
    setenv("VXA_HW_ROOT", root.c_str(), 1);

    progname = "vxafcad";
    own_mbox = static_cast<int32_t>(getpid());
    set_obj_mbox(own_mbox);
    traps_flag = -1;  // the poll alone: no trap mail
    const char* args[] = {"vxafcad", "-p", "30", nullptr};
    double t0 = cpu_seconds();
    auto w0 = std::chrono::steady_clock::now();
    int rc = parse_options(3, const_cast<char**>(args));
    double first_cpu = cpu_seconds() - t0;
    double first_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    auto files = snapshot();
    long long first_bytes = 0;
    for (auto& [n, v] : files) first_bytes += v.second;

    double cpu = 0, wall = 0;
    long long written = 0;
    const write_stats stats_before = publish_write_stats();
    int failed = rc != 0;
    for (int p = 0; p < polls; ++p) {
        auto before = snapshot();
        double c = cpu_seconds();
        auto w = std::chrono::steady_clock::now();
        failed += fca_poll() != 0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w).count();
        cpu += cpu_seconds() - c;
        for (auto& [n, v] : snapshot()) {
            auto it = before.find(n);
            if (it == before.end() || it->second.first != v.first) written += v.second;
        }
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("vxafcad poll at %d boxes x 2 controllers x %d drives: %zu objects, %lld bytes\n", BOXES, BUSES * BAYS,
           files.size(), first_bytes);
    printf("  first poll (build and write): %.1f ms CPU, %.1f ms wall\n", first_cpu * 1e3, first_wall * 1e3);
    printf("  later polls (%d, nothing changed): %.2f ms CPU per poll, %.2f ms wall per poll\n", polls,
           cpu * 1e3 / polls, wall * 1e3 / polls);
    const write_stats stats_after = publish_write_stats();
    printf("  registry bytes written per poll with no change: %.1f (files renamed in place), %.1f (writer's count)\n",
           double(written) / polls, double(stats_after.bytes - stats_before.bytes) / polls);
    printf("  peak RSS: %ld KiB\n", ru.ru_maxrss);
    if (failed) printf("  failed polls: %d\n", failed);
    agent_cleanup();
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    return failed ? 1 : 0;
}
