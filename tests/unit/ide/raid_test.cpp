// The RAID controller's request block and replies (with every count bound), the drive lookup,
// and the change detection that decides the traps.
#include <gtest/gtest.h>

#include <cstring>

#include "agents/ide/ideobjs.h"
#include "agents/ide/idestate.h"
#include "agents/ide/raidreq.h"
#include "agents/ide/raidtraps.h"
#include "vectors.h"

// Found by argument lookup for the agent's own type.
bool operator==(const raid_change& a, const raid_change& b)
{
    // EXPECT_EQ on the change lists rests on this comparison: a field left out here would let a
    // wrong trap pass unnoticed.
    return a.kind == b.kind && a.ctl == b.ctl && a.index == b.index && a.state == b.state &&
           a.rebuilding == b.rebuilding;
}
// Called by the test library to show a change in a failure message. Like the operator above, it
// must stay outside the unnamed namespace, because it is looked up in the namespace of
// raid_change.
void PrintTo(const raid_change& c, std::ostream* os)
{
    *os << (c.kind == RAID_CHANGE_DISK ? "disk " : "logdrv ") << c.ctl << "." << c.index << " state " << c.state
        << " rebuilding " << c.rebuilding;
}

namespace {

TEST(RaidRequest, BlockBytes)
{
    megaide_request r;
    // Filled with a pattern first, so that a byte megaide_init_request leaves unset shows up as AA
    // in the comparison.
    std::memset(&r, 0xAA, sizeof r);
    megaide_init_request(r, sizeof(raid_info));
    r.sub_command = MEGAIDE_SUB_RAID_INFO;
    std::vector<uint8_t> got(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
    EXPECT_EQ(got, ide_vectors::raid_info_request());
}

TEST(RaidReplies, DecodedFromTheDocumentedBytes)
{
    ctlr_info c;
    ASSERT_TRUE(accept_ctlr_info(ide_vectors::ctlr_info(), c));
    // The unary plus passes a copy of the value. EXPECT_EQ takes references, and a field of a
    // record laid out byte for byte may not be aligned for one. On a character array it gives a
    // plain pointer.
    EXPECT_EQ(+(c.count), 2u);
    EXPECT_EQ(+(c.entries[0].present), 1u);
    EXPECT_EQ(+(c.entries[0].major), 2);
    EXPECT_EQ(+(c.entries[0].minor), 10);
    EXPECT_EQ(+(c.entries[1].number), 1);
    EXPECT_EQ(+(c.entries[1].major), 3);
    EXPECT_EQ(+(c.entries[2].present), 0u);

    raid_info ri;
    ASSERT_TRUE(accept_raid_info(ide_vectors::raid_info(), ri));
    ASSERT_EQ(+ri.count, 1);
    const raid_logdrv_rec& ld = ri.drives[0];
    EXPECT_EQ(+(ld.raid_level), 1u);
    EXPECT_EQ(+(ld.state), 2u);
    EXPECT_EQ(+(ld.stripe >> 11), 32u);
    EXPECT_EQ(+(ld.member_count), 2u);
    EXPECT_EQ(+(ld.capacity), 0x00200000u);
    // The drive's number is not its place: the first record carries number 1.
    EXPECT_EQ(+(ld.number), 1u);
    EXPECT_EQ(+(ld.members[1].drive_id), 2u);
    EXPECT_STREQ(+ld.members[1].serial, "SER2");
    EXPECT_EQ(+(ld.members[1].transfer_mode), 4u);
    EXPECT_EQ(+(ld.members[1].state), 14u);
    EXPECT_EQ(+(ld.members[1].capacity), 0x00100000u);
    EXPECT_EQ(+(ld.members[1].smart), 1);

    spare_pool sp;
    ASSERT_TRUE(accept_spare_pool(ide_vectors::spare_pool(), sp));
    EXPECT_EQ(+(sp.count), 1u);
    EXPECT_EQ(+(sp.spares[0].drive_id), 3u);
    EXPECT_STREQ(+sp.spares[0].serial, "SPARE3");
}

// Counts come from the device and later serve as loop bounds over arrays of four records, so a
// larger one must be cut to 4 when the reply is accepted.
TEST(RaidReplies, CountsAreBoundToTheRecordsPresent)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Logical drive records start at byte 3 and take 644 bytes each, with the member count at
        // +16. The first one's count is at 19, the fourth's at 3 + 644 * 3 + 16 = 1951.
        size_t at;      // where the count is
        uint32_t value;
    } cases[] = {
        {"controllers", ide_vectors::ctlr_info(), 0, 5},
        {"logical drives", ide_vectors::raid_info(), 0, 255},
        {"members", ide_vectors::raid_info(), 19, 0xFFFFFFFF},
        {"members of a record past the count", ide_vectors::raid_info(), 3 + 644 * 3 + 16, 9},
        {"spares", ide_vectors::spare_pool(), 0, 0x80000000},
        {"four spares is no fault", ide_vectors::spare_pool(), 0, 4},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.bytes[c.at] = uint8_t(c.value);
        // The logical drive count, at byte 0 of the 2579-byte reply, is a single byte; writing
        // four would spoil the data after it. The other counts are 32 bits, low byte first.
        if (c.at != 0 || c.bytes.size() != 2579)
            for (int i = 1; i < 4; ++i)
                c.bytes[c.at + i] = uint8_t(c.value >> (8 * i));
        uint32_t want = c.value > 4 ? 4 : c.value;
        // The length tells the replies apart: 160 bytes for controllers, 2579 for logical drives,
        // and what remains is the spare pool.
        if (c.bytes.size() == 160) {
            ctlr_info r;
            ASSERT_TRUE(accept_ctlr_info(c.bytes, r));
            EXPECT_EQ(+(r.count), want);
        } else if (c.bytes.size() == 2579) {
            raid_info r;
            ASSERT_TRUE(accept_raid_info(c.bytes, r));
            // Only the upper bound is checked here, because some cases change a member count and
            // leave the drive count alone. The loop takes in the records past the count as well,
            // whose member counts must be cut too.
            EXPECT_LE(+(r.count), 4);
            for (const raid_logdrv_rec& ld : r.drives)
                EXPECT_LE(+(ld.member_count), 4u);
        } else {
            spare_pool r;
            ASSERT_TRUE(accept_spare_pool(c.bytes, r));
            EXPECT_EQ(+(r.count), want);
        }
    }
    // A reply shorter than its record is refused and changes nothing.
    raid_info r{};
    // A mark that must survive the refused reply.
    r.count = 3;
    auto shortened = ide_vectors::raid_info();
    shortened.pop_back();
    EXPECT_FALSE(accept_raid_info(shortened, r));
    EXPECT_EQ(+(r.count), 3);
}

TEST(RaidReplies, InquiryIdentity)
{
    EXPECT_TRUE(raid_inquiry_matches(ide_vectors::raid_inquiry()));
    auto other = ide_vectors::raid_inquiry();
    std::memcpy(&other[8], "SEAGATE ", 8);
    EXPECT_FALSE(raid_inquiry_matches(other));
    other = ide_vectors::raid_inquiry();
    std::memcpy(&other[16], "IDE RAIDX", 9);  // a longer product is another product
    EXPECT_FALSE(raid_inquiry_matches(other));
    // Twenty bytes end inside the product field, which starts at 16, so there is not enough to
    // compare.
    EXPECT_FALSE(raid_inquiry_matches(std::vector<uint8_t>(20, ' ')));
}

// Fills the agent's global state with a RAID reply and a spare pool, as if a poll had just stored
// them. The state owns both records. It is reset before and after each test, so no test sees what
// another left behind.
class RaidState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ide_reset();
        ide().raid_cur = std::make_unique<raid_info>();
        ASSERT_TRUE(accept_raid_info(ide_vectors::raid_info(), *ide().raid_cur));
        ide().spare_cur = std::make_unique<spare_pool>();
        ASSERT_TRUE(accept_spare_pool(ide_vectors::spare_pool(), *ide().spare_cur));
    }
    void TearDown() override { ide_reset(); }
};

TEST_F(RaidState, DriveLookupMembersThenSpares)
{
    raid_drive_data d{};
    // The lookup takes the drive id plus one: 3 finds member id 2, and 4 below finds the spare
    // with id 3.
    ASSERT_TRUE(raid_drive_info(3, d));  // drive id 2
    // The model, blank-padded to its 81 bytes, is published without the trailing blanks.
    EXPECT_STREQ(d.model, "DISK B");
    EXPECT_STREQ(d.serial, "SER2");
    EXPECT_STREQ(d.firmware, "F2");
    // Capacities are held in 512-byte sectors; 0x00100000 of them shifted right by 11 are 512
    // megabytes.
    EXPECT_EQ(+(d.capacity_mb), 0x00100000u >> 11);
    // The published mode is not the raw one: this member's record has 4.
    EXPECT_EQ(+(d.transfer_mode), 6u);
    EXPECT_EQ(+(d.state), 14u);
    EXPECT_EQ(+(d.smart), 1);
    ASSERT_TRUE(raid_drive_info(4, d));
    EXPECT_STREQ(d.serial, "SPARE3");
    // This would be drive id 1, which neither a member nor a spare has.
    EXPECT_FALSE(raid_drive_info(2, d));
    EXPECT_EQ(is_spare_drive(4), 1);
    EXPECT_EQ(is_spare_drive(3), 0);
    EXPECT_EQ(smart_enabled(4), 0);
}

TEST(RaidStatus, TablesOfDiscoveryAndTraps)
{
    // The two disk columns differ only for state 1, which is 4 in the table but 3 in a trap. The
    // two logical drive columns differ only for state 14, 0 against 4. A change to one function
    // must therefore not simply be copied to the other.
    struct Case {
        uint32_t state, disk_status, disk_trap_status, logdrv_status, logdrv_trap;
    } cases[] = {
        {0, 2, 2, 2, 2}, {1, 4, 3, 5, 5}, {2, 4, 4, 3, 3}, {3, 1, 1, 5, 5},
        {7, 1, 1, 0, 0}, {13, 2, 2, 0, 0}, {14, 2, 2, 0, 4}, {15, 4, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(disk_status_of_state(c.state), c.disk_status);
        EXPECT_EQ(disk_trap_status(c.state), c.disk_trap_status);
        EXPECT_EQ(logdrv_status_of_state(c.state), c.logdrv_status);
        EXPECT_EQ(logdrv_trap_status(c.state), c.logdrv_trap);
    }
    // The condition is worked out from the status, not from the raw state; statuses 3 and 4 share
    // condition 3, and a status outside the list gives 0.
    EXPECT_EQ(logdrv_condition_of_status(2), 2u);
    EXPECT_EQ(logdrv_condition_of_status(3), 3u);
    EXPECT_EQ(logdrv_condition_of_status(4), 3u);
    EXPECT_EQ(logdrv_condition_of_status(5), 4u);
    EXPECT_EQ(logdrv_condition_of_status(1), 0u);
}

// Change detection between two copies of the RAID information.
struct ChangeCase {
    const char* what;
    // A plain function pointer, so the cases' lambdas cannot capture anything; they alter the copy
    // that plays the newer poll.
    void (*change)(raid_info& cur, spare_pool& spares);
    std::vector<raid_change> want;
};

TEST(RaidChanges, TrapsForWhatChanged)
{
    raid_info base;
    ASSERT_TRUE(accept_raid_info(ide_vectors::raid_info(), base));
    // The sample reply has the drive in state 2 and this member in 14. Both are set to 0 so that
    // moving to those states counts as a change.
    base.drives[0].state = 0;
    base.drives[0].members[1].state = 0;
    // Map: member SER0 is disk 1.1, member SER2 is disk 1.3, the spare is disk 1.4.
    disk_map_entry map[3] = {{1, 1, "SER0"}, {1, 3, "SER2"}, {1, 4, "SPARE3"}};
    // A change reads kind, controller, index, state, rebuilding. A member going to 14 gives two:
    // one for disk 1.3 itself, and one for its logical drive with state 14 and rebuilding 3, the
    // index of that disk. A logical drive's own change has -1 there.
    const ChangeCase cases[] = {
        {"nothing", [](raid_info&, spare_pool&) {}, {}},
        {"member 0 to 1", [](raid_info& r, spare_pool&) { r.drives[0].members[0].state = 1; },
         {{RAID_CHANGE_DISK, 1, 1, 1, 0}}},
        // Logical drive number 1 is logical drive 2 (its number + 1).
        {"logical drive 0 to 2", [](raid_info& r, spare_pool&) { r.drives[0].state = 2; },
         {{RAID_CHANGE_LOGDRV, 1, 2, 2, -1}}},
        {"member to 14", [](raid_info& r, spare_pool&) { r.drives[0].members[1].state = 14; },
         {{RAID_CHANGE_DISK, 1, 3, 14, 0}, {RAID_CHANGE_LOGDRV, 1, 2, 14, 3}}},
        {"logical drive and member in one poll",
         [](raid_info& r, spare_pool&) {
             // The order matters: the drive's own change comes first, then the member's pair, so
             // logical drive 2 is reported twice, with state 1 and with 14.
             r.drives[0].state = 1;
             r.drives[0].members[1].state = 14;
         },
         {{RAID_CHANGE_LOGDRV, 1, 2, 1, -1}, {RAID_CHANGE_DISK, 1, 3, 14, 0}, {RAID_CHANGE_LOGDRV, 1, 2, 14, 3}}},
        {"a spare change", [](raid_info&, spare_pool& s) { s.spares[0].state = 2; }, {}},
        {"member whose serial is in no map entry",
         [](raid_info& r, spare_pool&) {
             // Disks are named by the map entry with their serial number. Without one there is no
             // controller and index to report, so the new state gives no trap.
             std::strcpy(r.drives[0].members[0].serial, "UNKNOWN");
             r.drives[0].members[0].state = 2;
         },
         {}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        raid_info cur = base;
        spare_pool spares{};
        c.change(cur, spares);
        EXPECT_EQ(find_raid_changes(base, cur, map), c.want);
    }

    // Two map entries with one serial number: both disks get a trap.
    disk_map_entry twice[2] = {{1, 1, "SER0"}, {2, 1, "SER0"}};
    raid_info cur = base;
    cur.drives[0].members[0].state = 15;
    // Both results follow the order of the map.
    std::vector<raid_change> want = {{RAID_CHANGE_DISK, 1, 1, 15, 0}, {RAID_CHANGE_DISK, 2, 1, 15, 0}};
    EXPECT_EQ(find_raid_changes(base, cur, twice), want);

    // Records that moved: a logical drive is compared with the previous record of its number.
    raid_info moved = base;
    moved.count = 2;
    moved.drives[1] = base.drives[0];
    moved.drives[0] = {};
    // The new first record has number 0, which the earlier copy does not hold; a drive without a
    // previous record gives no change.
    moved.drives[0].number = 0;
    EXPECT_EQ(find_raid_changes(base, moved, map), std::vector<raid_change>{});
}

}  // namespace
