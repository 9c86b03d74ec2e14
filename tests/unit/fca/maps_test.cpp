// Drive maps, plain and extended: listing, walking, testing and combining.
#include <gtest/gtest.h>

#include "agents/fca/drvmap.h"

namespace {

// Each pair is a bus and its bay mask, stored low byte first at 2 * bus. The array has room for
// buses 0 to 7. The mask may name drives outside nbuses and bays, which the geometry test uses.
drv_map extended(std::initializer_list<std::pair<int, uint16_t>> buses, uint8_t nbuses = 8,
                 uint8_t bays = 16)
{
    uint8_t m[16] = {};
    for (auto [b, mask] : buses) {
        m[2 * b] = uint8_t(mask);
        m[2 * b + 1] = uint8_t(mask >> 8);
    }
    drv_map map;
    drvmap_init(1, nbuses, bays, 0, m, &map);
    return map;
}

// Plain maps hold one bit for each drive, here with 2 buses of 7 bays.
drv_map plain(uint32_t bits)
{
    drv_map map;
    drvmap_init(0, 2, 7, bits, nullptr, &map);
    return map;
}

std::vector<unsigned> walk(const drv_map& m)
{
    std::vector<unsigned> ids;
    // drvmap_next returns the first drive at or after the given id, so the walk has to go on from
    // id + 1 or it would find the same drive forever.
    for (uint8_t id = drvmap_next(&m, 0); id != DRV_NONE; id = drvmap_next(&m, id + 1u))
        ids.push_back(id);
    return ids;
}

std::vector<unsigned> listed(const drv_map& m, unsigned max = 32, unsigned base = 0)
{
    uint8_t out[65] = {};
    drvmap_list(out, &m, max, base);
    // Element 0 is the count, and the ids follow it.
    return {out + 1, out + 1 + out[0]};
}

TEST(DriveMap, PlainMapsWalkByBusesOfSeven)
{
    drv_map m = plain(1u << 0 | 1u << 6 | 1u << 7 | 1u << 13);
    EXPECT_EQ(walk(m), (std::vector<unsigned>{0, 6, 7, 13}));
    EXPECT_EQ(drvmap_next(&m, 7), 7);  // bus 1, bay 0
    EXPECT_EQ(drvmap_next(&m, 8), 13);
    EXPECT_EQ(listed(m), (std::vector<unsigned>{0, 6, 7, 13}));
    // max cuts the list after drives 0 and 6, and base is then added to each id.
    EXPECT_EQ(listed(m, 2, 1), (std::vector<unsigned>{1, 7}));
    EXPECT_TRUE(drvmap_test(&m, 13));
    EXPECT_FALSE(drvmap_test(&m, 12));
    // 40 is beyond the 32 bits of a plain map and tests as absent.
    EXPECT_FALSE(drvmap_test(&m, 40));
}

TEST(DriveMap, ExtendedMapsListFourBusesButWalkAll)
{
    drv_map m = extended({{0, 0x0003}, {4, 0x0001}});
    // Extended ids are 0x80 + 16 * bus + bay, so bus 4, bay 0 is 0xC0. The list leaves that drive
    // out, while the walk and the test find it.
    EXPECT_EQ(walk(m), (std::vector<unsigned>{0x80, 0x81, 0xC0}));
    EXPECT_EQ(listed(m), (std::vector<unsigned>{0x80, 0x81}));
    EXPECT_TRUE(drvmap_test(&m, 0xC0));
    // Bus 7, bay 15 is the walk's end mark: never returned.
    drv_map last = extended({{7, 0x8000}});
    EXPECT_EQ(drvmap_next(&last, 0), DRV_NONE);
    EXPECT_TRUE(drvmap_empty(&last));
    // The walk keeps to the geometry.
    drv_map narrow = extended({{0, 0x0100}, {2, 1}}, 2, 8);
    EXPECT_EQ(walk(narrow), (std::vector<unsigned>{}));
}

TEST(DriveMap, CombiningNeedsMapsOfOneKind)
{
    drv_map a = plain(0b0110), b = plain(0b0011), out;
    ASSERT_NE(drvmap_or(&a, &b, &out), nullptr);
    EXPECT_EQ(walk(out), (std::vector<unsigned>{0, 1, 2}));
    ASSERT_NE(drvmap_and(&a, &b, &out), nullptr);
    EXPECT_EQ(walk(out), (std::vector<unsigned>{1}));
    ASSERT_NE(drvmap_xor(&a, &b, &out), nullptr);
    EXPECT_EQ(walk(out), (std::vector<unsigned>{0, 2}));
    ASSERT_NE(drvmap_not(&a, &out), nullptr);
    EXPECT_FALSE(drvmap_test(&out, 1));
    EXPECT_TRUE(drvmap_test(&out, 3));
    // In place, b also being out.
    ASSERT_NE(drvmap_or(&a, &b, &b), nullptr);
    EXPECT_EQ(walk(b), (std::vector<unsigned>{0, 1, 2}));

    drv_map e = extended({{1, 2}}), keep = plain(1);
    // out gets known contents first, to show that a refused combination does not touch it.
    out = keep;
    EXPECT_EQ(drvmap_or(&a, &e, &out), nullptr);
    EXPECT_EQ(walk(out), walk(keep));
    EXPECT_EQ(drvmap_and(nullptr, &a, &out), nullptr);
    EXPECT_EQ(drvmap_not(&a, nullptr), nullptr);
    // Extended complements cover the buses of the geometry only.
    drv_map two = extended({{0, 0xFFFE}}, 2, 16);
    ASSERT_NE(drvmap_not(&two, &out), nullptr);
    // Bus 0 has only bay 0 clear, which gives 1, and bus 1 is wholly clear, which gives 16.
    EXPECT_EQ(walk(out).size(), 17u);
}

TEST(DriveMap, DriveIdsApart)
{
    // Below 0x80 an id is 7 * bus + bay, so 13 is bus 1, bay 6. In 0xB5 the bus is in bits 4 to 6
    // and the bay in the low four.
    EXPECT_EQ(drive_id_bus(13), 1);
    EXPECT_EQ(drive_id_bay(13), 6);
    EXPECT_EQ(drive_id_bus(0xB5), 3);
    EXPECT_EQ(drive_id_bay(0xB5), 5);
}

}  // namespace
