// Identification against controller nodes answered from hand-made replies: board ids and
// their lists, the slot chain, redundant pairs, the drive and logical-drive maps.
#include <gtest/gtest.h>

#include <map>

#include "agents/array/ctlr.h"
#include "agents/array/identify.h"
#include "agents/array/schedule.h"
#include "agents/array/spare_poll.h"
#include "agents/array/vivedaru.h"
#include "common/log.h"
#include "fake_ctlr.h"
#include "sim/sim.h"
#include "vxa_config.h"

namespace {

// Short form that keeps the board tables below readable.
constexpr uint16_t V = MAKER_PCI_VENDOR;

// The low half of the word is the vendor: 0x40704E56 splits into vendor 0x4E56 and model 0x4070. A
// word with its halves the other way round is taken as it stands and gives vendor 0x4030, which is
// why the lists below also hold that swapped pair.
TEST(ArrayBoardId, WordToVendorAndModel) {
    // The second-generation driver's record: vendor in bits 0-15, model in 16-31.
    EXPECT_EQ(board_id_from_word(0x40704E56), (board_id{0x4E56, 0x4070}));
    EXPECT_EQ(board_id_from_word(0x00461011), (board_id{0x1011, 0x0046}));
    EXPECT_EQ(board_id_from_word(0x4E564030), (board_id{0x4030, 0x4E56}));
}

// Each predicate is asked about each candidate and has to agree with its list both ways, so a
// board wrongly accepted fails just like one wrongly refused.
TEST(ArrayBoardId, Lists) {
    struct list_case {
        const char* list;
        bool (*test)(board_id);
        std::vector<board_id> members;
    } lists[] = {
        {"multibus", is_multibus_board,
         {{V, 0x4020}, {V, 0x4030}, {0x4030, V}, {V, 0xAE10}, {V, 0x4031}, {V, 0x4033}, {V, 0x4032},
          {V, 0x4034}, {V, 0xE001}, {V, 0x4040}, {V, 0x4058}, {V, 0x4060}, {V, 0x4048}, {V, 0x4070},
          {V, 0x4080}, {V, 0x4083}, {V, 0x4082}, {V, 0x4051}, {V, 0x4050}, {0x1011, 0x0046}}},
        {"performance", is_perf_board,
         {{V, 0x4030}, {0x4030, V}, {V, 0xAE10}, {V, 0x4031}, {V, 0x4034}, {V, 0x4032}, {V, 0x4040}, {V, 0x4058},
          {V, 0x4048}, {V, 0x4070}, {V, 0x4080}, {V, 0x4082}, {V, 0x4050}, {V, 0x4051}, {V, 0x4033}}},
        {"subsystem texts", has_subsys_texts,
         {{V, 0x4032}, {V, 0x4051}, {V, 0x4050}, {V, 0x4040}, {V, 0x4058}, {V, 0x4048}, {V, 0x4070}, {V, 0x4080},
          {V, 0x4082}, {V, 0x4033}}},
    };
    // The loops run over these candidates and not over the lists, so a board added to a list goes
    // untested until it stands here too. The first three and the last three belong to no list; the
    // last three differ slightly from boards that do.
    const board_id candidates[] = {{V, 0x4001}, {V, 0x4002}, {V, 0x4010}, {V, 0x4020}, {V, 0x4030}, {0x4030, V},
                                   {V, 0xAE10}, {V, 0x4031}, {V, 0x4032}, {V, 0x4033}, {V, 0x4034}, {V, 0x4040},
                                   {V, 0x4048}, {V, 0x4050}, {V, 0x4051}, {V, 0x4058}, {V, 0x4060}, {V, 0x4070},
                                   {V, 0x4080}, {V, 0x4082}, {V, 0x4083}, {V, 0xE001}, {0x1011, 0x0046},
                                   {0x1011, 0x0047}, {0x4E57, 0x4070}, {V, 0x7040}};
    for (const auto& l : lists) {
        for (board_id b : candidates) {
            bool member = std::find(l.members.begin(), l.members.end(), b) != l.members.end();
            EXPECT_EQ(l.test(b), member) << l.list << " " << std::hex << b.vendor << ":" << b.model;
        }
    }
}

// A second-generation controller answering from a table of canned replies per command.
struct fake_controller {
    // The replies start as zeros, so a test sets just the bytes it cares about.
    std::array<uint8_t, 512> identify{};
    std::optional<nciss_pci_info> pci;  // none: GETPCIINFO fails
    std::map<int, std::array<uint8_t, 1024>> logdrv_status;  // per unit; absent: status 2
    std::map<int, std::array<uint8_t, 512>> config;
    std::map<int, std::array<uint8_t, 512>> id_logdrv;
    std::array<uint8_t, 512> red{};
    // Returned after the reply has been copied, so a test can combine a filled buffer with a
    // failed request.
    int red_result = 0;

    // Entry point for requests of both driver generations. Each generation wraps command and unit
    // in its own layout; both end in reply(), so one set of canned data serves either driver.
    // Codes not known here fail with -1.
    int answer(uint64_t code, std::vector<std::span<uint8_t>>& b) {
        if (code == ARXPASSTHRU) return answer_first_gen(b[0]);
        if (code == NCISS_GETPCIINFO || code == ARXGETPCIINFO) {
            if (!pci) return -1;
            memcpy(b[0].data(), &*pci, 8);
            return 0;
        }
        if (code == NCISS_GETDRIVVER || code == ARXDRIVERVERSION) {
            // The version is stored with its highest part last: bytes 2, 1 and 0 read as 2.4.50,
            // the text the slot tests look for.
            b[0][2] = 2, b[0][1] = 4, b[0][0] = 50;
            return 0;
        }
        // A pass-through needs two buffers, the request header and the data buffer that takes the
        // reply.
        if (code != NCISS_PASSTHRU || b.size() < 2) return -1;
        // The command bytes start at 12 in the header. Byte 1 of them is the unit and byte 6 the
        // command, that is offsets 13 and 18, which LogicalDrivesAndMaps also uses to read the
        // recorded requests.
        return reply(b[0][12 + 6], b[0][12 + 1], b[1]);
    }
    // The first-generation block: command at 0, unit | 80h at 2, payload from 272.
    int answer_first_gen(std::span<uint8_t> blk) {
        // Of the block, 1296 bytes are not payload: 272 before it and 1024 after it. A block of
        // 1808 bytes thus carries 512. The check also keeps the unsigned subtraction below from
        // wrapping round.
        if (blk.size() < 1296) return -1;
        // The mask takes the 80h flag off the unit, so 81h becomes unit 1.
        return reply(blk[0], blk[2] & 0x7F, blk.subspan(272, blk.size() - 1296));
    }
    // Fills the caller's buffer for one command, whichever driver asked. The buffer is cleared
    // first and the copy is cut to the shorter of the two sizes, so bytes beyond the canned data
    // read as zero and a small buffer is not overrun.
    int reply(uint8_t cmd, uint8_t unit, std::span<uint8_t> out) {
        std::fill(out.begin(), out.end(), 0);
        auto put = [&](const auto& src) { memcpy(out.data(), src.data(), std::min(src.size(), out.size())); };
        switch (cmd) {
        case 0x11: put(identify); break;
        case 0x12:
            // First byte 2 tells the caller that this logical drive does not exist. The request
            // itself still succeeds.
            if (logdrv_status.count(unit)) put(logdrv_status[unit]);
            else out[0] = 2;
            break;
        case 0x50:
            if (config.count(unit)) put(config[unit]);
            break;
        case 0x10:
            if (id_logdrv.count(unit)) put(id_logdrv[unit]);
            break;
        case 0x82: put(red); return red_result;
        // Commands without canned data succeed with a reply of zeros.
        default: break;
        }
        return 0;
    }
};

// Stores the low byte first, whatever the host's own order: 0x0800 becomes 00 08.
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, uint16_t(v)), put16(p + 2, uint16_t(v >> 16)); }

// Each test follows the same order: machine() for the tables around the controllers, add() for
// every controller, open_all(), then one or more calls of pass(). The checks read the shared
// controller table, the slot tables and ctx.
class ArrayIdentify : public ::testing::Test {
protected:
    fake_root root;
    std::vector<fake_controller> ctlrs;
    std::vector<int> fds;
    std::vector<fake_root::node*> nodes;
    ctlr_context ctx;  // the controller being identified

    // The machine around the controllers: the routing table and the health table.
    void machine(const sim_json& m) {
        std::string err;
        ASSERT_EQ(sim_layout(root.dir, m, &err), 0) << err;
    }
    void add(const fake_controller& c) {
        ctlrs.push_back(c);
    }
    // Opens one node per controller (after every add) and fills the controller table; the
    // first first_gen of them on the first-generation driver.
    void open_all(size_t first_gen = 0) {
        clear_ctlr_table();
        for (size_t i = 0; i < ctlrs.size(); ++i) {
            std::string path = (i < first_gen ? "/dev/arx/c" : "/dev/nciss/c") + std::to_string(i) + "d0";
            // The node keeps this address for its answers. The vector must not move its elements
            // from here on, hence the rule to add everything first.
            fake_controller* c = &ctlrs[i];
            nodes.push_back(&root.add_node(
                path, [c](uint64_t code, std::vector<std::span<uint8_t>>& b) { return c->answer(code, b); }));
            int fd = hw_open(path, O_RDONLY);
            ASSERT_GE(fd, 0);
            // Kept so that TearDown can close each descriptor.
            fds.push_back(fd);
            add_ctlr(path.c_str(), fd, i < first_gen ? DRIVER_VIVEDARU : DRIVER_NCISS);
        }
    }
    // identify_ctlr on every record, as one pass does; the results.
    // The first pass and the second, which reads the logical drives, of one controller; their
    // output is not looked at.
    void two_quiet_passes() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        pass(1);
        EXPECT_EQ(pass(2), (std::vector<int>{0}));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }

    std::vector<int> pass(uint8_t which) {
        // identify_ctlr goes by the pass number: the logical drives are read in the second pass
        // and not in the first.
        arx().pass_count = which;
        // Starts the per-pass counts again, such as the substitute slots and the pairs. Without it
        // they would run on from the pass before.
        identify_pass_reset();
        std::vector<int> r;
        for (int i = 0; i < arx().ctlr_count; ++i) {
            // One context serves all controllers, so the record's values are loaded before each
            // call. After the loop it describes the last controller.
            ctx.cur_fd = arx().ctlr_table[i].fd;
            ctx.cur_driver = arx().ctlr_table[i].driver;
            ctx.cur_device = arx().ctlr_table[i].device;
            ctx.cur_nondisk = arx().ctlr_table[i].nondisk;
            r.push_back(identify_ctlr(ctx));
            // Identification may change this value in the context. It is copied back, as the next
            // round overwrites the context and the next pass starts from the record.
            arx().ctlr_table[i].nondisk = ctx.cur_nondisk;
        }
        return r;
    }
    void SetUp() override {
        identify_first_reset();
        // Room for eight controllers up front, so adding up to that many moves none of them.
        ctlrs.reserve(8);
    }
    void TearDown() override {
        for (int fd : fds) hw_close(fd);
        // The pass number is shared by the process, so it goes back to its first value for the
        // tests that follow.
        arx().pass_count = 1;
    }
};

// The device number sits above three bits of function number, so device 5, function 0 becomes 28h.
// The tables given to machine() have to name the same bus and device for a slot to be found.
nciss_pci_info pci_at(int bus, int dev, uint32_t board = 0x40704E56) {
    nciss_pci_info p{};
    p.bus = uint8_t(bus);
    p.dev_fn = uint8_t(dev << 3);
    p.board_id = board;
    return p;
}

// Five controllers, one for each way to get a slot. Device 5 is in the routing table, device 7 in
// the health table alone, device 9 in neither, and the last two give no PCI information at all.
TEST_F(ArrayIdentify, SlotChain) {
    machine(sim_json::parse(R"({
      "pci": [
        {"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"},
        {"bus": 0, "dev": 7, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"},
        {"bus": 0, "dev": 9, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"}
      ],
      "pir": {"entries": [{"bus": 0, "dev": 5, "slot": 3}]},
      "nvxpci": [{"bus": 0, "dev": 7, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "slot": 9}]
    })"));
    fake_controller routed, health, nowhere, no_info1, no_info2;
    routed.pci = pci_at(0, 5);
    health.pci = pci_at(0, 7);
    nowhere.pci = pci_at(0, 9);
    // The order here is the order of the slots expected below.
    for (auto* c : {&routed, &health, &nowhere, &no_info1, &no_info2}) add(*c);
    open_all();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A controller without PCI information is still identified with result 0; it just gets a
    // substitute slot.
    EXPECT_EQ(pass(1), (std::vector<int>{0, 0, 0, 0, 0}));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // Routing table, health table, neither (slot 0), then substitute slots 1 and 2.
    std::vector<int> slots;
    for (int i = 0; i < arx().ctlr_count; ++i) slots.push_back(arx().ctlr_table[i].slot);
    EXPECT_EQ(slots, (std::vector<int>{3, 9, 0, 1, 2}));
    EXPECT_NE(out.find("Status = -1\n"), std::string::npos) << out;
    EXPECT_NE(err.find("Norvex CISS Driver version 2.4.50\n"), std::string::npos) << err;
    // Every pass counts the substitute slots from 1 again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pass(1);
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    // Had the counter run on from the first pass, these two would now be 3 and 4, and their
    // objects would change names from pass to pass.
    EXPECT_EQ(arx().ctlr_table[3].slot, 1);
    EXPECT_EQ(arx().ctlr_table[4].slot, 2);
    EXPECT_EQ(err.find("Driver version"), std::string::npos) << "the version is told once";
}

// The first-generation driver: the same chain through its own requests; the failed PCI
// request is told once in the agent's life.
TEST_F(ArrayIdentify, SlotChainOnTheFirstGenerationDriver) {
    machine(sim_json::parse(R"({
      "pci": [{"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"}],
      "pir": {"entries": [{"bus": 0, "dev": 5, "slot": 7}]}
    })"));
    fake_controller routed, no_info1, no_info2;
    routed.pci = pci_at(0, 5, 0x40504E56);
    routed.identify[26] = 0x56;  // the identify data's board id, replaced by the PCI record's
    for (auto* c : {&routed, &no_info1, &no_info2}) add(*c);
    // All three controllers are put on the first-generation driver, so their requests arrive at
    // answer_first_gen or under the ARX codes.
    open_all(3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(1), (std::vector<int>{0, 0, 0}));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(arx().ctlr_table[0].slot, 7);
    EXPECT_EQ(arx().ctlr_table[1].slot, 1);
    EXPECT_EQ(arx().ctlr_table[2].slot, 2);
    // Compared as a whole: two controllers fail the request, yet the line appears once and nothing
    // else is printed.
    EXPECT_EQ(out, "ARXGETPCIINFO ioctl return code = -1\n");
    EXPECT_NE(err.find("Norvex VANTA2 Driver  version 2.4.50\n"), std::string::npos) << err;
    // After the pass the context describes the third controller. It is pointed at the first one
    // again and identified once more, so that its board id can be read from it.
    ctx.cur_fd = arx().ctlr_table[0].fd;
    ctx.cur_driver = DRIVER_VIVEDARU;
    ctx.cur_device = arx().ctlr_table[0].device;
    arx().pass_count = 1;
    ASSERT_EQ(identify_ctlr(ctx), 0);
    // The word 0x40504E56 from the PCI record splits into vendor 0x4E56 and model 0x4050.
    EXPECT_EQ(ctx.cur_board, (board_id{0x4E56, 0x4050}));
}

// The routing table gives slot 14, which the per-slot tables do not cover. The controller is then
// skipped with its own result code, and the message names the slot.
TEST_F(ArrayIdentify, SlotBeyondTheTablesIsLeftOut) {
    machine(sim_json::parse(R"({
      "pci": [{"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"}],
      "pir": {"entries": [{"bus": 0, "dev": 5, "slot": 14}]}
    })"));
    fake_controller c;
    c.pci = pci_at(0, 5);
    add(c);
    open_all();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(2), (std::vector<int>{IDENTIFY_SKIP}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("slot 14"), std::string::npos);
}

// The pair is noted afresh in three passes, and the count has to stay 1, so repeated passes must
// not add the same pair again.
TEST(ArrayPairs, SlotsThreeAndFour) {
    ctlr_context c;
    identify_first_reset();
    for (int pass = 0; pass < 3; ++pass) {
        identify_pass_reset();
        c.cur_slot = 3;
        // 0x04 marks the reporting controller as the active one and 0x00 as its partner. The two
        // slots are given in the same order by both halves.
        note_pair(c, 0x04, 3, 4);
        c.cur_slot = 4;
        note_pair(c, 0x00, 3, 4);
        EXPECT_EQ(arx().pair_count, 1);
        EXPECT_EQ(is_partner_ctlr(4), 1);
        EXPECT_EQ(is_primary_ctlr(3), 1);
        EXPECT_EQ(partner_slot(3), 4);
        EXPECT_EQ(partner_slot(4), 3);
        EXPECT_EQ(object_slot(4), 3);
        EXPECT_EQ(object_slot(3), 3);
        EXPECT_EQ(pair_index(4), 0);
        // A slot that belongs to no pair has index -1 and names its objects by itself.
        EXPECT_EQ(pair_index(5), -1);
        EXPECT_EQ(object_slot(5), 5);
    }
    // A failover: slot 4 becomes the active one.
    identify_pass_reset();
    c.cur_slot = 3;
    note_pair(c, 0x00, 3, 4);
    c.cur_slot = 4;
    note_pair(c, 0x04, 3, 4);
    EXPECT_EQ(is_partner_ctlr(3), 1);
    EXPECT_EQ(is_primary_ctlr(4), 1);
    // The name must not follow the active role. Otherwise a failover would rename the drive
    // objects while the drives stay the same.
    EXPECT_EQ(object_slot(4), 3) << "a pair names its drive objects by its lower slot";
}

// A controller of a pair whose 82h fails is left out of the pair bookkeeping; its partner
// still records its own half.
TEST_F(ArrayIdentify, FailedRedundancyParametersSkipOnlyThatController) {
    machine(sim_json::parse(R"({
      "pci": [{"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"},
              {"bus": 0, "dev": 6, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"}],
      "pir": {"entries": [{"bus": 0, "dev": 5, "slot": 3}, {"bus": 0, "dev": 6, "slot": 4}]}
    })"));
    fake_controller active, partner;
    active.pci = pci_at(0, 5);
    partner.pci = pci_at(0, 6);
    for (fake_controller* c : {&active, &partner}) {
        c->identify[105] = 1;
        // Bytes 120 and 121 of the 82h reply carry the two slots of the pair, 3 and 4, in the
        // order note_pair takes them.
        c->red[120] = 3;
        c->red[121] = 4;
    }
    active.identify[107] = 0x04;
    // The reply still holds valid slots, so the test shows that a failed request is not used even
    // when its buffer looks right.
    active.red_result = -1;
    add(active);
    add(partner);
    open_all();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pass(1);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SENSE_RED_CNTL_PARM failed \n"), std::string::npos);
    EXPECT_EQ(arx().pair_count, 0) << "half a pair is not counted";
    // The partner has filled its own side of the entry; slot_a stays 0 because the active
    // controller never noted its half.
    EXPECT_EQ(arx().pairs[0].slot_b, 4);
    EXPECT_EQ(arx().pairs[0].slot_a, 0);
    // Without a complete pair both controllers answer as primary, so neither is treated as the
    // other's partner.
    EXPECT_EQ(is_primary_ctlr(3), 1);
    EXPECT_EQ(is_primary_ctlr(4), 1);
}

// The pairs use slots 20 and 21 up to 34 and 35. Seven fit in the table; the eighth leaves the
// count as it was and is told on stderr.
TEST(ArrayPairs, EighthPairIsRefused) {
    ctlr_context c;
    identify_first_reset();
    identify_pass_reset();
    testing::internal::CaptureStderr();
    for (int p = 0; p < 8; ++p) {
        uint8_t a = uint8_t(20 + 2 * p), b = uint8_t(21 + 2 * p);
        c.cur_slot = a;
        note_pair(c, 0x04, a, b);
        c.cur_slot = b;
        note_pair(c, 0x00, a, b);
    }
    EXPECT_EQ(arx().pair_count, ARX_MAX_PAIRS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("More than 7"), std::string::npos);
}

// The logical-drive loop and the maps on a board without big maps.
TEST_F(ArrayIdentify, LogicalDrivesAndMaps) {
    machine(sim_json::parse(R"({
      "pci": [{"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"}],
      "pir": {"entries": [{"bus": 0, "dev": 5, "slot": 3}]}
    })"));
    fake_controller c;
    c.pci = pci_at(0, 5, 0x40304E56);  // multibus, performance-capable
    c.identify[0] = 3;                  // three configured logical drives
    // 0x0000020F has bits 0 to 3 and bit 9 set, one bit for each drive number.
    put32(&c.identify[18], 0x0000020F);  // drives 0-3 and 9 present
    put32(&c.identify[26], 0x40304E56);
    c.identify[44] = 2;
    for (int ld : {0, 1, 5, 6}) {
        std::array<uint8_t, 1024> st{};
        st[0] = 0;
        c.logdrv_status[ld] = st;
        std::array<uint8_t, 512> cfg{};
        // Logical drive 5 lies on drive 9, the others on drives 0 and 1.
        put16(&cfg[46], ld == 5 ? 0x0200 : 0x0003);
        put16(&cfg[50], 128);   // blocks per stripe
        put16(&cfg[52], 0x0008);  // drive 3 is a spare
        put32(&cfg[78], 1000u * (ld + 1));
        c.config[ld] = cfg;
        std::array<uint8_t, 512> idl{};
        // Block size in bytes, followed by the number of blocks.
        put16(&idl[0], 512);
        put32(&idl[2], 5000);
        c.id_logdrv[ld] = idl;
    }
    c.logdrv_status[1][1] = 0x02;  // drive 1 failed
    add(c);
    open_all();
    two_quiet_passes();
    // Bits 0, 1 and 5 make 1 + 2 + 32 = 0x23.
    EXPECT_EQ(ctx.logdrv_map, 0x23u) << "bits 0, 1 and 5; a fourth existing drive is not counted";
    // Bitwise OR of the words, never a sum.
    EXPECT_EQ(ctx.configured_map[0], 0x0003 | 0x0200 | 0x0008);
    EXPECT_EQ(ctx.failed_map[0], 0x0002);
    EXPECT_EQ(arx_slot(3).spare_map[0], 0x0008);
    EXPECT_EQ(arx_slot(3).logdrv_spare_word[5], 0x0008);
    // 128 blocks of 512 bytes are 65536 bytes, or 64 KB.
    EXPECT_EQ(arx_slot(3).logdrv_geom[1].stripe_kb, 64u);
    // The size from the configuration, 1000 x (1 + 1), and the size from the identify reply are
    // kept apart; the test gives them different values so that a mix-up shows.
    EXPECT_EQ(arx_slot(3).logdrv_geom[1].config_blocks, 2000u);
    EXPECT_EQ(arx_slot(3).logdrv_geom[1].id_blocks, 5000u);
    EXPECT_TRUE(drive_configured(ctx, 9));
    EXPECT_FALSE(drive_configured(ctx, 4));
    EXPECT_EQ(drive_bus(ctx, 9), 1) << "drive 9 of a multibus board without big maps lies on bus 1";
    EXPECT_EQ(drive_bus(ctx, 6), 0);
    EXPECT_TRUE(drive_present(ctx, 9));
    EXPECT_FALSE(drive_present(ctx, 4));
    EXPECT_EQ(any_configured_drive(ctx), 1);
    // The loop stopped at logical drive 6: its status was read, its configuration not.
    int status6 = 0, config6 = 0, status7 = 0;
    for (const auto& r : nodes[0]->requests()) {
        if (r.code != NCISS_PASSTHRU) continue;
        // Offsets 18 and 13 are the command and the unit within the request header, as in
        // fake_controller::answer.
        uint8_t cmd = r.bufs[0][18], unit = r.bufs[0][13];
        status6 += cmd == 0x12 && unit == 6;
        status7 += cmd == 0x12 && unit == 7;
        config6 += cmd == 0x50 && unit == 6;
    }
    // The status has to be read to learn that unit 6 exists. The limit of three then ends the loop
    // before its configuration is asked for, and unit 7 is never reached.
    EXPECT_EQ(status6, 1);  // the first pass reads no logical drives
    EXPECT_EQ(status7, 0);
    EXPECT_EQ(config6, 0);
}

// With big maps each bus has its own 16-bit word with one bit per target, in place of one word of
// drive numbers. The test uses buses 0 and 2 and leaves bus 1 empty, so a wrong bus offset shows
// up.
TEST_F(ArrayIdentify, BigMaps) {
    machine(sim_json::parse(R"({
      "pci": [{"bus": 0, "dev": 5, "fn": 0, "vendor": "0x4E56", "device": "0x0046", "class": "0x010400"}],
      "pir": {"entries": [{"bus": 0, "dev": 5, "slot": 2}]}
    })"));
    fake_controller c;
    c.pci = pci_at(0, 5, 0x40804E56);
    c.identify[0] = 1;
    c.identify[41] = 0x80;  // big maps
    c.identify[44] = 3;     // buses
    c.identify[53] = 12;    // drives per bus
    // The word of bus n is at 54 + 2n, so bus 2 is at 58. The failed, configured and spare maps
    // are laid out the same way from 539, 98 and 114.
    put16(&c.identify[54 + 0], 0x0003);  // bus 0: targets 0 and 1
    put16(&c.identify[54 + 4], 0x0800);  // bus 2: target 11
    std::array<uint8_t, 1024> st{};
    put16(&st[539 + 4], 0x0800);  // bus 2 target 11 failed
    c.logdrv_status[0] = st;
    std::array<uint8_t, 512> cfg{};
    put16(&cfg[98 + 0], 0x0001);
    put16(&cfg[114 + 0], 0x0002);  // bus 0 target 1 is the spare
    put16(&cfg[98 + 4], 0x0800);
    c.config[0] = cfg;
    add(c);
    open_all();
    two_quiet_passes();
    // 3 buses of 12 drives each.
    EXPECT_EQ(ctx.drive_count, 36);
    EXPECT_EQ(ctx.drives_per_bus, 12);
    // Drive numbers are bus x drives per bus + target.
    EXPECT_TRUE(drive_present(ctx, 0));
    EXPECT_TRUE(drive_present(ctx, 1));
    // Bus 2, target 11 is drive 2 x 12 + 11 = 35. Drive 23 has the same target on the empty bus 1
    // and must not be present.
    EXPECT_TRUE(drive_present(ctx, 2 * 12 + 11));
    EXPECT_FALSE(drive_present(ctx, 12 + 11));
    EXPECT_EQ(drive_bus(ctx, 35), 2);
    // Target 0 comes from the data map and target 1 from the spare map, so a spare counts as
    // configured.
    EXPECT_EQ(ctx.configured_map[0], 0x0003);
    EXPECT_EQ(ctx.configured_map[2], 0x0800);
    EXPECT_TRUE(drive_configured(ctx, 35));
    EXPECT_TRUE(map_bit(ctx, 35, ctx.failed_map));
    EXPECT_FALSE(map_bit(ctx, 0, ctx.failed_map));
    EXPECT_EQ(arx_slot(2).spare_map[0], 0x0002);
    EXPECT_EQ(arx_slot(2).bus_spare_word[0][0], 0x0002);
    // 80h | 35 is A3h: the drive number with the top bit set.
    EXPECT_EQ(drive_address(ctx, 35), 0x80u | 35u);
    // Set by hand, since no canned reply here reports a rebuild. Drive 1 is the spare of logical
    // drive 0 and so reports its 70 percent; drive 0 is not a spare and gives -1.
    arx_slot(2).logdrv_rebuild_percent[0] = 70;
    EXPECT_EQ(spare_rebuild_percent(ctx, 2, 1), 70);
    EXPECT_EQ(spare_rebuild_percent(ctx, 2, 0), -1);
}

// The table is shared by the process, so the count is cleared before and after. Slot, logical
// drive and spare together are the key: the second call with 3, 0, 9 replaces status 0x11 by 0x15
// and adds no record.
TEST(ArraySpareStatus, UpdateAppendAndFull) {
    arx().spare_status_count = 0;
    EXPECT_EQ(put_spare_status(3, 0, 9, 0x11), 0);
    EXPECT_EQ(put_spare_status(3, 0, 9, 0x15), 0);
    EXPECT_EQ(arx().spare_status_count, 1);
    EXPECT_EQ(arx().spare_status_map[0].status, 0x15);
    // One record is already there, so counting from 1 fills the table exactly to its limit. The
    // next new key is refused and the count stays.
    for (int i = 1; i < ARX_MAX_SPARE_RECS; ++i) EXPECT_EQ(put_spare_status(3, 1, i, 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(put_spare_status(4, 1, 1, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("full"), std::string::npos);
    EXPECT_EQ(arx().spare_status_count, ARX_MAX_SPARE_RECS);
    arx().spare_status_count = 0;
}

TEST(ArraySpareStatus, MissingRecordIsToldThroughTheLogLine) {
    // Sets up the log prefix that the last check looks for.
    agentlog_init("/usr/sbin/vxaarrayd");
    arx().spare_status_count = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetSpareStatus(2, 1, 7), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text = "GetSpareStatus Error: slot 2 logic drive id 1 spare id 7 \n";
    // Must hold before the substr below, where the unsigned difference of the sizes would wrap
    // round on a shorter output.
    ASSERT_GE(err.size(), text.size());
    // Only the end of the output is compared, because the log prefix stands before the text. The
    // blank before the line end is part of the message.
    EXPECT_EQ(err.substr(err.size() - text.size()), text);
    EXPECT_NE(err.find(log_prefix()), std::string::npos) << err;
}

// The slot is cut to one byte: 300 - 256 is 44. Marking such a slot leaves no trace, and asking
// for it gives 0 just like a drive that was not seen.
TEST(ArrayDriveSeen, EightBitSlotAndDrive) {
    mark_drive_seen(3, 5);
    EXPECT_EQ(drive_was_seen(3, 5), 1);
    EXPECT_EQ(drive_was_seen(3, 6), 0);
    mark_drive_seen(300, 5);  // 300 as a byte is 44: outside the tables
    EXPECT_EQ(drive_was_seen(300, 5), 0);
}

}  // namespace
