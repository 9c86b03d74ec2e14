// The fibre-channel agent's devices, commands and model against a running vxa-hwsim: what each
// wrapper sends on each path (from the emulator's request log), the scans' sort and grouping,
// the LUN walk's filters, and the model a build and a rebuild make of the emulated machine.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/fca/bmic.h"
#include "agents/fca/devices.h"
#include "agents/fca/model.h"
#include "agents/fca/passthru.h"
#include "harness.h"
#include "hw/hw.h"

using namespace vxa::test;
using json = nlohmann::json;

namespace {

// Standard error of the code under test, read back as text.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        char t[] = "/tmp/fca-stderr.XXXXXX";
        fd_ = mkstemp(t);
        path_ = t;
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture()
    {
        restore();
        close(fd_);
        unlink(path_.c_str());
    }
    std::string text()
    {
        std::fflush(stderr);
        return read_file(path_);
    }
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }

private:
    int fd_ = -1, saved_ = -1;
    std::string path_;
};

json machine_file()
{
    std::ifstream f(source_dir() + "/sim/machines/fca.json");
    return json::parse(f);
}

class FcaSim : public ::testing::Test {
protected:
    std::string dir, root;
    Proc sim;

    void start_machine(const json& m)
    {
        require_sandbox();
        char t[] = "/tmp/fcasim.XXXXXX";
        dir = mkdtemp(t);
        root = dir + "/root";
        write_file(dir + "/machine.json", m.dump(1));
        sim = start({program("sim/vxa-hwsim"), "--machine", dir + "/machine.json", "--root", root});
        ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(root + "/.hwsim/ready"); }, 20s))
            << sim.err();
        setenv("VXA_HW_ROOT", root.c_str(), 1);
        hw_reset_root();
        reset_device_tables();
        reset_error_keys();
        set_request_target(0, 0);
    }
    void scan()
    {
        scan_fc_devices();
        group_fc_devices();
        scan_nciss_ctlrs();
    }
    void TearDown() override
    {
        release_fca_lists(&FcaList);
        for (auto& d : fc_devices())
            hw_close(d.fd);
        for (auto& c : nciss_ctlrs())
            hw_close(c.fd);
        reset_device_tables();
        if (sim.pid > 0) {
            EXPECT_EQ(stop(sim), 0) << sim.err();
        }
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    int ctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{program("sim/vxa-hwsim"), "ctl", root};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    std::string log() { return read_file(root + "/.hwsim/requests.log"); }
    size_t log_size() { return log().size(); }
    std::string log_since(size_t from) { return log().substr(from); }
    fca_host* host(size_t i)
    {
        fca_host* h = FcaList.hosts;
        while (h && i--)
            h = h->next;
        return h;
    }
};

template <typename T>
size_t count(T* list)
{
    size_t n = 0;
    for (; list; list = list->next)
        ++n;
    return n;
}

template <typename T>
std::vector<unsigned> keys(T* list, std::function<unsigned(T*)> key)
{
    std::vector<unsigned> out;
    for (; list; list = list->next)
        out.push_back(key(list));
    return out;
}

TEST_F(FcaSim, BuildShowsASharedBoxWithTwoControllersAndAStandbyReadingNoDrives)
{
    start_machine(machine_file());
    scan();
    ASSERT_EQ(fc_devices().size(), 2u);
    EXPECT_EQ(fc_ctlr_count(), 1);
    ASSERT_EQ(nciss_ctlrs().size(), 1u);
    EXPECT_EQ(nciss_ctlrs()[0].ctlr, 1);

    size_t mark = log_size();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    std::string l = log_since(mark);

    fca_host* fc = host(0);
    fca_host* ciss = host(1);
    ASSERT_TRUE(fc && ciss);
    // Sorted by slot: the second-generation controller (slot 3) before the adapter (slot 5).
    std::swap(fc, ciss);
    EXPECT_EQ(fc->ctlr_number, 0u);
    EXPECT_EQ(fc->slot, 5);
    EXPECT_EQ(fc->index, 5u);
    EXPECT_EQ(fc->info.model, 2);
    EXPECT_EQ(fc->info.no_data, 0);
    EXPECT_STREQ(fc->info.wwn, "0000000000000000");
    EXPECT_EQ(ciss->ctlr_number, 1u);
    EXPECT_EQ(ciss->slot, 3);
    EXPECT_EQ(ciss->info.model, 1);  // a second-generation board, none of the adapter models
    EXPECT_EQ(ciss->info.no_data, 1);

    ASSERT_EQ(count(fc->nodes), 2u);
    storage_box* rack = fc->nodes->box;
    ASSERT_NE(rack, nullptr);
    EXPECT_EQ(fc->nodes->next->box, rack);
    EXPECT_EQ(rack->refs, 2);
    EXPECT_EQ(rack->index, 1);
    EXPECT_STREQ(rack->serial, "BOX-RACK-0001");
    EXPECT_STREQ(rack->name, "Rack One");
    EXPECT_STREQ(rack->wwn, "50004E5600000101");
    EXPECT_STREQ(rack->sysboard_serial, "SYS-0001");
    EXPECT_STREQ(rack->sysboard_rev, "010203");
    EXPECT_STREQ(rack->scsiboard_serial, "SCSI-0001");
    EXPECT_STREQ(rack->power[0].serial, "PS-0001");
    EXPECT_STREQ(rack->power[0].fw_rev, "2.05");
    EXPECT_STREQ(rack->fan.serial, "FAN-0001");
    EXPECT_EQ(rack->model, 2);
    EXPECT_EQ(rack->conn_type, 2);
    ASSERT_TRUE(rack->ctlrs[0] && rack->ctlrs[1]);
    EXPECT_EQ(rack->ctlrs[0]->refs, 1);
    EXPECT_EQ(rack->ctlrs[1]->refs, 1);
    EXPECT_STREQ(rack->ctlrs[0]->serial, "CTLR-A-0001");
    EXPECT_STREQ(rack->ctlrs[1]->serial, "CTLR-B-0001");
    EXPECT_EQ(rack->ctlrs[0]->slot, 1);
    EXPECT_EQ(rack->ctlrs[1]->slot, 2);
    EXPECT_EQ(rack->ctlrs[0]->standby, 0);
    EXPECT_EQ(rack->ctlrs[1]->standby, 1);
    EXPECT_EQ(rack->ctlrs[0]->model, 2);
    EXPECT_STREQ(rack->ctlrs[0]->fw_rev, "1.50");
    EXPECT_STREQ(rack->ctlrs[0]->product_rev, "B");
    EXPECT_STREQ(rack->ctlrs[0]->wwn, "50004E5600000111");
    EXPECT_STREQ(rack->ctlrs[0]->accel.serial, "ACC-A-0001");
    EXPECT_STREQ(rack->ctlrs[1]->box_name, "Rack One");
    EXPECT_EQ(rack->io_slots[0].ctlr_type, 4);
    EXPECT_EQ(rack->io_slots[1].ctlr_type, 4);

    // The drives come from the active controller; the standby reads none.
    EXPECT_EQ(keys<log_drive>(rack->log_drives, [](log_drive* d) { return d->number; }),
              (std::vector<unsigned>{1, 3})) << l;
    EXPECT_EQ(keys<phys_drive>(rack->phys_drives, [](phys_drive* d) { return d->drive_id; }),
              (std::vector<unsigned>{0, 1, 2, 3, 7, 8}));
    EXPECT_EQ(keys<spare_drive>(rack->spares, [](spare_drive* d) { return d->drive_id; }),
              (std::vector<unsigned>{3}));
    log_drive* l1 = rack->log_drives;
    EXPECT_EQ(l1->fault_tol, 4);
    EXPECT_EQ(l1->size_mb, 2048u);
    EXPECT_EQ(l1->auto_rel, 7);
    EXPECT_EQ(l1->drive_count, 2);
    EXPECT_EQ(l1->last_spare_bit, 255);
    EXPECT_EQ(l1->next->fault_tol, 3);
    phys_drive* d7 = rack->phys_drives->next->next->next->next;
    EXPECT_EQ(d7->drive_id, 7);
    EXPECT_EQ(d7->bus_number, 2);
    EXPECT_EQ(d7->bay, 0);
    EXPECT_STREQ(d7->serial, "DRV-0007");
    EXPECT_STREQ(d7->fw_rev, "B004");
    EXPECT_EQ(d7->placement, 2);
    EXPECT_EQ(rack->phys_drives->placement, 3);  // in the external-drive map
    EXPECT_EQ(rack->spares->bus_number, 1);
    EXPECT_EQ(rack->spares->bay, 3);
    EXPECT_EQ(rack->spares->status, 2);
    for (const char* cmd : {"cmd 50", "cmd 15", "cmd 10", "cmd 65"}) {
        EXPECT_TRUE(contains(l, std::string("/dev/sda request 0xc0145a0b result 0 fc ctlr 0 node "
                                            "0")))
            << l;
        std::istringstream in(l);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("/dev/sdb ", 0) == 0)
                EXPECT_FALSE(contains(line, cmd)) << line;
    }
    // Box model 2 reads its backplanes from page 87h of the enclosure, on bus b + 1.
    EXPECT_EQ(rack->backplanes[0].drive_bays, 7);
    EXPECT_EQ(rack->backplanes[0].duplex, 1);
    EXPECT_EQ(rack->backplanes[1].duplex, 3);
    EXPECT_EQ(rack->backplanes[0].absent, 0);
    EXPECT_EQ(rack->backplanes[2].absent, 1);
    EXPECT_STREQ(rack->backplanes[0].fw_rev, "2.10");
    EXPECT_EQ(rack->backplane_from_65h, 0);

    // Behind the second-generation controller: one array, its box named by its serial.
    ASSERT_EQ(count(ciss->nodes), 1u);
    EXPECT_EQ(ciss->nodes->number, 0xC0000001u);
    storage_box* shelf = ciss->nodes->box;
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(shelf->index, 2);
    EXPECT_STREQ(shelf->name, "BOX-SHELF-0002");
    EXPECT_EQ(shelf->model, 4);
    EXPECT_EQ(shelf->conn_type, 3);
    EXPECT_EQ(shelf->io_slots[0].ctlr_type, 5);
    EXPECT_EQ(shelf->io_slots[1].ctlr_type, 2);
    ASSERT_NE(shelf->ctlrs[0], nullptr);
    EXPECT_EQ(shelf->ctlrs[0]->model, 4);
    EXPECT_STREQ(shelf->ctlrs[0]->wwn, "");  // model 4 keeps no controller WWN
    EXPECT_EQ(count(shelf->phys_drives), 2u);
    // Its backplane id string parsed from the 65h reply.
    EXPECT_EQ(shelf->backplane_from_65h, 1);
    EXPECT_STREQ(shelf->backplanes[0].model, "BACKPLANE2 CE DT");
    EXPECT_EQ(shelf->backplanes[0].drive_bays, 12);
    EXPECT_EQ(shelf->backplanes[0].version, 3);
    EXPECT_EQ(shelf->backplanes[0].placement, 3);
    EXPECT_EQ(shelf->backplanes[0].duplex, 3);
    // The LUN walk: another maker's array and a LUN of the wrong addressing mode are skipped,
    // the latter without an INQUIRY.
    EXPECT_TRUE(contains(l, "lun 020000c000000000")) << l;
    EXPECT_FALSE(contains(l, "lun 03000080")) << l;
}

TEST_F(FcaSim, BoardIdDefaultsForAnUnknownBoard)
{
    json m = machine_file();
    m["devices"][2]["arrays"][0]["identify"]["board_id"] = "0x12345678";
    m["devices"][0]["board_id"] = "0x4E560001";  // an adapter of no known model
    start_machine(m);
    scan();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    fca_host* fc = host(1);
    ASSERT_NE(fc, nullptr);
    EXPECT_EQ(fc->info.model, 1);
    EXPECT_EQ(fc->info.no_data, 1);
    storage_box* shelf = host(0)->nodes->box;
    EXPECT_EQ(shelf->model, 1);
    EXPECT_EQ(shelf->conn_type, 1);
    EXPECT_EQ(shelf->io_slots[0].ctlr_type, 2);
    EXPECT_EQ(shelf->ctlrs[0]->model, 1);
    EXPECT_STREQ(shelf->ctlrs[0]->wwn, "50004E5600000211");
}

TEST_F(FcaSim, RebuildKeepsRecordsAndLastReportedValues)
{
    start_machine(machine_file());
    scan();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    storage_box* rack = host(1)->nodes->box;
    array_ctlr* a = rack->ctlrs[0];
    a->last_status = 2;
    a->accel.last_battery_status = 4;
    rack->log_drives->last_status = 3;
    rack->phys_drives->last_status = 2;
    rack->spares->last_status = 5;
    rack->power[1].last_status = 4;
    rack->temps[2].last_status = 3;
    phys_drive* first = rack->phys_drives;

    reset_node_walk();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    EXPECT_EQ(host(1)->nodes->box, rack);
    EXPECT_EQ(rack->index, 1);
    EXPECT_EQ(rack->refs, 2);
    EXPECT_EQ(rack->ctlrs[0], a);
    EXPECT_EQ(a->refs, 1);
    EXPECT_EQ(a->last_status, 2);
    EXPECT_EQ(a->accel.last_battery_status, 4);
    EXPECT_EQ(rack->log_drives->last_status, 3);
    EXPECT_EQ(rack->phys_drives, first);
    EXPECT_EQ(first->last_status, 2);
    EXPECT_EQ(rack->spares->last_status, 5);
    EXPECT_EQ(rack->power[1].last_status, 4);
    EXPECT_EQ(rack->temps[2].last_status, 3);
    EXPECT_EQ(host(0)->nodes->box->index, 2);

    // A drive replaced by another (a new serial) is a new record; the rest stay.
    ASSERT_EQ(ctl({"set", "/devices/0/drives/0/serial", "DRV-NEW0"}), 0);
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    EXPECT_STREQ(rack->phys_drives->serial, "DRV-NEW0");
    EXPECT_EQ(rack->phys_drives->last_status, 0);
    EXPECT_EQ(rack->phys_drives->next->last_status, 0);
    EXPECT_EQ(rack->log_drives->last_status, 3);
}

TEST_F(FcaSim, AReplacedBoxTakesAFreeIndex)
{
    start_machine(machine_file());
    scan();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    EXPECT_EQ(host(1)->nodes->box->index, 1);
    EXPECT_EQ(host(0)->nodes->box->index, 2);
    // The rack is swapped for another box: both controllers now report it.
    ASSERT_EQ(ctl({"set", "/boxes/rack1/serial", "BOX-RACK-0099"}), 0);
    reset_node_walk();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    // While the first controller moves to the new box, the old one is still held by the
    // second: the new box takes the lowest index no box in the list holds.
    storage_box* rack = host(1)->nodes->box;
    EXPECT_STREQ(rack->serial, "BOX-RACK-0099");
    EXPECT_EQ(rack->index, 3);
    EXPECT_EQ(rack->refs, 2);
    EXPECT_EQ(host(1)->nodes->next->box, rack);
    EXPECT_EQ(host(0)->nodes->box->index, 2);
    size_t boxes = 0;
    for (storage_box* b = box_list_head(1); b; b = b->next)
        ++boxes;
    EXPECT_EQ(boxes, 2u);
    // The shelf replaced, the rack kept: index 1 is free again and never shared.
    ASSERT_EQ(ctl({"set", "/boxes/shelf2/serial", "BOX-SHELF-0077"}), 0);
    reset_node_walk();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    EXPECT_EQ(host(0)->nodes->box->index, 1);
    EXPECT_STREQ(host(0)->nodes->box->serial, "BOX-SHELF-0077");
    EXPECT_EQ(host(1)->nodes->box->index, 3);
}

}  // namespace
