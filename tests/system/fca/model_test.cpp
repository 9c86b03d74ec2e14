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

json machine_file(const char* name = "fca.json")
{
    std::ifstream f(source_dir() + "/sim/machines/" + name);
    return json::parse(f);
}

class FcaSim : public ::testing::Test {
public:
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
    // The second-generation driver gives its board id with the vendor in the low half.
    EXPECT_EQ(ciss->info.model, 3);
    EXPECT_EQ(ciss->info.no_data, 0);
    EXPECT_STREQ(ciss->info.wwn, "0000000000000000");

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
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("/dev/sdb ", 0) != 0) continue;
            EXPECT_FALSE(contains(line, cmd)) << line;
        }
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
    m["devices"][2]["board_id"] = "0x40704E56";  // a drive-array board, not a host
    start_machine(m);
    scan();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    fca_host* fc = host(1);
    ASSERT_NE(fc, nullptr);
    EXPECT_EQ(fc->info.model, 1);
    EXPECT_EQ(fc->info.no_data, 1);
    fca_host* ciss = host(0);
    ASSERT_NE(ciss, nullptr);
    EXPECT_EQ(ciss->info.model, 1);
    EXPECT_EQ(ciss->info.no_data, 1);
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

namespace {

std::string hex_of(const std::vector<uint8_t>& b)
{
    std::string s;
    char h[4];
    for (uint8_t c : b) {
        std::snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

std::string last_line(const std::string& text)
{
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// One wrapper call and what the controller must have been sent.
struct wrapper_case {
    const char* name;
    std::function<int(ctlr_handle*, uint8_t*)> call;
    std::vector<uint8_t> cdb;  // the BMIC CDB (10 bytes) or the SCSI CDB
    unsigned target;           // the fibre-channel request's target field
    unsigned length;
};

std::vector<wrapper_case> wrapper_cases()
{
    return {
        {"10h", [](ctlr_handle* h, uint8_t* b) { return bmic_10h(h, 3, b); },
         {0x26, 3, 0, 0, 0, 0, 0x10, 0x02, 0x00, 0}, 0, 512},
        {"11h", [](ctlr_handle* h, uint8_t* b) { return bmic_id_ctlr(h, b); },
         {0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00, 0}, 0, 512},
        {"12h", [](ctlr_handle* h, uint8_t* b) { return bmic_12h(h, 2, 1024, b); },
         {0x26, 2, 0, 0, 0, 0, 0x12, 0x04, 0x00, 0}, 2, 1024},
        {"15h", [](ctlr_handle* h, uint8_t* b) { return bmic_id_pdrive(h, 7, b); },
         {0x26, 0, 0, 0, 0, 7, 0x15, 0x01, 0x00, 0}, 7, 256},
        {"50h", [](ctlr_handle* h, uint8_t* b) { return bmic_50h(h, 0, b); },
         {0x26, 0, 0, 0, 0, 0, 0x50, 0x02, 0x00, 0}, 0, 512},
        {"64h", [](ctlr_handle* h, uint8_t* b) { return bmic_64h(h, b); },
         {0x26, 0, 0, 0, 0, 0, 0x64, 0x02, 0x00, 0}, 0, 512},
        {"65h", [](ctlr_handle* h, uint8_t* b) { return bmic_65h(h, 1, b); },
         {0x26, 0, 0, 0, 0, 1, 0x65, 0x02, 0x00, 0}, 0, 512},
        {"66h", [](ctlr_handle* h, uint8_t* b) { return bmic_66h(h, b, nullptr); },
         {0x26, 0, 0, 0, 0, 0, 0x66, 0x02, 0x00, 0}, 0, 512},
        {"70h", [](ctlr_handle* h, uint8_t* b) { return bmic_70h(h, 2, b); },
         {0x26, 2, 0, 0, 0, 0, 0x70, 0x06, 0x00, 0}, 0, 1536},
        {"A0h", [](ctlr_handle* h, uint8_t* b) { return bmic_a0h(h, 3, 1, b); },
         {0x26, 0, 3, 1, 2, 0, 0xA0, 0x01, 0x00, 0}, 3, 256},
        {"A2h", [](ctlr_handle* h, uint8_t* b) { return bmic_a2h(h, 3, b); },
         {0x26, 0, 3, 0, 0, 0, 0xA2, 0x00, 0xA0, 0}, 3, 160},
        {"A4h", [](ctlr_handle* h, uint8_t* b) { return bmic_a4h(h, 3, b); },
         {0x26, 0, 3, 0, 0, 0, 0xA4, 0x00, 0x80, 0}, 3, 128},
        {"C1h", [](ctlr_handle* h, uint8_t* b) { return bmic_c1h(h, b); },
         {0x26, 0, 0, 0, 0, 0, 0xC1, 0x02, 0x00, 0}, 0, 512},
        {"D0h", [](ctlr_handle* h, uint8_t* b) { return bmic_d0h(h, b); },
         {0x26, 0, 0, 0, 0, 1, 0xD0, 0x02, 0x00, 0}, 0, 512},
        {"17h", [](ctlr_handle* h, uint8_t* b) { return bmic_17h(h, b); },
         {0x26, 0, 0, 0, 0, 0, 0x17, 0x02, 0x00, 0}, 0, 512},
    };
}

// Sends every wrapper through node (controller, number) and hands each request's log line to
// check; then an enclosure receive on bus 2, whose line it returns.
std::string each_wrapper(FcaSim& t, uint32_t ctlr, uint32_t node,
                         const std::function<void(const wrapper_case&, const std::string&)>& check)
{
    ctlr_handle* n = nullptr;
    EXPECT_EQ(node_handle(ctlr, node, &n), 0);
    if (!n)
        return {};
    std::vector<uint8_t> buf(2048);
    for (const wrapper_case& c : wrapper_cases()) {
        SCOPED_TRACE(c.name);
        size_t mark = t.log_size();
        c.call(n, buf.data());
        check(c, last_line(t.log_since(mark)));
    }
    // The handle keeps its LUN whatever went to the controller itself.
    EXPECT_EQ(hex_of({n->lun, n->lun + 8}), node > 0xFFFF ? "010000c000000000" : "0000000000000000");
    size_t mark = t.log_size();
    EXPECT_EQ(fca_enclosure_receive(n, 2, 0x84, 252, buf.data()), 0);
    free_handle(n);
    return last_line(t.log_since(mark));
}

TEST_F(FcaSim, EachWrapperOnTheFibreChannelPath)
{
    start_machine(machine_file());
    scan();
    each_wrapper(*this, 0, 0, [](const wrapper_case& c, const std::string& line) {
        char want[128];
        // BMIC requests always carry controller 0, node 0.
        std::snprintf(want, sizeof want, " fc ctlr 0 node 0 target %u bus 0 length %u cdb %s ",
                      c.target, c.length, hex_of(c.cdb).c_str());
        EXPECT_EQ(line.rfind("/dev/sda request 0xc0145a0b result 0 ", 0), 0u) << line;
        EXPECT_TRUE(contains(line, want)) << line;
    });
    // A SCSI request carries the target the last node handle set (a BMIC request since would
    // have set it back to 0, 0).
    ctlr_handle* n = nullptr;
    ASSERT_EQ(node_handle(0, 1, &n), 0);
    std::vector<uint8_t> page(252);
    size_t mark = log_size();
    EXPECT_EQ(fca_enclosure_receive(n, 2, 0x84, 252, page.data()), 0);
    free_handle(n);
    std::string line = last_line(log_since(mark));
    EXPECT_TRUE(contains(line, "/dev/sdb request 0xc0145a0b result 0 fc ctlr 0 node 1 target 7 "
                               "bus 2 length 252 cdb 08000084fc00"))
        << line;
}

TEST_F(FcaSim, EachWrapperOnTheSecondGenerationPath)
{
    start_machine(machine_file());
    scan();
    std::string line = each_wrapper(*this, 1, 0xC0000001, [](const wrapper_case& c,
                                                             const std::string& line) {
        EXPECT_TRUE(contains(line, "/dev/nciss/c0d0 request 0xc054420b result 0 cdb 26 cmd"))
            << line;
        EXPECT_TRUE(contains(line, " raw " + hex_of(c.cdb))) << line;
        // Events are asked of the controller itself; everything else goes to the node's LUN.
        EXPECT_EQ(contains(line, " lun 010000c000000000"), std::string(c.name) != "D0h") << line;
    });
    EXPECT_TRUE(contains(line, "raw 08000084fc00 lun 010000c000000702")) << line;
}

TEST_F(FcaSim, LogicalStatusCheckBeforeSenseConfiguration)
{
    start_machine(machine_file());
    scan();
    ctlr_handle* n = nullptr;
    ASSERT_EQ(node_handle(0, 0, &n), 0);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(ctl({"set", "/devices/0/logical_drives/0/status", "2"}), 0);
    size_t mark = log_size();
    StderrCapture err;
    EXPECT_NE(bmic_50h(n, 0, buf.data()), 0);
    err.restore();
    EXPECT_EQ(err.text(), "ioctl: No Logical Drives configured\n");
    std::string l = log_since(mark);
    EXPECT_TRUE(contains(l, "cmd 12 unit 0")) << l;
    EXPECT_FALSE(contains(l, "cmd 50")) << l;
    // The status query itself failing: its message has no line end.
    ASSERT_EQ(ctl({"set", "/devices/0/fail", R"({"0x12": -1})"}), 0);
    StderrCapture err2;
    EXPECT_EQ(bmic_50h(n, 0, buf.data()), -1);
    err2.restore();
    EXPECT_EQ(err2.text(), "ioctl: Can't identify logical status");
    free_handle(n);
}

TEST_F(FcaSim, AFailureIsReportedOncePerCommandAndDevice)
{
    start_machine(machine_file());
    scan();
    ctlr_handle* n = nullptr;
    ASSERT_EQ(node_handle(0, 0, &n), 0);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(ctl({"set", "/devices/0/fail", R"({"0x10": -1, "0x64": -1})"}), 0);
    StderrCapture err;
    EXPECT_NE(bmic_10h(n, 0, buf.data()), 0);
    EXPECT_NE(bmic_10h(n, 0, buf.data()), 0);
    EXPECT_NE(bmic_64h(n, buf.data()), 0);
    err.restore();
    std::string t = err.text();
    char one[96];
    std::snprintf(one, sizeof one, "FcaPassthrough: kavo_ioctl error: cmd = x10 fd=%d lc =0 node=0\n",
                  n->device);
    EXPECT_EQ(count_of(t, one), 1) << t;
    EXPECT_EQ(count_of(t, "cmd = x64"), 1) << t;
    // A failed 15h is success with what the driver left: nothing, so zeros.
    ASSERT_EQ(ctl({"set", "/devices/0/fail", R"({"0x15": -1})"}), 0);
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(bmic_id_pdrive(n, 0, buf.data()), 0);
    EXPECT_EQ(buf[52], 0);
    free_handle(n);
}

// Four nodes on two adapters found in the wrong order, a disk of another driver, and the
// second-generation controller on c1d0 only.
json four_node_machine()
{
    json m = machine_file();
    json& devs = m["devices"];
    json a = devs[0], b = devs[1], ciss = devs[2];
    auto node = [](json d, const char* name, int bus, int dev, int host, int id) {
        d["node"] = name;
        d["pci"] = {{"bus", bus}, {"dev", dev}, {"fn", 0}};
        d["scsi"] = {{"host", host}, {"channel", 0}, {"id", id}, {"lun", 0}};
        return d;
    };
    ciss["node"] = "/dev/nciss/c1d0";
    devs = json::array({node(a, "/dev/sda", 2, 4, 2, 0), node(b, "/dev/sdb", 2, 4, 2, 1),
                        node(a, "/dev/sdc", 1, 3, 3, 0), node(b, "/dev/sdd", 1, 3, 3, 1),
                        node(a, "/dev/sde", 0, 9, 0, 0), ciss});
    m["files"]["/proc/scsi/nvxfcTS/3"] = "Norvex FCP-SCSI host adapter\n";
    return m;
}

TEST_F(FcaSim, ScansSortAndGroupByPciLocation)
{
    start_machine(four_node_machine());
    size_t mark = log_size();
    EXPECT_EQ(scan_fc_devices(), 4);
    group_fc_devices();
    scan_nciss_ctlrs();
    std::string l = log_since(mark);
    // The disk on host 0 is not the fibre-channel driver's: it gets no private request.
    EXPECT_TRUE(contains(l, "/dev/sde request 0x00005382 result 0")) << l;
    EXPECT_FALSE(contains(l, "/dev/sde request 0x800c5a0d")) << l;

    auto nodes = fc_nodes();
    auto devs = fc_devices();
    ASSERT_EQ(nodes.size(), 4u);
    std::vector<std::tuple<int, int, int>> got;
    for (size_t i = 0; i < nodes.size(); ++i)
        got.emplace_back(devs[i].bus, nodes[i].ctlr, nodes[i].node);
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{1, 0, 0}, {1, 0, 1}, {2, 1, 0},
                                                            {2, 1, 1}}));
    EXPECT_EQ(fc_ctlr_count(), 2);
    ASSERT_EQ(nciss_ctlrs().size(), 1u);
    EXPECT_EQ(nciss_ctlrs()[0].ctlr, 2);

    // The controller walk: both adapters, then the second-generation controller.
    std::vector<uint32_t> order;
    ctlr_handle* h = nullptr;
    uint32_t num = 0;
    uint8_t slot = 0;
    next_ctlr(nullptr, &h, &num, &slot);
    while (h) {
        order.push_back(num);
        ctlr_handle* next = nullptr;
        next_ctlr(h, &next, &num, &slot);
        free_handle(h);
        h = next;
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
    ctlr_handle* c = nullptr;
    ASSERT_EQ(nciss_handle_by_number(2, &c), 0);
    EXPECT_EQ(c->kind, HANDLE_NCISS);
    free_handle(c);
}

TEST_F(FcaSim, NodeWalkSkipsNodesThatAreNoArrayNodes)
{
    json m = four_node_machine();
    // sdc (controller 0, node 0) fails 66h; sdd reports box slot 2.
    m["devices"][2]["fail"] = {{"0x66", -1}};
    m["devices"][3]["subsystem"]["slot"] = 5;
    start_machine(m);
    scan();
    ctlr_handle* c = nullptr;
    ASSERT_EQ(ctlr_handle_by_number(0, &c), 0);
    ctlr_handle* n = nullptr;
    uint32_t num = 0;
    std::vector<uint8_t> buf(512);
    uint8_t not_ready = 0;
    StderrCapture err;
    // Nodes skipped for their 66h end the walk with 0, not with an error.
    EXPECT_EQ(next_array_node(c, nullptr, &n, &num, buf, &not_ready), 0);
    err.restore();
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(not_ready, 0);
    EXPECT_TRUE(contains(err.text(), "box slot 5 is not 0 or 1")) << err.text();
    free_handle(c);
    ASSERT_EQ(ctlr_handle_by_number(1, &c), 0);
    ASSERT_EQ(next_array_node(c, nullptr, &n, &num, buf, &not_ready), 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(num, 0u);
    ctlr_handle* n2 = nullptr;
    ASSERT_EQ(next_array_node(c, n, &n2, &num, buf, &not_ready), 0);
    ASSERT_NE(n2, nullptr);
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(buf[0], 1);  // the node's 66h reply
    free_handle(n);
    free_handle(n2);
    free_handle(c);
}

}  // namespace

namespace {

TEST_F(FcaSim, TheDemoMachineHasTheRedundantBoxAndTheArray)
{
    start_machine(machine_file("demo.json"));
    scan();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    size_t boxes = 0, with_two = 0;
    for (storage_box* b = box_list_head(1); b; b = b->next, ++boxes)
        with_two += b->ctlrs[0] && b->ctlrs[1] && b->refs == 2;
    EXPECT_EQ(boxes, 2u);
    EXPECT_EQ(with_two, 1u);
}

}  // namespace

namespace {

TEST_F(FcaSim, HostsShareNoIndexAndAreMatchedByControllerNumber)
{
    // No controller in the routing table: every slot reads 0xFF and the indexes fall back to
    // 256 + the controller number.
    json m = four_node_machine();
    m["pir"]["entries"] = json::array({{{"bus", 0}, {"dev", 20}, {"slot", 9}}});
    start_machine(m);
    scan();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    std::vector<unsigned> idx, nums;
    for (fca_host* h = FcaList.hosts; h; h = h->next) {
        idx.push_back(h->index);
        nums.push_back(h->ctlr_number);
        EXPECT_EQ(h->slot, 0xFF);
    }
    EXPECT_EQ(nums, (std::vector<unsigned>{2, 1, 0}));  // equal keys: the later one in front
    EXPECT_EQ(idx, (std::vector<unsigned>{258, 257, 256}));
    std::vector<fca_host*> before;
    for (fca_host* h = FcaList.hosts; h; h = h->next)
        before.push_back(h);
    reset_node_walk();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    std::vector<fca_host*> after;
    for (fca_host* h = FcaList.hosts; h; h = h->next)
        after.push_back(h);
    EXPECT_EQ(after, before);
}

}  // namespace

namespace {

TEST_F(FcaSim, TwoHostsReachingOneControllerShareItsRecord)
{
    start_machine(four_node_machine());
    scan();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    size_t boxes = 0;
    for (storage_box* b = box_list_head(1); b; b = b->next)
        ++boxes;
    EXPECT_EQ(boxes, 2u);  // the rack seen through both adapters, and the shelf
    storage_box* rack = nullptr;
    for (storage_box* b = box_list_head(1); b; b = b->next)
        if (std::string(b->serial) == "BOX-RACK-0001")
            rack = b;
    ASSERT_NE(rack, nullptr);
    EXPECT_EQ(rack->refs, 4);
    ASSERT_TRUE(rack->ctlrs[0] && rack->ctlrs[1]);
    EXPECT_EQ(rack->ctlrs[0]->refs, 2);
    EXPECT_EQ(rack->ctlrs[1]->refs, 2);
    array_ctlr* a = rack->ctlrs[0];
    a->last_status = 3;

    // One adapter's path to controller A goes away: the record stays for the other's.
    ASSERT_EQ(ctl({"set", "/devices/2/fail", R"({"0x66": -1})"}), 0);
    reset_node_walk();
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    EXPECT_EQ(rack->refs, 3);
    EXPECT_EQ(rack->ctlrs[0], a);
    EXPECT_EQ(a->refs, 1);
    EXPECT_EQ(a->last_status, 3);
    // And the other's too: now the controller record goes, the box stays with B.
    ASSERT_EQ(ctl({"set", "/devices/0/fail", R"({"0x66": -1})"}), 0);
    ASSERT_EQ(CreateFcaLists(&FcaList), 0);
    EXPECT_EQ(rack->refs, 2);
    EXPECT_EQ(rack->ctlrs[0], nullptr);
    ASSERT_NE(rack->ctlrs[1], nullptr);
    EXPECT_EQ(rack->ctlrs[1]->refs, 2);
}

}  // namespace
