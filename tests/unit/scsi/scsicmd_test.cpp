// The SCSI reply decoders against replies written out by hand from the command layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agents/scsi/devices.h"
#include "agents/scsi/scsicmd.h"

namespace {

using bytes = std::vector<uint8_t>;

// The span borrows the vector's storage and copies nothing, so the vector must outlive the call
// that reads it. A temporary passed inline, as some checks below do, lasts until its full
// expression ends, which is long enough.
std::span<const uint8_t> view(const bytes& b) { return {b.data(), b.size()}; }

TEST(ScsiDecode, InquiryTextsAreCutAtTheirFirstBlank)
{
    // The 28 bytes copied to offset 8 are three fixed fields: 8 for the vendor, 16 for the product
    // and 4 for the revision, with no terminator. The product field holds "TDX7000 Loader" and two
    // blanks, so a result of "TDX7000" shows that the cut falls at the first inner blank and not
    // just at the padding.
    bytes r(96, 0);
    r[0] = 0x01;  // sequential access
    std::memcpy(&r[8], "NORVEX  TDX7000 Loader  V130", 28);
    scsi_inquiry_id id{};
    decode_inquiry(view(r), id);
    EXPECT_EQ(id.device_type, 1);
    EXPECT_STREQ(id.vendor, "NORVEX");
    EXPECT_STREQ(id.product, "TDX7000");
    EXPECT_STREQ(id.revision, "V130");

    // Unlike the inquiry texts, this name keeps its inner and trailing blanks. All 24 bytes from
    // offset 8 are taken, and the 25th element of the array holds the terminator.
    bytes page(36, 0);
    std::memcpy(&page[8], "DLT 35/70 Loader        ", 24);
    char name[25];
    decode_vendor_page(view(page), name);
    EXPECT_STREQ(name, "DLT 35/70 Loader        ");
}

TEST(ScsiDecode, SerialTakesThePageLengthAtMostSixteen)
{
    // Byte 3 is the page length and the serial starts at byte 4. The third row declares 0x14, or
    // 20 characters, and is cut to 16. The last row ends before its length byte, so it must give
    // an empty string and not read past the end.
    struct {
        bytes reply;
        const char* serial;
    } rows[] = {
        {{0x00, 0x80, 0x00, 0x08, '3', 'B', 'T', '0', 'A', '1', 'C', '2', 'X', 'X', 'X'}, "3BT0A1C2"},
        // Bytes past a short page (a previous reply, say) are not taken.
        {{0x00, 0x80, 0x00, 0x03, 'A', 'B', 'C', 'D', 'E'}, "ABC"},
        {{0x00, 0x80, 0x00, 0x14, 'J', '2', 'K', '9', 'X', 'Q', '5', '1', '0', '1', '2', '3', '4', '5', '6', '7',
          '8', '9', '0', '1'},
         "J2K9XQ5101234567"},
        {{0x00, 0x80}, ""},
    };
    for (auto& row : rows) {
        // Sixteen characters and a terminator, the longest result the decoder may write.
        char serial[17];
        decode_serial_page(view(row.reply), serial);
        EXPECT_STREQ(serial, row.serial);
    }
}

TEST(ScsiDecode, CapacityInMegabytes)
{
    // READ CAPACITY(10): last block 0x021EB48F, 512-byte blocks; and 4096-byte blocks.
    bytes r10 = {0x02, 0x1E, 0xB4, 0x8F, 0x00, 0x00, 0x02, 0x00};
    uint64_t lba;
    uint32_t blen;
    decode_capacity10(view(r10), &lba, &blen);
    EXPECT_EQ(lba, 0x021EB48Fu);
    EXPECT_EQ(blen, 512u);
    // A megabyte is 2048 blocks of 512 bytes, so the shift by 11 gives 17366. With 4096-byte
    // blocks a megabyte is 256 blocks, hence the shift by 8 on the next line, which gives 69465.
    EXPECT_EQ(capacity_megabytes(lba, blen), int32_t(0x021EB48F >> 11));
    EXPECT_EQ(capacity_megabytes(17783239, 4096), 17783239 >> 8);
    // READ CAPACITY(16) of a 4 TiB disk and of one beyond what 32 bits hold.
    bytes r16 = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0, 0, 0, 0, 0};
    decode_capacity16(view(r16), &lba, &blen);
    EXPECT_EQ(lba, 0x1FFFFFFFFull);
    EXPECT_EQ(blen, 4096u);
    // The last block number is multiplied as it stands, without adding one for the count: the
    // result is 33554431, where the count would give 33554432.
    EXPECT_EQ(capacity_megabytes(lba, blen), int32_t((0x1FFFFFFFFull * 4096) >> 20));
    // The result is a signed 32-bit number of megabytes, so larger sizes stop at INT32_MAX. Here
    // the true value is near 2^40. In the next check even the product of blocks and block length
    // does not fit in 64 bits, and the answer must still be the ceiling.
    EXPECT_EQ(capacity_megabytes(0xFFFFFFFFFFFFull, 4096), INT32_MAX);
    EXPECT_EQ(capacity_megabytes(~0ull, ~0u), INT32_MAX);
}

TEST(ScsiDecode, PreFailureWordFromTheInformationalExceptionsPage)
{
    // The two pages differ in byte 2 alone, where 0x08 is the DEXCPT flag.
    const bytes ie_clear = {0x1C, 0x0A, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 1};
    const bytes ie_set = {0x1C, 0x0A, 0x08, 0x04, 0, 0, 0, 0, 0, 0, 0, 1};
    // Builds a reply from a 4-byte header, bdlen bytes of zeroed block descriptor and the page.
    // The page therefore starts at 4 + bdlen, and its flag byte sits at 6 without a descriptor and
    // at 14 with one of 8 bytes. Byte 0 counts the bytes after itself, so it can be set only once
    // the whole reply is built.
    auto reply = [](uint8_t bdlen, const bytes& page) {
        bytes r = {0, 0, 0x08 /* device-specific: not the page's flag */, bdlen};
        r.resize(4 + bdlen, 0);
        r.insert(r.end(), page.begin(), page.end());
        r[0] = uint8_t(r.size() - 1);
        return r;
    };
    // The word is 3 when the page is found within the data and DEXCPT is clear, and 2 in the other
    // cases. In "page beyond the data" the flag byte is in the vector and clear, but byte 0
    // declares just 3 further bytes, so the page must not count.
    struct {
        const char* what;
        bytes r;
        int32_t word;
    } rows[] = {
        {"no block descriptor, DEXCPT clear", reply(0, ie_clear), 3},
        {"block descriptor, DEXCPT clear", reply(8, ie_clear), 3},
        {"block descriptor, DEXCPT set", reply(8, ie_set), 2},
        {"another page", reply(0, {0x08, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 2},
        {"page beyond the data", bytes{3, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0x0A, 0}, 2},
        {"header only", bytes{3, 0, 0, 0}, 2},
        {"empty", bytes{}, 2},
    };
    for (auto& row : rows)
        EXPECT_EQ(decode_prefail_mode(view(row.r)), row.word) << row.what;
}

// A write error counter page: 2 = 5 (4 bytes), 3 = 7 (2 bytes), 5 = 0x12345678, 6 = an
// 8-byte counter of 1; the parameter codes' high bytes are set on 2 and 3.
const bytes WRITE_PAGE = {0x02, 0x00, 0x00, 0x22,
                          0x01, 0x02, 0x60, 0x04, 0x00, 0x00, 0x00, 0x05,
                          0x01, 0x03, 0x60, 0x02, 0x00, 0x07,
                          0x00, 0x05, 0x60, 0x04, 0x12, 0x34, 0x56, 0x78,
                          0x00, 0x06, 0x60, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01};
// Parameters 2, 3, 5 and 6 hold 4, 2, 0x1000 and 2 in values of 1, 2, 3 and 2 bytes, so decoding
// this page also covers the odd widths. With their 4-byte headers they fill the declared 0x18
// bytes.
const bytes READ_PAGE = {0x03, 0x00, 0x00, 0x18,
                         0x00, 0x02, 0x60, 0x01, 0x04,
                         0x00, 0x03, 0x60, 0x02, 0x00, 0x02,
                         0x00, 0x05, 0x60, 0x03, 0x00, 0x10, 0x00,
                         0x00, 0x06, 0x60, 0x02, 0x00, 0x02};

TEST(ScsiDecode, LogParametersWalkedWithinThePage)
{
    // A parameter is a 4-byte header, whose last byte is the value length, followed by the value.
    // The walk over WRITE_PAGE thus goes from offset 4 to 12, 18 and 26 and ends at 38, which is
    // the 4-byte page header plus 0x22.
    struct {
        int code;
        int32_t value;
    } rows[] = {
        {2, 5},     // code 0102h is found for 2
        {3, 7},
        {5, 0x12345678},
        {6, 1},     // 8 bytes: the low 32 bits
        {4, -1},    // missing
    };
    for (auto& r : rows)
        EXPECT_EQ(find_log_param(view(WRITE_PAGE), r.code), r.value) << r.code;
    // The first parameter has 5 value bytes, a width that is not converted, and the page ends in a
    // header one byte short.
    const bytes odd = {0x3E, 0, 0, 0x0C, 0x01, 0x02, 0, 0x05, 1, 2, 3, 4, 5, 0x00, 0x01, 0};
    EXPECT_EQ(find_log_param(view(odd), 2), 0);  // 5 value bytes give 0
    // The length starts at a wrong value, so the check for 5 proves that the call stored it.
    size_t len = 9;
    EXPECT_NE(find_log_param_ptr(view(odd), 2, &len), nullptr);
    EXPECT_EQ(len, 5u);
    // A page length beyond the bytes read, and a parameter cut off by the end.
    const bytes cut = {0x02, 0, 0x07, 0xD0, 0x00, 0x02, 0, 0x04, 0, 0, 0, 9, 0x00, 0x03, 0, 0x08, 1};
    // The page claims 0x07D0 bytes but 17 are there. Parameter 2 lies wholly inside them and is
    // read. Parameter 3 declares 8 value bytes with one left, so it counts as missing and not as a
    // partial number.
    EXPECT_EQ(find_log_param(view(cut), 2), 9);
    EXPECT_EQ(find_log_param(view(cut), 3), -1);
    EXPECT_EQ(find_log_param(view(bytes{0x02, 0}), 2), -1);
}

TEST(ScsiDecode, CounterSums)
{
    // A count of -1 means unknown, and the two arguments are not treated alike: an unknown first
    // count makes the sum unknown, while an unknown second count leaves the first as it is.
    EXPECT_EQ(add_counts(3, 4), 7);
    EXPECT_EQ(add_counts(-1, 4), -1);
    EXPECT_EQ(add_counts(3, -1), 3);

    auto w = view(WRITE_PAGE), r = view(READ_PAGE);
    scsi_tape_counters both;
    sum_tape_counters(&w, &r, both);
    EXPECT_EQ(both.rewrites, 5);
    EXPECT_EQ(both.rereads, 4);
    EXPECT_EQ(both.total_uncorrectable, 1 + 2);
    EXPECT_EQ(both.total_errors, 7 + 2 + 1 + 2);
    EXPECT_EQ(both.total_bytes, 0x12345678 + 0x1000);

    // A read page that fails leaves total errors at W3 alone.
    scsi_tape_counters write_only;
    sum_tape_counters(&w, nullptr, write_only);
    EXPECT_EQ(write_only.total_errors, 7);
    EXPECT_EQ(write_only.rereads, -1);
    EXPECT_EQ(write_only.total_uncorrectable, 1);

    scsi_tape_counters read_only;
    // Without the write page the combined errors and bytes stay unknown although the read page has
    // values for them, in line with add_counts and its unknown first argument. Rereads come from
    // the read page by itself and are still reported.
    sum_tape_counters(nullptr, &r, read_only);
    EXPECT_EQ(read_only.rewrites, -1);
    EXPECT_EQ(read_only.rereads, 4);
    EXPECT_EQ(read_only.total_errors, -1);
    EXPECT_EQ(read_only.total_bytes, -1);
}

TEST(ScsiDecode, CleaningBits)
{
    // Any of the low three bits turns cond from 2 to 3. Bit 0 sets replace to 2, and bit 1 or bit
    // 2 sets required to 2; otherwise those two become 3. The row with 0xF8 shows that the upper
    // five bits are ignored.
    struct {
        uint8_t v;
        int32_t cond, replace, required;
    } rows[] = {
        {0x00, 2, 3, 3}, {0x01, 3, 2, 3}, {0x02, 3, 3, 2}, {0x04, 3, 3, 2}, {0x07, 3, 2, 2}, {0xF8, 2, 3, 3},
    };
    for (auto& r : rows) {
        // Replace and required start at 1, a value no row expects, so the decoder has to write
        // both on each call.
        int32_t cond = 2, replace = 1, required = 1;
        decode_clean_status(r.v, &cond, &replace, &required);
        EXPECT_EQ(cond, r.cond) << int(r.v);
        EXPECT_EQ(replace, r.replace) << int(r.v);
        EXPECT_EQ(required, r.required) << int(r.v);
    }
}

TEST(ScsiDecode, TapeTypes)
{
    // A type of 1 is also what an unmatched text gets, as the last check on "unknown" shows. The
    // product and name lookups can give the same number: 14 comes from both "SDX-400CX" and "DLT
    // 35/70 Loader".
    EXPECT_EQ(tape_type_by_product("SDX-500C"), 15);
    EXPECT_EQ(tape_type_by_product("SDX-400CX"), 14);
    EXPECT_EQ(tape_type_by_product("SDX-300C"), 1);
    EXPECT_EQ(tape_type_by_name("NVX DAT 4/8 drive"), 10);
    // The eleventh name begins with the fifth: the fifth wins.
    EXPECT_EQ(tape_type_by_name("DLT 35/70 Loader"), 14);
    EXPECT_EQ(tape_type_by_name("LTO 100/200"), 19);
    EXPECT_EQ(tape_type_by_name("unknown"), 1);
}

}  // namespace
