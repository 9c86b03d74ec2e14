// An emulated machine with the remote-board device and the channel adapter, served by
// vxa-hwsim under a private hardware root, and changed through its control command.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "harness.h"
#include "hw/hw.h"
#include "tests/support/tempdir.h"

namespace vxa::test {

// Device 0 is the rkbd device, device 1 the channel adapter.
inline const char* kBoardMachine = R"({"devices": [
  {"node": "/dev/nvxhealth/rkbd", "model": "rkbd", "present": false},
  {"node": "/dev/nvxci", "model": "nvxci", "present": false}]})";

struct BoardSim {
    vxa::test::TempDir tmp{"rkb-hw"};
    std::string root;
    Proc proc;

    // Starts the server; with export_root the calling process's seam resolves under it.
    bool start(bool export_root = true) {
        if (tmp.path.empty()) return false;
        root = tmp / "root";
        write_file(tmp / "machine.json", kBoardMachine);
        proc = vxa::test::start({program("sim/vxa-hwsim"), "--machine", tmp / "machine.json", "--root", root});
        if (!wait_for([&] { return hw_access_ready(); }, 10s)) return false;
        if (export_root) {
            setenv("VXA_HW_ROOT", root.c_str(), 1);
            hw_reset_root();
        }
        return true;
    }
    bool hw_access_ready() const { return !read_file(root + "/.hwsim/ready").empty(); }
    ~BoardSim() {
        if (proc.pid > 0) stop(proc);
    }
    // vxa-hwsim ctl ROOT set /devices/N/KEY VALUE (VALUE as JSON, else as text).
    void set(int dev, const std::string& key, const std::string& value) {
        std::string out;
        std::string path = "/devices/" + std::to_string(dev) + (key.empty() ? "" : "/" + key);
        int rc = run({program("sim/vxa-hwsim"), "ctl", root, "set", path, value}, &out);
        ASSERT_EQ(rc, 0) << "ctl set " << key << " " << value << ": " << out;
    }
    std::string get(const std::string& pointer) {
        std::string out;
        run({program("sim/vxa-hwsim"), "ctl", root, "get", pointer}, &out);
        return out;
    }
    // A fresh device entry: present, with these settings (a JSON object's members).
    void reset_device(int dev, const std::string& members) {
        const char* model = dev == 0 ? "rkbd" : "nvxci";
        const char* node = dev == 0 ? "/dev/nvxhealth/rkbd" : "/dev/nvxci";
        set(dev, "",
            std::string("{\"node\": \"") + node + "\", \"model\": \"" + model + "\"" +
                (members.empty() ? "" : ", " + members) + "}");
    }
    void absent(int dev) { set(dev, "present", "false"); }
    // The packets the device recorded, as the JSON text of their hex list.
    std::string packets(int dev) { return get("/devices/" + std::to_string(dev) + "/packets"); }
};

// A test suite sharing one emulated machine, its seam pointed at it.
class BoardSimSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim = new BoardSim;
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }
    static inline BoardSim* sim = nullptr;
};

}  // namespace vxa::test
