// The trap checks over a hand-built box, poll after poll: which changes raise a trap, under
// which file name, and what its object holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agents/fca/boxes.h"
#include "agents/fca/families.h"
#include "agents/fca/model.h"
#include "agents/fca/traps.h"
#include "agents/fca/writer.h"
#include "common/obj.h"
#include "common/registry.h"
#include "harness.h"

// No test calls these three by name; they are empty definitions that do nothing and report 0.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

namespace {

using namespace vxa::test;

// Any failure of stat counts as absence, so a directory that is missing gives false as well.
bool exists(const std::string& name) {
    struct stat st {};
    return stat((std::string(fca_dir()) + "/" + name).c_str(), &st) == 0;
}

// Counts each entry whose name begins with "trap", numbered or not. A directory that cannot be
// opened also counts as 0.
int trap_files() {
    int n = 0;
    DIR* d = opendir(fca_dir());
    if (!d) return 0;
    while (dirent* e = readdir(d)) n += strncmp(e->d_name, "trap", 4) == 0;
    closedir(d);
    return n;
}

// A missing object or an unreadable attribute leaves 0xDEAD in the result, so a comparison fails
// with a conspicuous number instead of the test crashing on a null object.
uint32_t trap_u32(const std::string& name, int idx) {
    reg_obj* o = read_obj((std::string(fca_dir()) + "/" + name).c_str());
    uint32_t v = 0xDEAD;
    if (o) obj_attr_u32(o, idx, &v);
    free(o);
    return v;
}

// Gives "" both for an empty value and for a missing object, so a test that expects "" must first
// assert that the file exists. The text is copied into the string before the object is freed.
std::string trap_text(const std::string& name, int idx) {
    reg_obj* o = read_obj((std::string(fca_dir()) + "/" + name).c_str());
    std::string s;
    size_t len = 0;
    if (o) {
        if (const uint8_t* v = obj_attr_value(o, idx, &len)) s = reinterpret_cast<const char*>(v);
    }
    free(o);
    return s;
}

// Holds one box with index 1, linked into the box list. A test changes the status fields of its
// records directly and calls poll() to let the checks compare them with what they saw last.
class FcaTrapCheck : public ::testing::Test {
protected:
    storage_box* box = nullptr;

    static void SetUpTestSuite() { require_sandbox(); }
    void SetUp() override {
        remove_registry_tree(fca_dir());
        make_dirs(fca_dir(), 1);
        traps_flag = -1;  // the trap objects alone; mail and the peer are the system tests'
        // Numbered trap files carry the counter in their names, so the counters must start from 0
        // here for names such as trap16001.0 to be predictable.
        reset_trap_counters();
        // Whether a first drive check has run is remembered outside the box. Without this reset a
        // drive added before the first poll would be treated like one added later and would report
        // status 3 at once.
        reset_phys_trap_check();
        // The zeroed memory matters: a last status of 0 marks a record that no check has seen yet.
        // TearDown gives the box back with free, so it must come from calloc.
        box = static_cast<storage_box*>(calloc(1, sizeof *box));
        box->index = 1;
        strcpy(box->name, "Box One");
        box->time = 777;
        for (auto& p : box->power) p.status = 3, p.ups_status = 1, p.bay = 2;
        box->fan.status = 3;
        // Only the first three sensors are filled in. Their locations run from 1 to 3, one above
        // their position in the array.
        for (int i = 0; i < 3; ++i) box->temps[i].status = 2, box->temps[i].location = uint8_t(i + 1);
        insert_box(1, box);
    }
    void TearDown() override {
        // The box leaves the list before anything is freed, so the list never points at released
        // memory. The loops below move each list head on before they free the old one.
        unlink_box(1, box);
        // Slots without a controller are null, and free accepts that.
        for (array_ctlr* c : box->ctlrs) free(c);
        while (log_drive* l = box->log_drives) box->log_drives = l->next, free(l);
        while (phys_drive* d = box->phys_drives) box->phys_drives = d->next, free(d);
        while (spare_drive* s = box->spares) box->spares = s->next, free(s);
        free(box);
        release_fca_objs();
    }

    // The slot argument counts from 0 and the stored slot from 1. The accelerator starts at status
    // 3, bad data 2 and battery 2, values that raise nothing at the first poll.
    array_ctlr* add_ctlr(int slot, uint8_t status) {
        auto* c = static_cast<array_ctlr*>(calloc(1, sizeof(array_ctlr)));
        c->box_index = 1;
        c->slot = uint8_t(slot + 1);
        c->status = status;
        c->accel.slot = c->slot;
        c->accel.status = 3;
        c->accel.bad_data = 2;
        c->accel.battery_status = 2;
        box->ctlrs[slot] = c;
        return c;
    }
    // Puts the new record at the head of the list, so records stand in reverse order of adding.
    // Apart from the status its fields are zero, the last status included.
    template <class T>
    T* add(T** list, uint8_t status) {
        auto* r = static_cast<T*>(calloc(1, sizeof(T)));
        r->status = status;
        r->next = *list;
        *list = r;
        return r;
    }
    // One call stands for one poll of the agent: the array records first, then the box's power,
    // fan and sensors.
    void poll() {
        check_array_traps(&FcaList);
        check_ss_traps(box_list_head(1));
    }
};

TEST_F(FcaTrapCheck, FirstPollReportsOnlyFromTheFirstReportLevel) {
    add_ctlr(0, 2);
    log_drive* l = add(&box->log_drives, 3);
    l->number = 2;
    // The drive is at the same status 3 as the logical drive, yet only the logical drive is
    // reported at the first poll.
    add(&box->phys_drives, 3)->drive_id = 4;
    poll();
    EXPECT_FALSE(exists("trap16007.0")) << "a controller at status 2 is not reported first";
    ASSERT_TRUE(exists("trap16001.0"));
    // Attribute 2 holds the logical drive's number and attribute 3 its status.
    EXPECT_EQ(trap_u32("trap16001.0", 2), 2u);
    EXPECT_EQ(trap_u32("trap16001.0", 3), 3u);
    EXPECT_FALSE(exists("trap16003.0")) << "a drive at status 3 is not reported at the first poll";
    EXPECT_EQ(trap_files(), 1);
    poll();
    EXPECT_EQ(trap_files(), 1) << "a poll without change reports nothing";

    // After the first check has run, a drive record made by a rebuild reports its first status.
    phys_drive* fresh = add(&box->phys_drives, 3);
    fresh->drive_id = 5;
    fresh->bus_number = 2;
    poll();
    // The number is 0 although trap16001.0 was raised before: logical and physical drives count
    // separately.
    ASSERT_TRUE(exists("trap16003.0"));
    EXPECT_EQ(trap_u32("trap16003.0", 2), 2u);
    EXPECT_EQ(trap_u32("trap16003.0", 4), 3u);
}

TEST_F(FcaTrapCheck, SpareChangesEachRaiseOneTrap) {
    spare_drive* s = add(&box->spares, 2);
    s->refreshed = 1;
    // The first 2 is only recorded. The steps to 4, 5 and back to 2 then take the numbers 0, 1 and
    // 2, so trap16002.1 holds status 5.
    for (uint8_t st : {2, 4, 5, 2}) {
        s->status = st;
        poll();
        EXPECT_EQ(s->refreshed, 0) << "the check clears the refreshed mark";
    }
    EXPECT_TRUE(exists("trap16002.0"));
    EXPECT_TRUE(exists("trap16002.1"));
    EXPECT_TRUE(exists("trap16002.2"));
    EXPECT_FALSE(exists("trap16002.3"));
    EXPECT_EQ(trap_u32("trap16002.1", 4), 5u);
}

TEST_F(FcaTrapCheck, AcceleratorTrapsShareOneCounter) {
    array_ctlr* c = add_ctlr(0, 2);
    accel_info& a = c->accel;
    poll();  // accelerator status 3 is below its first-report level
    EXPECT_EQ(trap_files(), 0);
    const uint8_t battery[] = {4, 3, 4};
    const uint8_t bad[] = {3, 2, 2};
    // The first round raises bad data as number 0 and battery as number 1. The second raises
    // nothing, since battery 3 and bad data 2 are not reported here, and the third raises battery
    // as number 2.
    for (int i = 0; i < 3; ++i) {
        a.battery_status = battery[i];
        a.bad_data = bad[i];
        poll();
    }
    // battery 2 -> 4 -> 3 -> 4: two; bad data 2 -> 3 -> 2: one; all from the one counter.
    EXPECT_EQ(trap_counter(TC_ACCEL), 3);
    EXPECT_TRUE(exists("trap16005.0"));
    EXPECT_TRUE(exists("trap16006.1"));
    EXPECT_TRUE(exists("trap16006.2"));

    // Three in one poll take consecutive numbers: status, bad data, battery.
    a.status = 5;
    a.bad_data = 3;
    a.battery_status = 3;
    poll();
    a.battery_status = 4;
    a.bad_data = 2;
    poll();
    a.bad_data = 3;
    a.status = 4;
    poll();
    EXPECT_TRUE(exists("trap16004.3"));
    EXPECT_TRUE(exists("trap16005.4"));
    EXPECT_TRUE(exists("trap16006.5"));
    EXPECT_TRUE(exists("trap16004.6"));
    EXPECT_TRUE(exists("trap16005.7"));
    EXPECT_EQ(trap_u32("trap16004.3", 3), 5u);
}

TEST_F(FcaTrapCheck, FailedDriveCarriesWhatWasPublished) {
    phys_drive* d = add(&box->phys_drives, 2);
    d->box_index = 1;
    d->drive_id = 3;
    d->bus_number = 1;
    d->bay = 4;
    strcpy(d->model, "PUBLISHED MODEL");
    strcpy(d->serial, "SER-PUB");
    // Records status 2 without a trap, so that the later 6 is seen as a change.
    poll();
    // What the phy object holds for it.
    char path[OBJ_PATH_LEN];
    family_path(path, sizeof path, FAM_PHY, 1, 3);
    // The zeroed buffer supplies the end of each text, because the copies below leave out the
    // terminating NUL.
    std::vector<uint8_t> data(static_cast<size_t>(FAM_PHY.data_size), 0);
    memcpy(data.data() + attr_table_offset(phy_attrs, 2), "PUBLISHED MODEL", 15);
    memcpy(data.data() + attr_table_offset(phy_attrs, 42), "SER-PUB", 7);
    uint32_t bus = 1, bay = 4;
    memcpy(data.data() + attr_table_offset(phy_attrs, 41), &bus, 4);
    memcpy(data.data() + attr_table_offset(phy_attrs, 4), &bay, 4);
    ASSERT_EQ(update_obj_table(path, data.data(), phy_attrs, 2, FAM_PHY.data_size, nullptr, 0), 0);

    // The record now disagrees with the published object, so the trap's model and serial show
    // which of the two they were taken from.
    strcpy(d->model, "");
    strcpy(d->serial, "GARBAGE");
    d->status = 6;
    poll();
    ASSERT_TRUE(exists("trap16003.0"));
    EXPECT_EQ(trap_text("trap16003.0", 5), "PUBLISHED MODEL");
    EXPECT_EQ(trap_text("trap16003.0", 6), "SER-PUB");
    EXPECT_EQ(trap_u32("trap16003.0", 3), 4u);
    EXPECT_EQ(trap_text("trap16003.0", 0), "");  // the drive's own box-name copy was never set

    // Without the object, the record's values and a message on standard output.
    release_fca_objs();
    // Going back to 2 is a change too and takes number 1, which is why the second failure below is
    // trap16003.2.
    d->status = 2;
    poll();
    d->status = 6;
    testing::internal::CaptureStdout();
    poll();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("can't find the object path = "), std::string::npos) << out;
    EXPECT_EQ(trap_text("trap16003.2", 6), "GARBAGE");
}

TEST_F(FcaTrapCheck, StorageSystemKindsFireOncePerPoll) {
    poll();  // power 3, fan 3 and sensors 2 are below their levels; UPS status 1 never fires
    EXPECT_EQ(trap_files(), 0);
    // Two sensors change before the same poll, but one poll raises one sensor trap. The other
    // keeps its old last status and so still counts as changed next time.
    box->temps[0].status = 3;
    box->temps[2].status = 4;
    box->temps[2].current = 70;
    poll();
    ASSERT_TRUE(exists("trap8019"));
    EXPECT_EQ(trap_u32("trap8019", 2), 1u) << "the first sensor's trap";
    EXPECT_EQ(box->temps[2].last_status, 2) << "the second waits for the next poll";
    poll();
    // Storage-system traps have no number in their names, so the third sensor's trap replaces the
    // first one's file.
    EXPECT_EQ(trap_u32("trap8019", 2), 3u);
    EXPECT_EQ(trap_u32("trap8019", 3), 4u);
    EXPECT_EQ(trap_u32("trap8019", 4), 70u);
    // Staying in the band: no trap; back to 2: one.
    unlink((std::string(fca_dir()) + "/trap8019").c_str());
    poll();
    EXPECT_FALSE(exists("trap8019"));
    box->temps[0].status = 2;
    poll();
    ASSERT_TRUE(exists("trap8019"));
    EXPECT_EQ(trap_u32("trap8019", 3), 2u);

    // Fan and power are different kinds, so both are raised in the same poll.
    box->fan.status = 5;
    box->power[1].status = 4;
    poll();
    EXPECT_EQ(trap_u32("trap8016", 3), 5u);
    EXPECT_EQ(trap_u32("trap8017", 3), 4u);
    EXPECT_EQ(trap_text("trap8017", 0), "Box One");
    EXPECT_EQ(trap_u32("trap8017", 1), 777u);
    EXPECT_FALSE(exists("trap8018"));
}

}  // namespace
