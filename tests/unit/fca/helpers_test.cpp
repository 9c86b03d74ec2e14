// The small helpers of the model: hex text, the sorted list, box identity and the box list,
// reply texts, the failure-key table and the request block's tests.
#include <cstring>

#include <gtest/gtest.h>

#include "agents/fca/bmic.h"
#include "agents/fca/boxes.h"
#include "agents/fca/devices.h"
#include "agents/fca/passthru.h"
#include "vxa_config.h"

namespace {

TEST(Helpers, HexString)
{
    const uint8_t b[] = {0x0A, 0xFF, 0x00};
    // Three bytes need six digits and the terminator.
    char t[7];
    EXPECT_STREQ(hex_string(t, b, 3), "0AFF00");
    // A count of 0 still writes the terminator, so the digits from the call above are gone.
    EXPECT_STREQ(hex_string(t, b, 0), "");
}

TEST(Helpers, InsertSortedShort)
{
    // Element 0 holds the count and the values follow from element 1, so this list has three
    // values and one free slot.
    uint16_t l[5] = {3, 2, 5, 9};
    // The 4 is the number of values the array can hold besides its count. 6 goes between 5 and 9,
    // and 9 moves up by one.
    EXPECT_EQ(insert_sorted_short(l, 4, 6), 0);
    EXPECT_EQ(std::vector<uint16_t>(l, l + 5), (std::vector<uint16_t>{4, 2, 5, 6, 9}));
    // A full list refuses the value and keeps its count.
    EXPECT_EQ(insert_sorted_short(l, 4, 1), -1);
    EXPECT_EQ(l[0], 4);
    uint16_t e[4] = {2, 5, 5};
    // Equal values are not merged: a second 5 is stored and the count goes from 2 to 3.
    EXPECT_EQ(insert_sorted_short(e, 3, 5), 0);
    EXPECT_EQ(std::vector<uint16_t>(e, e + 4), (std::vector<uint16_t>{3, 5, 5, 5}));
}

TEST(Helpers, ReplyTextsAreCutAsStoredAndComparedTheSameWay)
{
    uint8_t name[40];
    // The name has no terminator, so the copy must stop by size alone.
    std::memset(name, 'N', sizeof name);
    char stored[33];
    fca_copy_text(stored, name, sizeof name);
    EXPECT_EQ(std::strlen(stored), 32u);
    // A 40-character name is stored as its first 32: no change on the next poll.
    EXPECT_FALSE(fca_text_differs(stored, sizeof stored, name, sizeof name));
    // Position 5 lies within the 32 characters that are kept, so this change has to be seen.
    name[5] = 'X';
    EXPECT_TRUE(fca_text_differs(stored, sizeof stored, name, sizeof name));
    const uint8_t shorter[] = {'A', 'B', 0, 'C'};
    // A zero in the reply ends the text early: the C behind it is dropped, and nothing of the
    // longer old text shows.
    fca_copy_text(stored, shorter, sizeof shorter);
    EXPECT_STREQ(stored, "AB");
}

TEST(Helpers, BoxIdentity)
{
    struct row {
        const char *s1, *s2, *a1, *a2, *w1, *w2;
        bool same;
    };
    // The first pair that is not empty on both sides decides, and later pairs are not consulted.
    // In the last row a serial on one side only already makes the boxes differ, although the a
    // texts agree.
    const row rows[] = {
        {"", "", "", "", "", "", false},  // no identity: never the same box
        {"S1", "S1", "", "", "W1", "W2", true},  // the serial alone decides
        {"S1", "S2", "A", "A", "W", "W", false},
        {"", "", "A", "A", "W1", "W2", true},
        {"", "", "", "", "W1", "W1", true},
        {"S1", "", "A", "A", "", "", false},
    };
    // The function returns 0 for the same box, as strcmp does for equal strings, hence the
    // comparison with 0.
    for (const row& r : rows)
        EXPECT_EQ(box_identity_differs(r.s1, r.s2, r.a1, r.a2, r.w1, r.w2) == 0, r.same)
            << r.s1 << "/" << r.s2 << " " << r.a1 << " " << r.w1 << "/" << r.w2;
}

TEST(Helpers, BoxListInsertAndUnlink)
{
    storage_box a{}, b{}, c{}, d{};
    a.index = 1, b.index = 3, c.index = 3, d.index = 2;
    std::strcpy(b.serial, "B");
    // The list heads outlive a test, so this one starts from a known empty list.
    set_box_list_head(1, nullptr);
    insert_box(1, &b);
    insert_box(1, &a);
    insert_box(1, &c);  // an equal index goes in front
    insert_box(1, &d);
    std::vector<storage_box*> order;
    for (storage_box* x = box_list_head(1); x; x = x->next)
        order.push_back(x);
    EXPECT_EQ(order, (std::vector<storage_box*>{&a, &d, &c, &b}));
    EXPECT_EQ(b.prev, &c);
    // Lookup follows the identity rule: the serial finds b, while a search with nothing but empty
    // texts finds no box, even though a, c and d have none.
    EXPECT_EQ(find_box(1, "B", "", ""), &b);
    EXPECT_EQ(find_box(1, "", "", ""), nullptr);
    // Gives the lowest index not in use: 1, 2 and 3 are taken here, so 4. Once a is unlinked
    // below, 1 is free and comes back.
    EXPECT_EQ(next_box_index(1), 4);
    // Removing the first box has to move the head on to d; removing c, from the middle, has to
    // join d and b in both directions.
    EXPECT_EQ(unlink_box(1, &a), &a);
    EXPECT_EQ(box_list_head(1), &d);
    EXPECT_EQ(next_box_index(1), 1);
    unlink_box(1, &c);
    EXPECT_EQ(d.next, &b);
    EXPECT_EQ(b.prev, &d);
    EXPECT_EQ(box_list_head(2), nullptr);
    // The list points at boxes on this function's stack, so it must be emptied before they go out
    // of scope.
    set_box_list_head(1, nullptr);
}

TEST(Helpers, FailureKeysAreKeptUpToTheTableSize)
{
    // The table is shared by the whole process, so it is cleared here and again at the end.
    reset_error_keys();
    EXPECT_EQ(note_error_once(0x10, 3, 0, 0), 1);
    EXPECT_EQ(note_error_once(0x10, 3, 0, 0), 0);
    EXPECT_EQ(note_error_once(0x10, 4, 0, 0), 1);
    // With the two keys above this makes 255, which fills the table. Only the last part of the key
    // changes, and that is enough to make it new.
    for (uint32_t i = 0; i < 253; ++i)
        EXPECT_EQ(note_error_once(0x11, 3, 0, i), 1);
    // The table is full: a new key is reported, and again at its repeat.
    EXPECT_EQ(note_error_once(0x12, 3, 0, 0), 1);
    EXPECT_EQ(note_error_once(0x12, 3, 0, 0), 1);
    // Keys stored before the table filled up are still recognised.
    EXPECT_EQ(note_error_once(0x10, 3, 0, 0), 0);
    reset_error_keys();
}

TEST(Helpers, RequestBlockErrorTests)
{
    bmic_req r = bmic_make(0x15, 0, 256, 0, 0, 0, 9);
    EXPECT_EQ(r.param[3], 9);
    // The braces make a copy, so EXPECT_EQ binds its reference to that and not to the member.
    EXPECT_EQ(uint32_t{r.length}, 256u);
    EXPECT_FALSE(bmic_empty_bay(r));
    // Both tests need the sense key and asc together with err_valid. Key 5 with 3Ah is an empty
    // bay and must not also count as not ready.
    r.err_valid = 1, r.sense_key = 5, r.asc = 0x3A;
    EXPECT_TRUE(bmic_empty_bay(r));
    EXPECT_FALSE(bmic_not_ready(r));
    // Two sense codes count as not ready: 2/04/01, a unit becoming ready, and 6/29/00, a unit that
    // was reset.
    r.sense_key = 2, r.asc = 4, r.ascq = 1;
    EXPECT_TRUE(bmic_not_ready(r));
    r.sense_key = 6, r.asc = 0x29, r.ascq = 0;
    EXPECT_TRUE(bmic_not_ready(r));
    // The sense bytes still hold 6/29/00, but without err_valid they are ignored.
    r.err_valid = 0;
    EXPECT_FALSE(bmic_not_ready(r));
}

TEST(Helpers, LunListAndInquiryFilters)
{
    auto inquiry = [](uint8_t type, const char* vendor, const char* product) {
        // Blank-filled, because INQUIRY text fields are padded with spaces, not zeros.
        std::vector<uint8_t> q(96, ' ');
        q[0] = type;
        std::memcpy(&q[8], vendor, std::strlen(vendor));
        std::memcpy(&q[16], product, std::strlen(product));
        return q;
    };
    EXPECT_TRUE(is_array_inquiry(inquiry(0x0C, "NORVEX", "ARRAY CONTROLLER")));
    EXPECT_TRUE(is_array_inquiry(inquiry(0x2C, "NORVEX", "ARRAY SHELF")));  // qualifier bits
    EXPECT_FALSE(is_array_inquiry(inquiry(0x00, "NORVEX", "ARRAY CONTROLLER")));
    EXPECT_FALSE(is_array_inquiry(inquiry(0x0C, "OTHERCO", "ARRAY CONTROLLER")));
    EXPECT_FALSE(is_array_inquiry(inquiry(0x0C, "NORVEX", "DISK")));
    // The type byte matches, but 20 bytes end inside the product field, so the reply is refused.
    EXPECT_FALSE(is_array_inquiry(std::vector<uint8_t>(20, 0x0C)));
    // The two addresses differ only in the top bits of byte 3, and that alone decides.
    const uint8_t e1[8] = {1, 0, 0, 0xC0}, e2[8] = {1, 0, 0, 0x80};
    EXPECT_TRUE(lun_may_be_array(e1));
    EXPECT_FALSE(lun_may_be_array(e2));
    // An 8-byte header with a big-endian byte count in front, then 8 bytes for each entry. The
    // count is limited to what the buffer holds: 255 bytes would be 31 entries, but only 3 are
    // there. A count of 16 gives 2, and a buffer shorter than the header gives 0.
    std::vector<uint8_t> list(8 + 3 * 8, 0);
    list[3] = 0xFF;  // says far more than it holds
    EXPECT_EQ(lun_list_entries(list), 3u);
    list[3] = 16;
    EXPECT_EQ(lun_list_entries(list), 2u);
    EXPECT_EQ(lun_list_entries(std::vector<uint8_t>(4, 0xFF)), 0u);
}

TEST(Helpers, HostModelsFromEitherDriversBoardId)
{
    constexpr uint32_t V = MAKER_PCI_VENDOR;
    // Picks a vendor that differs from the configured one, whatever that is.
    const uint32_t other = V == 0x1234 ? 0x4321 : 0x1234;
    // Each word is tried in both layouts; a vendor in the wrong half, a foreign vendor or an
    // unlisted board gives model 1. The u suffix keeps shifts such as 0xA0EC << 16 out of signed
    // overflow.
    struct {
        bool second_generation;
        uint32_t word;
        uint8_t model;
    } cases[] = {
        // The fibre-channel driver: vendor in the high half.
        {false, V << 16 | 0xA0EC, 2},
        {false, V << 16 | 0x7200, 3},
        {false, V << 16 | 0xA0FC, 4},
        {false, 0xA0ECu << 16 | V, 1},  // the other driver's layout is not this one's
        {false, 0x7200u << 16 | V, 1},
        {false, other << 16 | 0xA0EC, 1},
        {false, V << 16 | 0x4070, 1},
        // The second-generation driver: vendor in the low half.
        {true, 0xA0ECu << 16 | V, 2},
        {true, 0x7200u << 16 | V, 3},
        {true, 0xA0FCu << 16 | V, 4},
        {true, V << 16 | 0x7200, 1},
        {true, V << 16 | 0xA0EC, 1},
        {true, 0x7200u << 16 | other, 1},
        {true, 0x4070u << 16 | V, 1},  // a drive-array board, not a host
        {true, 0, 1},
    };
    for (const auto& c : cases) {
        // Only the splitting of the word depends on the driver; the lookup afterwards is the same
        // for both.
        board_numbers b = c.second_generation ? nciss_board_numbers(c.word) : fc_board_numbers(c.word);
        EXPECT_EQ(host_model_of(b.vendor, b.model), c.model)
            << std::hex << c.word << (c.second_generation ? " second-generation" : " fibre-channel");
    }
}

}  // namespace
