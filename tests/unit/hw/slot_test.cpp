/*
 * Checks the PCI slot lookup, the search for the firmware's routing table and the loaded-driver
 * test. A machine document is laid out by hw_root_dir, and the lookups run through in_child,
 * because a failed set-up ends the process and because the text they print is part of the result.
 * The routing table checks need no machine and work on byte vectors, while the driver cases switch
 * the root in the test process.
 */
#include <cstring>

#include "agent/devices/pcibios.h"
#include "hwroot.h"

namespace {

// One function 0 of a device. Vendor and device ids are the same for each, so only subsys_id tells
// the controllers apart in the results. A secondary of -1 means the function is no bridge, and the
// key is left out.
sim_json fn(int bus, int dev, const char* cls, int subsys_id, int secondary = -1)
{
    sim_json f = {{"bus", bus},
                  {"dev", dev},
                  {"fn", 0},
                  {"vendor", "0x4E56"},
                  {"device", "0x0046"},
                  {"class", cls},
                  {"subsys_vendor", "0x4E56"},
                  {"subsys_id", subsys_id}};
    if (secondary >= 0)
        f["secondary_bus"] = secondary;
    return f;
}

// Bus 0: a controller at 5, a bridge at 15 to bus 2; bus 2: a controller at 5 and a bridge at
// 1 to bus 3; bus 3: a controller at 2.
sim_json machine(sim_json pir_entries)
{
    // The routing entries come from the caller, so a test can give slots to some devices and leave
    // others out on the same bus layout.
    return {
        {"pci",
         {fn(0, 0, "0x060000", 0), fn(0, 5, "0x010400", 0x4070), fn(0, 15, "0x060400", 0, 2),
          fn(2, 5, "0x010400", 0x4080), fn(2, 1, "0x060400", 0, 3), fn(3, 2, "0x010400", 0x4090)}},
        {"pir", {{"entries", pir_entries}}}};
}

// Here dev is the bare device number, while the lookups take devfn, the device shifted left by 3
// plus the function: device 5 is 5 << 3 = 40.
sim_json entry(int bus, int dev, int slot) { return {{"bus", bus}, {"dev", dev}, {"slot", slot}}; }

// Returns the result as text because it is used in a child, whose memory the parent never sees;
// stdout carries it back. The record starts zeroed, so a field the lookup does not fill prints as
// 0.
std::string lookup(int bus, int devfn)
{
    pci_slot_info info{};
    int ok = pci_find_controller_slot(&info, bus, devfn);
    char line[160];
    std::snprintf(line, sizeof line, "ok=%d slot=%u id=%04x:%04x class=%06x sub=%04x:%04x\n", ok,
                  info.slot, info.vendor, info.device, info.class_code, info.subsys_vendor,
                  info.subsys_id);
    return line;
}

TEST(SlotLookup, RoutingTableCases)
{
    const sim_json usual = {entry(0, 5, 3), entry(0, 15, 6)};
    // Device 2:5 has no entry of its own in the usual table, but the bridge at 0:15 leads to bus 2
    // and has slot 6, so the answer is 6. Bus 3 hangs from the bridge at 2:1, which has no entry,
    // and the search does not climb on to 0:15: the answer is 0xFF, no slot. With entries for both
    // 0:15 and 2:5, the bridge's message is still printed, but the later 9 is returned.
    struct Case {
        const char* name;
        sim_json pir;
        int bus, devfn;
        int slot;
        std::string out;  // what the lookup prints besides the result
    } cases[] = {
        {"direct match on bus 0", usual, 0, 5 << 3, 3, ""},
        {"behind a bridge", usual, 2, 5 << 3, 6,
         "Found Controller  <4e564080> in slot number <6>\n"},
        {"in neither place", usual, 0, 7 << 3, 0xFF, ""},
        {"two bridges deep", usual, 3, 2 << 3, 0xFF, ""},
        {"later direct match replaces a bridge match",
         {entry(0, 15, 6), entry(2, 5, 9)},
         2,
         5 << 3,
         9,
         "Found Controller  <4e564080> in slot number <6>\n"},
        {"empty table", sim_json::array(), 0, 5 << 3, 0xFF, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw_root_dir root(machine(c.pir));
        auto r =
            in_child(root, [&] { std::printf("slot=%d\n", pci_get_slot_number(c.bus, c.devfn)); });
        EXPECT_EQ(r.status, 0);
        // The lookup's own message must come first, since the result is printed only after it
        // returns.
        EXPECT_EQ(r.out, c.out + "slot=" + std::to_string(c.slot) + "\n");
    }
}

TEST(SlotLookup, FillsTheControllersIdentity)
{
    hw_root_dir root(machine({entry(0, 5, 3), entry(0, 15, 6)}));
    auto direct = in_child(root, [] { std::fputs(lookup(0, 5 << 3).c_str(), stdout); });
    EXPECT_EQ(direct.out, "ok=1 slot=3 id=4e56:0046 class=010400 sub=4e56:4070\n");
    // The identity must be that of the controller behind the bridge, 4e56:4080, and not the
    // bridge's, whose subsystem id is 0; only the slot comes from the bridge.
    auto bridged = in_child(root, [] { std::fputs(lookup(2, 5 << 3).c_str(), stdout); });
    EXPECT_EQ(bridged.out,
              "Found Controller  <4e564080> in slot number <6>\n"
              "ok=1 slot=6 id=4e56:0046 class=010400 sub=4e56:4080\n");
}

TEST(SlotLookup, SetUpFailuresEndWithStatus255)
{
    // Shared by the four cases in which memory opens but yields no acceptable table.
    const char* no_table =
        "PCIBiosDetect: Could not seek to memory address 10000 !\n"
        "Could not detect PCI Bios space in the memory!\n";
    sim_json no_mem = machine({entry(0, 5, 3)});
    no_mem["mem"] = false;
    sim_json short_mem = machine({entry(0, 5, 3)});
    // The table at 0xF0000 lies below the end of memory, yet the lookup must fail: the firmware
    // area has to be readable beyond 0xF8000 too.
    short_mem["mem_size"] = 0xF8000;
    short_mem["pir"]["at"] = 0xF0000;
    sim_json no_pir = machine({entry(0, 5, 3)});
    no_pir.erase("pir");
    sim_json bad_sum = machine({entry(0, 5, 3)});
    bad_sum["pir"]["checksum_error"] = 1;
    sim_json bad_version = machine({entry(0, 5, 3)});
    bad_version["pir"]["version"] = 0x0200;
    sim_json no_config = machine({entry(0, 5, 3)});
    no_config.erase("pci");
    struct Case {
        const char* name;
        sim_json m;
        std::string out;
    } cases[] = {
        {"no memory device", no_mem, "Unable to open /dev/mem device node \n"},
        {"memory ends before the firmware area", short_mem, no_table},
        {"no routing table", no_pir, no_table},
        {"bad checksum", bad_sum, no_table},
        {"unknown version", bad_version, no_table},
        {"no configuration space", no_config, "PCI Bios 32 Service not present \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw_root_dir root(c.m);
        // Nothing may follow the call: if it returned, the child would end with status 0 and not
        // 255.
        auto r = in_child(root, [] { pci_get_slot_number(0, 5 << 3); });
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
    }
}

// A firmware area built by hand: header fields, entries and checksum as the table's layout has
// them, independent of the emulator's builder.
std::vector<uint8_t> area_with(size_t at, std::vector<uint8_t> table)
{
    // The area keeps its 0x200 bytes, so the offset plus the table's length must fit in it.
    std::vector<uint8_t> area(0x200, 0);
    std::copy(table.begin(), table.end(), area.begin() + long(at));
    return area;
}

// Size is given apart from the number of entries, so that the header can claim a length the table
// does not have. Version and size are stored low byte first.
std::vector<uint8_t> table(uint16_t version, uint16_t size, int entries, int sum_fix)
{
    std::vector<uint8_t> t(32 + 16 * entries, 0);
    std::memcpy(t.data(), "$PIR", 4);
    t[4] = uint8_t(version), t[5] = uint8_t(version >> 8);
    t[6] = uint8_t(size), t[7] = uint8_t(size >> 8);
    // Entries are 16 bytes each after the 32-byte header: bus at +0, devfn at +1, slot at +14.
    // Entry 1 thus has devfn 8 at byte 49 and slot 2 at byte 62.
    for (int i = 0; i < entries; ++i)
        t[32 + 16 * i] = 0, t[33 + 16 * i] = uint8_t(i << 3), t[46 + 16 * i] = uint8_t(i + 1);
    uint8_t s = 0;
    for (uint8_t b : t)
        s = uint8_t(s + b);
    // Byte 31 is still zero while the sum is taken, so storing the negated sum brings the whole
    // table to 0 modulo 256. A sum_fix of 1 leaves it at 1, a bad checksum.
    t[31] = uint8_t(-s + sum_fix);
    return t;
}

TEST(SlotLookup, RoutingTableChecks)
{
    // A valid size is 32 plus 16 for each entry: 64 for two, 32 for none. Size 40 would leave half
    // an entry; since the area after the table is zero, its checksum still holds and the size
    // alone must refuse it.
    struct Case {
        const char* name;
        std::vector<uint8_t> area;
        std::optional<size_t> at;
    } cases[] = {
        {"valid at 0x40", area_with(0x40, table(0x0100, 64, 2, 0)), 0x40},
        {"no entries", area_with(0x10, table(0x0100, 32, 0, 0)), 0x10},
        {"bad checksum", area_with(0x40, table(0x0100, 64, 2, 1)), std::nullopt},
        {"version 2.0", area_with(0x40, table(0x0200, 64, 2, 0)), std::nullopt},
        {"size below the header", area_with(0x40, table(0x0100, 16, 0, 0)), std::nullopt},
        {"size not whole entries", area_with(0x40, table(0x0100, 40, 0, 0)), std::nullopt},
        {"size past the area", area_with(0x40, table(0x0100, 0x200, 0, 0)), std::nullopt},
        {"off a 16-byte boundary", area_with(0x48, table(0x0100, 32, 0, 0)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> area = c.area;
        area.resize(0x200);
        EXPECT_EQ(pir_locate(area), c.at);
    }
    // A bad candidate does not hide a good one after it.
    auto area = area_with(0x40, table(0x0100, 64, 2, 1));
    // This table takes 48 bytes at 0x100, clear of the bad one, which ends at 0x80.
    auto good = table(0x0100, 48, 1, 0);
    std::copy(good.begin(), good.end(), area.begin() + 0x100);
    EXPECT_EQ(pir_locate(area), 0x100u);
}

TEST(DriverLoaded, EachName)
{
    const std::string arx = "Character devices:\n  1 mem\n\nBlock devices:\n 72 arx\n";
    const std::string nciss = "Character devices:\n  1 mem\n\nBlock devices:\n104 nciss\n";
    const std::string long_line = std::string(300, 'x') + " nciss\n";
    // Each name has its own evidence: vivedaru needs an arx line in /proc/devices, nciss a line
    // with its own name, nvxfc only the file under /proc/scsi. The name arx itself is not known,
    // so it gives 0 even when it is listed.
    struct Case {
        const char* name;
        std::optional<std::string> devices;
        bool fc_file;
        const char* driver;
        int want;
    } cases[] = {
        {"arx listed", arx, false, "vivedaru", 1},
        {"arx absent", nciss, false, "vivedaru", 0},
        {"nciss listed", nciss, false, "nciss", 1},
        {"nciss absent", arx, false, "nciss", 0},
        {"name past the first 128 bytes of a line", long_line, false, "nciss", 1},
        {"no /proc/devices", std::nullopt, false, "nciss", 0},
        {"fibre-channel file present", std::nullopt, true, "nvxfc", 1},
        {"fibre-channel file absent", arx, false, "nvxfc", 0},
        {"unknown name", arx, true, "arx", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_json m = {{"files", sim_json::object()}};
        // Without a value the file is left out altogether, which is not the same as an empty one.
        if (c.devices)
            m["files"]["/proc/devices"] = *c.devices;
        if (c.fc_file)
            m["files"]["/proc/scsi/nvxfcTS"] = "";
        hw_root_dir root(m);
        root.use();
        EXPECT_EQ(driver_loaded(c.driver), c.want);
    }
}

}  // namespace
