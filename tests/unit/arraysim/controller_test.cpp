// The emulated drive-array controller against byte vectors written by hand from the documented
// layouts: the first-generation pass-through block (command at 0, unit | 80h at 2, block at 4,
// data from 272; SCSI request at 272 for 91h), the second-generation 84-byte record (LUN at 0,
// CDB length 8, direction in bits 6-7 of 9, CDB at 12, command status at 30, size at 76), and
// the controller's replies (little-endian) and SCSI data (big-endian).
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "sim/models/array_controller.h"
#include "sim/sim.h"

namespace {

using bytes = std::vector<uint8_t>;

// One controller with two logical drives, five drives (one failed, one a spare), a storage
// box on bus 0 and a tape at SCSI id 5 on bus 1.
sim_json controller(const char* model)
{
    return sim_json::parse(std::string(R"({"model": ")") + model + R"(",
      "pci": {"bus": 2, "dev": 4, "fn": 0}, "board_id": "0x40504E56", "driver_version": "2.4.50",
      "identify": {"firmware": "2.50", "bus_count": 2, "product_rev": "B"},
      "logical_drives": [
        {"status": 0, "drives": [0, 1], "spares": [2], "fault_tolerance": 1, "cylinders": 1000,
         "heads": 64, "sectors": 32, "stripe_blocks": 32, "block_total": 2048000,
         "blocks": 2048000, "spare_status": 1, "accelerated": true,
         "perf": {"writes": 100, "reads": 200}},
        {"status": 1, "drives": [3, 4], "blocks_left": 1000, "replaced": {"2": 3}}],
      "drives": [
        {"number": 0, "blocks": 4194304, "model": "NVX 36GB", "serial": "SN0",
         "firmware": "HPB1", "monitor": {"UsedReallocs": 7, "DrqTimeouts": 65535},
         "functional": [[60, 50], [0, 0], [0, 0]], "thresholds": {"RefHours": 6000},
         "controls": {"UsedReallocs": "0x3000"}, "threshold_passed": true},
        {"number": 1}, {"number": 2}, {"number": 3, "failed": true}, {"number": 4}],
      "accelerator": {"flags": 1, "memory": 16, "total_memory": 16, "batteries": 2,
                      "battery_map_a": 3, "memory_unit": 10},
      "subsystem": {"serial": "CTLSERIAL", "accel_serial": "ACCSERIAL"},
      "buses": [{"vendor": "NORVEX", "model": "DISK BOX", "box_id": "1E4E DT",
                 "firmware": "1.10", "serial": "BOX0001", "fan": "degraded", "board_rev": 3}],
      "bus_devices": [{"bus": 1, "target": 5, "vendor": "NORVEX", "product": "DLT8000",
                       "revision": "0102", "serial": "TAPE0001",
                       "log": {"0x02": {"2": 7, "3": 1, "5": 1000, "6": 0}}}]
    })");
}

struct reply {
    int result = 0, err = 0;
    bytes block, data;
    std::string note;
};

reply ask(sim_json& dev, uint64_t code, bytes block, bytes data = {},
          uint32_t addr_offset = 80, sim_json* machine = nullptr)
{
    hw_wire_request req;
    req.kind = HW_WIRE_REQUEST;
    req.code = code;
    req.descs.push_back({uint32_t(block.size()), -1, 0});
    req.bufs.emplace_back(block);
    if (!data.empty() || addr_offset != 80) {
        req.descs.push_back({uint32_t(data.size()), 0, addr_offset});
        req.bufs.emplace_back(data);
    }
    std::string node = "/dev/x";
    sim_json none = sim_json::object();
    sim_call c{node, dev, machine ? *machine : none, req, 0, 0, -1, 0, {}};
    sim_answer(c);
    return {c.result, c.err, block, data, c.note};
}

constexpr uint64_t ARXPASSTHRU = 0x28282929;
constexpr uint64_t PASSTHRU = 0xC054420B;

// First-generation BMIC block: size + 1296 bytes.
reply first_gen(sim_json& dev, uint8_t cmd, uint8_t unit, uint32_t block, size_t size,
                sim_json* machine = nullptr)
{
    bytes b(size + 1296, 0xEE);
    std::fill(b.begin(), b.begin() + 272, 0);
    b[0] = cmd;
    b[2] = uint8_t(unit | 0x80);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = uint8_t(block >> (8 * i));
    reply r = ask(dev, ARXPASSTHRU, b, {}, 80, machine);
    r.data.assign(r.block.begin() + 272, r.block.begin() + 272 + long(size));
    return r;
}

// Second-generation record around a CDB; LUN address and direction as given.
bytes record(const bytes& cdb, unsigned dir, uint16_t size, const bytes& lun = bytes(8, 0))
{
    bytes r(84, 0);
    std::copy(lun.begin(), lun.end(), r.begin());
    r[8] = uint8_t(cdb.size());
    r[9] = uint8_t(dir << 6 | 4 << 3);
    std::copy(cdb.begin(), cdb.end(), r.begin() + 12);
    r[76] = uint8_t(size);
    r[77] = uint8_t(size >> 8);
    return r;
}

// A BMIC CDB of the drive-array agent: 26h/27h, unit, block bytes, command, size.
bytes bmic(uint8_t op, uint8_t cmd, uint8_t unit, bytes block4, uint16_t size, size_t len = 10)
{
    bytes c(len, 0);
    c[0] = op, c[1] = unit;
    std::copy(block4.begin(), block4.end(), c.begin() + 2);
    c[6] = cmd, c[7] = uint8_t(size >> 8), c[8] = uint8_t(size);
    return c;
}

reply second_gen(sim_json& dev, const bytes& cdb, unsigned dir, uint16_t size,
                 const bytes& lun = bytes(8, 0), sim_json* machine = nullptr)
{
    return ask(dev, PASSTHRU, record(cdb, dir, size, lun), bytes(size, 0xEE), 80, machine);
}

uint16_t status_of(const reply& r) { return uint16_t(r.block[30] | r.block[31] << 8); }

bytes at(const bytes& d, size_t off, size_t n) { return bytes(d.begin() + long(off), d.begin() + long(off + n)); }

bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

// The same reply through both drivers.
struct both {
    reply first, second;
};

both on_both(uint8_t cmd, uint8_t unit, uint32_t block, uint16_t size, bytes cdb_block)
{
    sim_json a = controller("arx"), n = controller("nciss");
    both r{first_gen(a, cmd, unit, block, size),
           second_gen(n, bmic(0x26, cmd, unit, cdb_block, size), 2, size)};
    EXPECT_EQ(r.first.result, 0) << r.first.note;
    EXPECT_EQ(r.second.result, 0) << r.second.note;
    EXPECT_EQ(status_of(r.second), 0) << r.second.note;
    EXPECT_EQ(r.first.data, r.second.data) << "the two drivers carry one controller";
    return r;
}

TEST(ArrayControllerReplies, IdentifyController)
{
    both r = on_both(0x11, 0, 0, 512, {0, 0, 0, 0});
    const bytes& d = r.second.data;
    EXPECT_EQ(d[0], 2);                                              // logical drives
    EXPECT_EQ(at(d, 5, 4), text("2.50"));                            // firmware
    EXPECT_EQ(at(d, 18, 4), (bytes{0x1F, 0, 0, 0}));                 // drives 0-4 present
    EXPECT_EQ(at(d, 26, 4), (bytes{0x56, 0x4E, 0x50, 0x40}));        // board id
    EXPECT_EQ(at(d, 31, 4), (bytes{0x20, 0, 0, 0}));                 // tape at id 5
    EXPECT_EQ(d[40], 'B');
    EXPECT_EQ(d[44], 2);
    EXPECT_EQ(d[511], 0);
}

TEST(ArrayControllerReplies, LogicalDrives)
{
    // 12h of the degraded logical drive: unit status, failed drive 3, blocks left, the
    // replaced drive of spare 2.
    both st = on_both(0x12, 1, 0, 1024, {0, 0, 0, 0});
    const bytes& s = st.second.data;
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(at(s, 1, 4), (bytes{0x08, 0, 0, 0}));
    EXPECT_EQ(at(s, 421, 4), (bytes{0xE8, 0x03, 0, 0}));
    EXPECT_EQ(s[499 + 2], 3);

    // 50h of logical drive 0: geometry, drive map, stripe, spare map, block total.
    both cf = on_both(0x50, 0, 0, 512, {0, 0, 0, 0});
    const bytes& c = cf.second.data;
    EXPECT_EQ(at(c, 12, 2), (bytes{1, 0}));
    EXPECT_EQ(at(c, 30, 2), (bytes{0xE8, 0x03}));
    EXPECT_EQ(c[32], 64);
    EXPECT_EQ(c[44], 32);
    EXPECT_EQ(at(c, 46, 4), (bytes{0x03, 0, 0, 0}));
    EXPECT_EQ(at(c, 50, 2), (bytes{32, 0}));
    EXPECT_EQ(at(c, 52, 2), (bytes{0x04, 0}));
    EXPECT_EQ(at(c, 78, 4), (bytes{0x00, 0x40, 0x1F, 0x00}));

    // 10h: block size and count; a unit that does not exist answers zeros (block size 0).
    both id = on_both(0x10, 0, 0, 512, {0, 0, 0, 0});
    EXPECT_EQ(at(id.second.data, 0, 6), (bytes{0x00, 0x02, 0x00, 0x40, 0x1F, 0x00}));
    both none = on_both(0x10, 7, 0, 512, {0, 0, 0, 0});
    EXPECT_EQ(at(none.second.data, 0, 2), (bytes{0, 0}));
    both unconf = on_both(0x12, 7, 0, 1024, {0, 0, 0, 0});
    EXPECT_EQ(unconf.second.data[0], 2);
}

TEST(ArrayControllerReplies, PhysicalDrive)
{
    // 15h with block a << 24: CDB[2] is the drive address on the second-generation driver.
    both id = on_both(0x15, 0, 0x00000000, 128, {0, 0, 0, 0});
    const bytes& d = id.second.data;
    EXPECT_EQ(at(d, 2, 2), (bytes{0x00, 0x02}));
    EXPECT_EQ(at(d, 4, 4), (bytes{0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(at(d, 12, 10), text("NVX 36GB  "));

    // A0h mode 0 (block 0x200) and mode 1 (0x10200): serial, counters, functional tests.
    both m0 = on_both(0xA0, 0, 0x00000200, 256, {0, 0, 2, 0});
    EXPECT_EQ(at(m0.second.data, 0, 4), text("SN0 "));
    EXPECT_EQ(at(m0.second.data, 146, 4), (bytes{7, 0, 0, 0}));
    EXPECT_EQ(at(m0.second.data, 150, 2), (bytes{0xFF, 0xFF}));
    EXPECT_EQ(at(m0.second.data, 136, 2), (bytes{60, 0}));
    both m1 = on_both(0xA0, 0, 0x00010200, 256, {0, 1, 2, 0});
    EXPECT_EQ(at(m1.second.data, 20, 4), text("HPB1"));
    EXPECT_EQ(at(m1.second.data, 136, 2), (bytes{50, 0}));

    // A2h thresholds, A4h controls (monitored by default, 0x3000 where violated), A3h bits.
    both thr = on_both(0xA2, 0, 0, 160, {0, 0, 0, 0});
    EXPECT_EQ(at(thr.second.data, 2, 4), (bytes{0x70, 0x17, 0, 0}));
    both ctl = on_both(0xA4, 0, 0, 212, {0, 0, 0, 0});
    EXPECT_EQ(at(ctl.second.data, 146, 2), (bytes{0x00, 0x30}));
    EXPECT_EQ(at(ctl.second.data, 68, 2), (bytes{0x00, 0x20}));
    EXPECT_EQ(at(ctl.second.data, 72, 2), (bytes{0, 0})) << "a plain counter has no control";
    both a3 = on_both(0xA3, 0, 0, 256, {0, 0, 0, 0});
    EXPECT_EQ(at(a3.second.data, 0, 2), (bytes{1, 0}));

    // A bay without a drive: the controller refuses; the first-generation request fails.
    sim_json n = controller("nciss"), a = controller("arx");
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0x15, 0, {9, 0, 0, 0}, 128), 2, 128)), 4);
    reply f = first_gen(a, 0x15, 0, 9u << 24, 128);
    EXPECT_EQ(f.result, -1);
    EXPECT_EQ(f.err, EIO);
}

TEST(ArrayControllerReplies, StorageBoxAccelerator)
{
    // 65h, block = bus index 0: texts, the box flag, status bits (fan degraded), serial.
    both bx = on_both(0x65, 0, 0, 536, {0, 0, 0, 0});
    const bytes& b = bx.second.data;
    EXPECT_EQ(at(b, 8, 8), text("NORVEX  "));
    EXPECT_EQ(at(b, 16, 8), text("DISK BOX"));
    EXPECT_EQ(at(b, 25, 7), text("1E4E DT"));
    EXPECT_EQ(at(b, 32, 4), text("1.10"));
    EXPECT_EQ(b[36], 1);
    EXPECT_EQ(b[107], 0x00);  // failure bits
    EXPECT_EQ(b[108], 0x00);  // temperature bits
    EXPECT_EQ(b[109], 0x0F);  // fan, sensor, panel, power supply present
    EXPECT_EQ(b[131], 0x01);  // fan degraded
    EXPECT_EQ(b[133], 3);
    EXPECT_EQ(at(b, 268, 8), (bytes{'B', 'O', 'X', '0', '0', '0', '1', 0}));
    both none = on_both(0x65, 0, 1, 536, {0, 0, 0, 1});
    EXPECT_EQ(none.second.data[36], 0) << "bus 1 has no box";

    // C1h: the map of logical drives not using the accelerator, memory, flags, batteries,
    // memory unit.
    both ac = on_both(0xC1, 0, 0, 512, {0, 0, 0, 0});
    const bytes& c = ac.second.data;
    EXPECT_EQ(at(c, 0, 4), (bytes{2, 0, 0, 0}));
    EXPECT_EQ(at(c, 6, 2), (bytes{16, 0}));
    EXPECT_EQ(at(c, 32, 4), (bytes{1, 0, 0, 0}));
    EXPECT_EQ(at(c, 40, 4), (bytes{2, 0, 3, 0}));
    EXPECT_EQ(c[217], 10);

    // 66h: the two subsystem texts at 44 and 76.
    both ss = on_both(0x66, 0, 0, 512, {0, 0, 0, 0});
    EXPECT_EQ(at(ss.second.data, 44, 10), (bytes{'C', 'T', 'L', 'S', 'E', 'R', 'I', 'A', 'L', 0}));
    EXPECT_EQ(at(ss.second.data, 76, 9), text("ACCSERIAL"));
}

TEST(ArrayControllerReplies, TapeInquiryAndLogSense)
{
    // 92h, target address T << 24 on the first-generation driver and T, least significant
    // byte first in CDB[2..5], on the second.
    sim_json a = controller("arx"), n = controller("nciss");
    reply f = first_gen(a, 0x92, 0, 5u << 24, 802);
    reply s = second_gen(n, bmic(0x26, 0x92, 0, {5, 0, 0, 0}, 802, 16), 2, 802);
    ASSERT_EQ(f.result, 0);
    ASSERT_EQ(status_of(s), 0) << s.note;
    EXPECT_EQ(f.data, s.data);
    const bytes& d = s.data;
    EXPECT_EQ(d[14], 1);                                   // sequential access
    EXPECT_EQ(at(d, 14 + 8, 8), text("NORVEX  "));
    EXPECT_EQ(at(d, 14 + 16, 16), text("DLT8000         "));
    EXPECT_EQ(at(d, 14 + 32, 4), text("0102"));
    EXPECT_EQ(at(d, 280 + 4, 10), text("TAPE0001  "));
    EXPECT_EQ(at(d, 546 + 8, 8), text("NORVEX  "));
    EXPECT_EQ(at(d, 546 + 32, 4), text("0102"));
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0x92, 0, {6, 0, 0, 0}, 802, 16), 2, 802)), 4);

    // LOG SENSE page 2 to bus 1, id 5: second-generation LUN bytes 6 and 7, first-generation
    // command 91h with the SCSI request at 272 (bus - 1) and the data buffer at 12/16.
    const bytes cdb = {0x4D, 0, 0x42, 0, 0, 0, 0, 0x04, 0x00, 0};
    const bytes page2 = {0x02, 0, 0, 0x20, 0, 2, 0, 4, 0, 0, 0, 7, 0, 3, 0, 4, 0, 0, 0, 1,
                         0, 5, 0, 4, 0, 0, 0x03, 0xE8, 0, 6, 0, 4, 0, 0, 0, 0};
    reply ls = second_gen(n, cdb, 2, 1024, {0, 0, 0, 0, 0, 0, 5, 1});
    ASSERT_EQ(ls.result, 0) << ls.note;
    EXPECT_EQ(status_of(ls), 0);
    EXPECT_EQ(at(ls.data, 0, page2.size()), page2);
    bytes blk(1296, 0);
    blk[0] = 0x91;
    blk[16] = 0x00, blk[17] = 0x04;
    blk[272] = 5, blk[273] = 0, blk[272 + 13] = 10;
    std::copy(cdb.begin(), cdb.end(), blk.begin() + 272 + 30);
    reply lf = ask(a, ARXPASSTHRU, blk, bytes(1024, 0xEE), 12);
    ASSERT_EQ(lf.result, 0) << lf.note;
    EXPECT_EQ(at(lf.data, 0, page2.size()), page2);

    // Page 3Eh from the cleaning state: parameter 1's top byte, parameter 3 the count; an
    // offline tape fails the request.
    n["bus_devices"][0]["cleaning_required"] = true;
    n["bus_devices"][0]["cleaning_count"] = 4;
    bytes c3e = cdb;
    c3e[2] = 0x7E;
    reply cl = second_gen(n, c3e, 2, 1024, {0, 0, 0, 0, 0, 0, 5, 1});
    EXPECT_EQ(at(cl.data, 0, 20), (bytes{0x3E, 0, 0, 16, 0, 1, 0, 4, 0x04, 0, 0, 0,
                                         0, 3, 0, 4, 0, 0, 0, 4}));
    n["bus_devices"][0]["offline"] = true;
    EXPECT_EQ(second_gen(n, cdb, 2, 1024, {0, 0, 0, 0, 0, 0, 5, 1}).result, -1);
    EXPECT_EQ(status_of(second_gen(n, cdb, 2, 1024, {0, 0, 0, 0, 0, 0, 5, 2})), 4)
        << "no device at bus 2";
}

TEST(ArrayControllerFraming, RefusedAndLogged)
{
    sim_json n = controller("nciss");
    struct Case {
        const char* name;
        bytes rec;
        uint16_t buf;
        uint16_t status;
        const char* note;
    } cases[] = {
        {"identify framed as data to the controller",
         record(bmic(0x26, 0x11, 0, {0, 0, 0, 0}, 512), 1, 512), 512, 4, "(bad direction)"},
        {"sense blink state framed as data to the controller",
         record(bmic(0x26, 0x17, 0, {0, 0, 0, 0}, 512), 1, 512), 512, 4, "(bad direction)"},
        {"blink framed as data from the controller",
         record(bmic(0x27, 0x16, 0, {0, 0, 0, 0}, 512), 2, 512), 512, 4, "(bad direction)"},
        {"identify with a short buffer", record(bmic(0x26, 0x11, 0, {0, 0, 0, 0}, 256), 2, 256),
         256, 4, "(bad size)"},
        {"CDB size other than the record's", record(bmic(0x26, 0x11, 0, {0, 0, 0, 0}, 512), 2, 256),
         256, 4, "(CDB size differs"},
        {"a read sent as a BMIC write", record(bmic(0x27, 0x12, 0, {0, 0, 0, 0}, 1024), 2, 1024),
         1024, 4, "(read and write CDB swapped)"},
        {"start performance as documented", record(bmic(0x27, 0xA7, 0, {0, 0, 0, 0}, 8792), 2, 8792),
         8792, 0, "cmd a7 unit 0 block 0x00000000 dir 2 size 8792 status 0 raw 270000000000a7225800"},
        {"92h's target least significant byte first",
         record(bmic(0x26, 0x92, 0, {0x05, 0, 0, 0}, 802, 16), 2, 802), 802, 0,
         "cmd 92 unit 0 block 0x00000005"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply r = ask(n, PASSTHRU, c.rec, bytes(c.buf, 0xEE));
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(status_of(r), c.status) << r.note;
        EXPECT_NE(r.note.find(c.note), std::string::npos) << r.note;
    }
    // Data sent to the controller is not copied back; a refused read leaves the buffer alone.
    bytes blink(512, 0);
    blink[0] = 0x10, blink[8 + 133] = 1;
    reply w = ask(n, PASSTHRU, record(bmic(0x27, 0x16, 0, {0, 0, 0, 0}, 512), 1, 512), blink);
    EXPECT_EQ(status_of(w), 0);
    EXPECT_EQ(w.data, blink);
    reply bad = ask(n, PASSTHRU, record(bmic(0x26, 0x17, 0, {0, 0, 0, 0}, 512), 1, 512),
                    bytes(512, 0xEE));
    EXPECT_EQ(bad.data, bytes(512, 0xEE));
}

TEST(ArrayControllerFailures, InjectedPerCommandAndUnit)
{
    sim_json n = controller("nciss"), a = controller("arx");
    for (sim_json* d : {&n, &a})
        (*d)["fail"] = {{"0x12/1", -1}, {"0xA0/0", 2}, {"0xA8", {{"status", 7}}}};
    // Second-generation: a request error, or the driver ran it and the status says no.
    reply r = second_gen(n, bmic(0x26, 0x12, 1, {0, 0, 0, 0}, 1024), 2, 1024);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, EIO);
    EXPECT_NE(r.note.find("failed by the machine file"), std::string::npos) << r.note;
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0x12, 0, {0, 0, 0, 0}, 1024), 2, 1024)), 0);
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0xA0, 0, {0, 0, 2, 0}, 256), 2, 256)), 2);
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0xA0, 0, {1, 0, 2, 0}, 256), 2, 256)), 0);
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0xA8, 0, {0, 0, 1, 0}, 8792), 2, 8792)), 7);
    // First-generation: every failure is a failed request, and the data stays as sent.
    reply f = first_gen(a, 0xA0, 0, 0x200, 256);
    EXPECT_EQ(f.result, -1);
    EXPECT_EQ(first_gen(a, 0x12, 0, 0, 1024).result, 0);
    EXPECT_EQ(first_gen(a, 0x12, 1, 0, 1024).result, -1);
}

TEST(ArrayControllerBlink, CountsDownFromTheBlinkCommand)
{
    sim_json n = controller("nciss");
    sim_json machine = {{"clock_ms", 1000}};
    bytes blink(512, 0);
    blink[0] = 0xB8, blink[1] = 0x0B;  // 3000
    blink[136 + 5] = 1;                // drive id 5
    ask(n, PASSTHRU, record(bmic(0x27, 0x16, 0, {0, 0, 0, 0}, 512), 1, 512), blink, 80, &machine);
    auto sense = [&] {
        return second_gen(n, bmic(0x26, 0x17, 0, {0, 0, 0, 0}, 512), 2, 512, bytes(8, 0), &machine)
            .data;
    };
    bytes s = sense();
    EXPECT_EQ(at(s, 0, 4), (bytes{0xB8, 0x0B, 0, 0}));
    EXPECT_EQ(s[136 + 5], 1);
    machine["clock_ms"] = 1000 + 30000;  // 30 s at ten units a second
    EXPECT_EQ(at(sense(), 0, 4), (bytes{0x8C, 0x0A, 0, 0}));  // 2700
    machine["clock_ms"] = 1000 + 400000;
    s = sense();
    EXPECT_EQ(at(s, 0, 4), (bytes{0, 0, 0, 0}));
    EXPECT_EQ(s[136 + 5], 0) << "no marks once the time is up";
    // A time below 2 stops the blink at once.
    blink[0] = 1, blink[1] = 0;
    ask(n, PASSTHRU, record(bmic(0x27, 0x16, 0, {0, 0, 0, 0}, 512), 1, 512), blink, 80, &machine);
    EXPECT_EQ(at(sense(), 0, 4), (bytes{0, 0, 0, 0}));
}

// An extra command registered by another file, answering for every controller.
void extra_command(arc_ctx& x)
{
    arc_builtin(x);  // the model's own answer (unknown: invalid) ...
    x.status = 0;    // ... replaced by this one
    sim_put8(x.cmd.data, 0, x.cmd.params[3]);
    x.note = "extra";
}
ARC_COMMAND(0xEE, extra_command);

TEST(ArrayControllerExtension, HandlersAndExternalArrays)
{
    EXPECT_EQ(arc_register_command(0xEE, extra_command), -1) << "one handler a code";
    sim_json n = controller("nciss");
    n["arrays"] = sim_json::array({controller("array")});
    n["arrays"][0]["lun"] = "00 00 00 C0";
    n["arrays"][0]["drives"][1]["model"] = "EXT DRIVE";
    n["physical_luns"] = {{{"lun", "01 00 00 80 00 00 00 00"}}};

    // REPORT PHYSICAL LUNS: length (big-endian), then the 8-byte entries.
    bytes rpl = {0xC3, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0x48, 0, 0};
    reply l = second_gen(n, rpl, 2, 8008);
    EXPECT_EQ(status_of(l), 0) << l.note;
    EXPECT_EQ(at(l.data, 0, 24), (bytes{0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0,
                                        1, 0, 0, 0x80, 0, 0, 0, 0}));
    // INQUIRY of the array's LUN: storage array, the maker's vendor and product.
    const bytes lun = {0, 0, 0, 0xC0, 0, 0, 0, 0};
    reply q = second_gen(n, {0x12, 0, 0, 0, 96, 0}, 2, 96, lun);
    EXPECT_EQ(q.data[0], 0x0C);
    EXPECT_EQ(at(q.data, 8, 8), text("NORVEX  "));
    EXPECT_EQ(at(q.data, 16, 16), text("ARRAY CONTROLLER"));
    // BMIC to the LUN in the fibre-channel framing: 15h's drive in parameter 3 (CDB[5]),
    // 256 bytes, data from the controller.
    reply d = second_gen(n, bmic(0x26, 0x15, 0, {0, 0, 0, 1}, 256), 2, 256, lun);
    EXPECT_EQ(status_of(d), 0) << d.note;
    EXPECT_EQ(at(d.data, 12, 9), text("EXT DRIVE"));
    EXPECT_NE(d.note.find("lun 000000c000000000"), std::string::npos) << d.note;
    // The extension answers on the array too; a LUN nobody lists is refused.
    reply e = second_gen(n, bmic(0x26, 0xEE, 0, {0, 0, 0, 9}, 16), 2, 16, lun);
    EXPECT_EQ(status_of(e), 0);
    EXPECT_EQ(e.data[0], 9);
    EXPECT_NE(e.note.find("(extra)"), std::string::npos);
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0x11, 0, {0, 0, 0, 0}, 512), 2, 512,
                                   {0, 0, 0, 0xC1, 0, 0, 0, 0})),
              4);
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0x11, 0, {0, 0, 0, 0}, 512), 2, 512,
                                   {1, 0, 0, 0x80, 0, 0, 0, 0})),
              4)
        << "a LUN that is no array controller takes no BMIC command";
}

TEST(ArrayControllerReplies, FibreChannelLayouts)
{
    // The same drive behind a LUN in the fibre-channel agent's framing: 15h with bus, bay,
    // serial and firmware; A0h mode 0 with serial, firmware and model; A4h's short layout;
    // A2h's thresholds of the watched items; 17h's total and time gone.
    sim_json n = controller("nciss");
    n["arrays"] = sim_json::array({controller("array")});
    n["arrays"][0]["lun"] = "00 00 00 C0";
    n["arrays"][0]["drives"][0]["thresholds"]["FunctTest1"] = 80;
    n["arrays"][0]["blink"] = {{"time", 300}, {"started_ms", 0}, {"marks", {5}}};
    sim_json machine = {{"clock_ms", 10000}};
    const bytes lun = {0, 0, 0, 0xC0, 0, 0, 0, 0};
    reply id = second_gen(n, bmic(0x26, 0x15, 0, {0, 0, 0, 0}, 256), 2, 256, lun);
    EXPECT_EQ(at(id.data, 0, 2), (bytes{0, 0}));
    EXPECT_EQ(at(id.data, 52, 3), text("SN0"));
    EXPECT_EQ(at(id.data, 92, 4), text("HPB1"));
    EXPECT_EQ(id.data[101], 1);
    reply m0 = second_gen(n, bmic(0x26, 0xA0, 0, {0, 0, 2, 0}, 256), 2, 256, lun);
    EXPECT_EQ(at(m0.data, 0, 4), text("SN0 "));
    EXPECT_EQ(at(m0.data, 20, 8), text("HPB1    "));
    EXPECT_EQ(at(m0.data, 28, 8), text("NVX 36GB"));
    EXPECT_EQ(at(m0.data, 146, 4), (bytes{7, 0, 0, 0}));
    reply ctl = second_gen(n, bmic(0x26, 0xA4, 0, {0, 0, 0, 0}, 128), 2, 128, lun);
    EXPECT_EQ(status_of(ctl), 0) << ctl.note;
    EXPECT_EQ(at(ctl.data, 28, 2), (bytes{0, 0x20}));
    EXPECT_EQ(at(ctl.data, 40, 2), (bytes{0, 0x30}));
    reply thr = second_gen(n, bmic(0x26, 0xA2, 0, {0, 0, 0, 0}, 160), 2, 160, lun);
    EXPECT_EQ(at(thr.data, 46, 2), (bytes{80, 0}));
    reply bl = second_gen(n, bmic(0x26, 0x17, 0, {0, 0, 0, 0}, 512), 2, 512, lun, &machine);
    EXPECT_EQ(at(bl.data, 0, 8), (bytes{0x2C, 0x01, 0, 0, 100, 0, 0, 0}));
    EXPECT_EQ(bl.data[8 + 5], 1);
    // The drive-array agent's sizes are not this framing's.
    EXPECT_EQ(status_of(second_gen(n, bmic(0x26, 0xA4, 0, {0, 0, 0, 0}, 212), 2, 212, lun)), 4);
}

TEST(ArrayControllerState, DerivedMapsFollowTheDrives)
{
    // Pulling a drive clears its bit in the present map and marks it failed in its logical
    // drive; a big-map controller keeps one word per bus.
    sim_json n = controller("nciss");
    n["drives"][4]["present"] = false;
    reply id = second_gen(n, bmic(0x26, 0x11, 0, {0, 0, 0, 0}, 512), 2, 512);
    EXPECT_EQ(at(id.data, 18, 4), (bytes{0x0F, 0, 0, 0}));
    reply st = second_gen(n, bmic(0x26, 0x12, 1, {0, 0, 0, 0}, 1024), 2, 1024);
    EXPECT_EQ(at(st.data, 1, 4), (bytes{0x18, 0, 0, 0}));

    n["identify"]["flags"] = 0x80;
    n["identify"]["drives_per_bus"] = 8;
    n["drives"] = {{{"number", 0}}, {{"number", 9}}, {{"number", 10}, {"failed", true}}};
    n["logical_drives"][1]["drives"] = {9, 10};
    id = second_gen(n, bmic(0x26, 0x11, 0, {0, 0, 0, 0}, 512), 2, 512);
    EXPECT_EQ(at(id.data, 18, 4), (bytes{0, 0, 0, 0}));
    EXPECT_EQ(at(id.data, 54, 4), (bytes{0x01, 0, 0x06, 0}));
    EXPECT_EQ(at(id.data, 86, 4), (bytes{0x20, 0, 0, 0})) << "non-disk map of bus 1";
    st = second_gen(n, bmic(0x26, 0x12, 1, {0, 0, 0, 0}, 1024), 2, 1024);
    EXPECT_EQ(at(st.data, 539, 4), (bytes{0, 0, 0x04, 0}));
    reply cf = second_gen(n, bmic(0x26, 0x50, 1, {0, 0, 0, 0}, 512), 2, 512);
    EXPECT_EQ(at(cf.data, 98, 4), (bytes{0, 0, 0x06, 0}));
    // Drive address 0x89 (bit 7: big maps) is drive 9.
    reply pd = second_gen(n, bmic(0x26, 0x15, 0, {0x89, 0, 0, 0}, 128), 2, 128);
    EXPECT_EQ(status_of(pd), 0) << pd.note;
}

TEST(ArrayControllerState, BadEntriesAnswerAsAFailingDevice)
{
    sim_json n = controller("nciss");
    n["logical_drives"][0]["drives"] = "not a list";
    n["buses"][0]["vendor"] = 5;
    reply st = second_gen(n, bmic(0x26, 0x12, 0, {0, 0, 0, 0}, 1024), 2, 1024);
    EXPECT_EQ(st.result, 0);
    reply bx = second_gen(n, bmic(0x26, 0x65, 0, {0, 0, 0, 0}, 536), 2, 536);
    EXPECT_EQ(bx.result, 0);
    EXPECT_EQ(at(bx.data, 8, 2), text("  ")) << "a vendor that is no text is left blank";
    n["fail"] = "everything";
    EXPECT_EQ(second_gen(n, bmic(0x26, 0x11, 0, {0, 0, 0, 0}, 512), 2, 512).result, 0);
}

}  // namespace
