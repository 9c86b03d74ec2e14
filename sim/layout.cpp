/*
 * Turns a JSON machine description into a directory tree that stands in for the machine's proc,
 * dev and sys. sim_load_machine parses the description, and sim_layout clears the trees under a
 * root and writes them anew. The sim_build_pir, sim_config_space and sim_nvxpci_text helpers only
 * produce bytes or text, which layout then stores. sim_swap_trees puts trees laid out under a
 * second root in place of the ones in use. Failures come back as -1 or false with a message in
 * *err, which must not be null.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/sim.h"

namespace fs = std::filesystem;

namespace {

// The hardware trees a machine may fill; nothing outside them is written or removed.
constexpr const char* kTrees[] = {"proc", "dev", "sys"};

// A machine path such as "/proc/scsi/scsi" as a path under root, or empty when it leaves the
// hardware trees (an absolute escape, "..", or another top-level folder).
std::string under_root(const std::string& root, const std::string& path)
{
    // Normalizing comes before the tree check, so "/proc/../etc/x" becomes "etc/x" and is refused,
    // while "/proc/scsi/scsi" under root "/r" becomes "/r/proc/scsi/scsi".
    fs::path p = fs::path(path).relative_path().lexically_normal();
    if (p.empty() || *p.begin() == "..")
        return {};
    bool known = false;
    for (const char* t : kTrees)
        known |= *p.begin() == t;
    if (!known)
        return {};
    for (auto& part : p)
        if (part == "..")
            return {};
    return (fs::path(root) / p).string();
}

bool write_bytes(const std::string& path, const void* data, size_t n, std::string* err)
{
    // The result of create_directories is not looked at, because a missing folder makes the fopen
    // below fail and that is reported.
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, n, f) != n) {
        if (f)
            std::fclose(f);
        *err = "cannot write " + path;
        return false;
    }
    std::fclose(f);
    return true;
}

// The class number has three bytes, and the shift drops the lowest, the programming interface:
// 0x060400 gives 0x0604, a PCI-to-PCI bridge.
bool is_bridge(const sim_json& fn) { return (sim_num(fn, "class") >> 8) == 0x0604; }

}  // namespace

// Builds a header of 32 bytes followed by 16 bytes per entry, so two entries make 64 bytes.
// Anything not set from the JSON stays zero.
std::vector<uint8_t> sim_build_pir(const sim_json& pir)
{
    const sim_json empty = sim_json::array();
    const sim_json& entries = pir.contains("entries") ? pir["entries"] : empty;
    size_t n = entries.is_array() ? entries.size() : 0;
    std::vector<uint8_t> t(32 + 16 * n, 0);
    std::span<uint8_t> b(t);
    std::memcpy(t.data(), "$PIR", 4);
    sim_put16(b, 4, sim_num(pir, "version", 0x0100));
    // The description may state a size other than the real one, which lets a machine carry a
    // malformed table. The buffer itself keeps its true length.
    sim_put16(b, 6, sim_num(pir, "size", t.size()));
    for (size_t i = 0; i < n; ++i) {
        const sim_json& e = entries[i];
        size_t o = 32 + 16 * i;
        t[o] = static_cast<uint8_t>(sim_num(e, "bus"));
        // Device in the upper five bits, function in the lower three: device 3, function 1 is
        // 0x19.
        t[o + 1] = static_cast<uint8_t>(sim_num(e, "dev") << 3 | (sim_num(e, "fn") & 7));
        t[o + 14] = static_cast<uint8_t>(sim_num(e, "slot"));
    }
    // Must come after every other field is set and while byte 31 is still zero. The stored byte
    // brings the sum of the whole table to 0 modulo 256, so a sum of 0x34 stores 0xCC. A nonzero
    // checksum_error shifts the total by that amount.
    uint8_t sum = 0;
    for (uint8_t c : t)
        sum = static_cast<uint8_t>(sum + c);
    t[31] = static_cast<uint8_t>(-sum + sim_num(pir, "checksum_error", 0));
    return t;
}

// Builds the 256 bytes of configuration space from named fields, in little-endian order, then lets
// a raw "config" dump replace them from the start.
std::vector<uint8_t> sim_config_space(const sim_json& fn)
{
    std::vector<uint8_t> c(256, 0);
    std::span<uint8_t> b(c);
    uint64_t cls = sim_num(fn, "class");
    sim_put16(b, 0, sim_num(fn, "vendor", 0xFFFF));
    sim_put16(b, 2, sim_num(fn, "device", 0xFFFF));
    sim_put16(b, 4, sim_num(fn, "command", 0x0007));
    sim_put16(b, 6, sim_num(fn, "status", 0x0210));
    sim_put8(b, 8, sim_num(fn, "rev"));
    // Each call keeps only the low byte of what it is given, so class 0x060400 lands as 00, 04, 06
    // in bytes 9 to 11.
    sim_put8(b, 9, cls);
    sim_put8(b, 10, cls >> 8);
    sim_put8(b, 11, cls >> 16);
    sim_put8(b, 13, 0x40);
    bool bridge = is_bridge(fn);
    sim_put8(b, 14, (bridge ? 1 : 0) | (sim_num(fn, "multifunction") ? 0x80 : 0));
    const sim_json& bars = fn.contains("bars") ? fn["bars"] : sim_json::array();
    // A bridge header has room for two base addresses, because its bus numbers start at byte 24.
    // An ordinary function has six, filling bytes 16 to 39.
    for (size_t i = 0; i < bars.size() && i < (bridge ? 2u : 6u); ++i)
        sim_put32(b, 16 + 4 * i, sim_num_value(bars[i]));
    if (bridge) {
        sim_put8(b, 24, sim_num(fn, "bus"));
        sim_put8(b, 25, sim_num(fn, "secondary_bus"));
        // Without a subordinate bus the secondary one is used, which describes a bridge with no
        // further buses behind it.
        sim_put8(b, 26, sim_num(fn, "subordinate_bus", sim_num(fn, "secondary_bus")));
    } else {
        sim_put16(b, 44, sim_num(fn, "subsys_vendor"));
        sim_put16(b, 46, sim_num(fn, "subsys_id"));
    }
    uint64_t irq = sim_num(fn, "irq");
    sim_put8(b, 60, irq);
    // Interrupt pin 1 is INTA; a function without an irq reports no pin.
    sim_put8(b, 61, irq ? 1 : 0);
    // Applied last, so it wins over the named fields. A short dump leaves the bytes after it as
    // built above, a long one is cut at 256, and one that is not valid hex is ignored.
    if (fn.contains("config") && fn["config"].is_string()) {
        std::vector<uint8_t> raw;
        if (sim_hex_bytes(fn["config"].get<std::string>(), raw))
            std::copy_n(raw.begin(), std::min(raw.size(), c.size()), c.begin());
    }
    return c;
}

std::string sim_nvxpci_text(const sim_json& entries)
{
    std::string out = "Bus Dev Func VendorID DeviceID Slot\n";
    char line[128];
    for (const sim_json& e : entries) {
        std::snprintf(line, sizeof line, "%02x  %02x  %x    %04x     %04x    %2u\n",
                      unsigned(sim_num(e, "bus")), unsigned(sim_num(e, "dev")),
                      unsigned(sim_num(e, "fn")), unsigned(sim_num(e, "vendor")),
                      unsigned(sim_num(e, "device")), unsigned(sim_num(e, "slot")));
        out += line;
    }
    return out;
}

// Lists node and model of each device that is not absent. Only a JSON false in "present" hides a
// device; a number 0 does not. A missing model is passed on as an empty string, so that layout can
// refuse it by name.
std::vector<std::pair<std::string, std::string>> sim_device_nodes(const sim_json& machine)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (!machine.contains("devices") || !machine["devices"].is_array())
        return out;
    for (const sim_json& d : machine["devices"])
        // A device marked absent has no node, as when its driver is not loaded.
        if (d.is_object() && d.contains("node") && d["node"].is_string() &&
            !(d.contains("present") && d["present"] == false))
            out.emplace_back(d["node"].get<std::string>(),
                             d.contains("model") && d["model"].is_string()
                                 ? d["model"].get<std::string>()
                                 : std::string());
    return out;
}

bool sim_load_machine(const std::string& path, sim_json& out, std::string* err)
{
    std::ifstream in(path);
    if (!in) {
        *err = "cannot open machine file " + path;
        return false;
    }
    // The arguments turn exceptions off and allow comments in the file. A syntax error therefore
    // yields a discarded value, which the next test catches.
    out = sim_json::parse(in, nullptr, false, true);
    if (out.is_discarded() || !out.is_object()) {
        *err = "machine file " + path + " is not a JSON object";
        return false;
    }
    return true;
}

static int layout(const std::string& root, const sim_json& m, std::string* err);

// Swaps tree by tree, so each tree changes over separately. When a step fails, the trees before it
// are already in place. Both roots must lie on one file system, since rename cannot cross to
// another. After an exchange, next holds the former tree.
int sim_swap_trees(const std::string& root, const std::string& next, std::string* err)
{
    std::error_code ec;
    for (const char* t : kTrees) {
        const std::string now = (fs::path(root) / t).string(), fresh = (fs::path(next) / t).string();
        const bool have_now = fs::exists(now, ec), have_fresh = fs::exists(fresh, ec);
        int r = 0;
        if (have_fresh && have_now) {
            // One exchange: a reader finds the old tree or the new one, never neither.
            r = renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, now.c_str(), RENAME_EXCHANGE);
            if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without exchange: the gap is one rename long.
                fs::remove_all(now, ec);
                r = rename(fresh.c_str(), now.c_str());
            }
        } else if (have_fresh) {
            r = rename(fresh.c_str(), now.c_str());
        } else if (have_now) {
            r = rename(now.c_str(), fresh.c_str());  // gone from the new machine
        }
        if (r != 0) {
            *err = "cannot put " + fresh + " in place: " + std::strerror(errno);
            return -1;
        }
    }
    return 0;
}

int sim_layout(const std::string& root, const sim_json& m, std::string* err)
{
    // A field of the wrong JSON type is a bad machine file, not a reason to stop.
    try {
        // The JSON library throws when a value has an unexpected type; the handler below turns
        // that into an ordinary error return.
        return layout(root, m, err);
    } catch (const std::exception& e) {
        *err = std::string("bad machine: ") + e.what();
        return -1;
    }
}

// The steps run from general to specific. Each write truncates the file it finds, so a later step
// replaces an earlier one's text at the same path: generators, then "files", then the PCI, memory
// and nvxpci sections, and the device models last.
static int layout(const std::string& root, const sim_json& m, std::string* err)
{
    std::error_code ec;
    // Clearing first keeps files of a previously laid out machine from showing up in this one.
    for (const char* t : kTrees)
        fs::remove_all(fs::path(root) / t, ec);
    fs::create_directories(fs::path(root) / "proc", ec);
    // The memory image below is opened directly and does not create its folder, so dev has to
    // exist even when no file is written there.
    fs::create_directories(fs::path(root) / "dev", ec);

    for (sim_machine_files_fn gen : sim_machine_files_fns()) {
        std::vector<std::pair<std::string, std::string>> files;
        gen(m, files);
        for (auto& [path, text] : files) {
            std::string p = under_root(root, path);
            if (p.empty()) {
                *err = "bad generated file " + path;
                return -1;
            }
            if (!write_bytes(p, text.data(), text.size(), err))
                return -1;
        }
    }

    if (m.contains("files")) {
        if (!m["files"].is_object()) {
            *err = "\"files\" is not an object";
            return -1;
        }
        for (auto& [path, text] : m["files"].items()) {
            std::string p = under_root(root, path);
            // Both generated paths and those from the description go through under_root, so
            // neither can name a place outside the three trees.
            if (p.empty() || !text.is_string()) {
                *err = "bad file entry " + path;
                return -1;
            }
            const std::string& s = text.get_ref<const std::string&>();
            if (!write_bytes(p, s.data(), s.size(), err))
                return -1;
        }
    }

    if (m.contains("pci") && m["pci"].is_array()) {
        std::string devices;
        char line[512];
        for (const sim_json& fn : m["pci"]) {
            // The masks keep each number within its PCI range, so the file name and the packed
            // device number below stay well formed.
            unsigned bus = unsigned(sim_num(fn, "bus")) & 0xFF;
            unsigned dev = unsigned(sim_num(fn, "dev")) & 0x1F;
            unsigned f = unsigned(sim_num(fn, "fn")) & 7;
            auto cfg = sim_config_space(fn);
            // Bus 0, device 3, function 1 becomes "00/03.1", and its row in the devices list
            // starts with 0019.
            std::snprintf(line, sizeof line, "%02x/%02x.%u", bus, dev, f);
            std::string p = root + "/proc/bus/pci/" + line;
            if (!write_bytes(p, cfg.data(), cfg.size(), err))
                return -1;
            int n = std::snprintf(line, sizeof line, "%02x%02x\t%04x%04x\t%x", bus, dev << 3 | f,
                                  unsigned(sim_num(fn, "vendor", 0xFFFF)) & 0xFFFF,
                                  unsigned(sim_num(fn, "device", 0xFFFF)) & 0xFFFF,
                                  unsigned(sim_num(fn, "irq")));
            // Seven address columns: six base addresses and the expansion ROM, which is always 0
            // here. They are read back from the built bytes, so addresses given through a raw
            // "config" dump appear too. Seven size columns, all zero, follow.
            for (int i = 0; i < 7; ++i)
                n += std::snprintf(line + n, sizeof line - n, "\t%08x",
                                   i < 6 ? sim_get32(cfg, 16 + 4 * i) : 0u);
            for (int i = 0; i < 7; ++i)
                n += std::snprintf(line + n, sizeof line - n, "\t%08x", 0u);
            // The numeric columns take well under half of the buffer, so the remaining length
            // passed here stays positive and an overlong driver name is cut.
            std::snprintf(line + n, sizeof line - n, "\t%s\n",
                          fn.value("driver", std::string()).c_str());
            devices += line;
        }
        if (!write_bytes(root + "/proc/bus/pci/devices", devices.data(), devices.size(), err))
            return -1;
    }

    // Physical memory image: the firmware area with the interrupt routing table.
    if (m.value("mem", true) != false) {
        // Defaults to 1 MiB, with the table at 0xFD000, which leaves 0x3000 bytes for it.
        // ftruncate makes the rest read as zeros.
        uint64_t size = sim_num(m, "mem_size", 0x100000);
        std::string p = root + "/dev/mem";
        int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) < 0) {
            if (fd >= 0)
                close(fd);
            *err = "cannot make " + p;
            return -1;
        }
        if (m.contains("pir") && m["pir"].is_object()) {
            auto t = sim_build_pir(m["pir"]);
            uint64_t at = sim_num(m["pir"], "at", 0xFD000);
            // A table the image cannot hold is a mistake in the machine file, not a machine
            // without a table.
            if (at + t.size() > size ||
                pwrite(fd, t.data(), t.size(), static_cast<off_t>(at)) != ssize_t(t.size())) {
                close(fd);
                *err = "cannot write the routing table at " + std::to_string(at);
                return -1;
            }
        }
        close(fd);
    }

    if (m.contains("nvxpci") && m["nvxpci"].is_array()) {
        std::string s = sim_nvxpci_text(m["nvxpci"]);
        if (!write_bytes(root + "/proc/nvxpci", s.data(), s.size(), err))
            return -1;
    }

    // Only the folder of each node is made here, not the node itself. An unknown model stops the
    // layout.
    for (auto& [node, model] : sim_device_nodes(m)) {
        std::string p = under_root(root, node);
        if (p.empty() || !sim_find_model(model)) {
            *err = "bad device " + node + " (model \"" + model + "\")";
            return -1;
        }
        fs::create_directories(fs::path(p).parent_path(), ec);
    }

    // Files the device models show for their devices.
    if (m.contains("devices") && m["devices"].is_array())
        for (const sim_json& d : m["devices"]) {
            // Skips the same absent devices as sim_device_nodes, so a device without a node shows
            // no files either.
            if (!d.is_object() || (d.contains("present") && d["present"] == false) || !d.contains("model") ||
                !d["model"].is_string())
                continue;
            sim_files_fn fn = sim_find_files(d["model"].get<std::string>());
            // A model need not have a file maker; such a device simply adds no files.
            if (!fn)
                continue;
            std::vector<std::pair<std::string, std::string>> files;
            fn(d, files);
            for (auto& [path, text] : files) {
                std::string p = under_root(root, path);
                if (p.empty()) {
                    *err = "bad model file " + path;
                    return -1;
                }
                if (!write_bytes(p, text.data(), text.size(), err))
                    return -1;
            }
        }
    return 0;
}
