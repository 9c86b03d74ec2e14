// The emulated machine: a machine document (JSON), the hardware root laid out from it, and the
// device models that answer requests on its socket nodes.
//
// Machine file (JSON object; numbers may be JSON numbers or strings such as "0x4E56"):
//   "files":   {"/proc/devices": "text", "/proc/scsi/scsi": "...", ...}  any text file under
//              /proc, /dev or /sys of the root
//   "pci":     [{"bus", "dev", "fn", "vendor", "device", "class" (base<<16|sub<<8|progif),
//                "rev", "subsys_vendor", "subsys_id", "irq", "bars": [..], "secondary_bus",
//                "subordinate_bus" (bridges), "multifunction", "driver", "config": "hex"}]
//              -> proc/bus/pci/devices and proc/bus/pci/BB/DD.F (256-byte headers); without
//              "pci" the root has no proc/bus/pci at all
//   "pir":     {"entries": [{"bus", "dev", "fn", "slot"}], "at": address (0xFD000),
//               "version", "size", "checksum_error"} -> the routing table in dev/mem
//   "mem":     false for no dev/mem; "mem_size" its size (1 MiB)
//   "nvxpci":  [{"bus", "dev", "fn", "vendor", "device", "slot"}] -> proc/nvxpci
//   "devices": [{"node": "/dev/...", "model": "name", "present": false to drop the node,
//                "open_error": "EBUSY" (or a number) to refuse opens, ...the model's own
//                fields}]
// Control (vxa-hwsim ctl DIR ...): "set JSON-POINTER VALUE" (VALUE as JSON, else as text),
// "get JSON-POINTER", "load FILE". The root is laid out again before the answer, so the next
// request or read sees the change; a change that does not lay out is refused and undone.
// Each answered request is a line in <root>/.hwsim/requests.log:
//   "<node> request 0x<code> result <n> [model's note]", "<node> map ...",
//   "<node> open flags 0x<flags> result -1 ..." (refused opens only), "ctl {...}".
//
// Adding a device model: write sim/models/<name>.cpp with a handler and one line
//     SIM_MODEL("name", handler);
// The build picks up every file in sim/models/; a machine file's device entry
// {"node": "/dev/...", "model": "name", ...} then gets a socket node served by it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "hw/wire.h"

using sim_json = nlohmann::json;

// One request as a model sees it: the wire request (block in bufs[0]) and what goes back.
struct sim_call {
    const std::string& node;  // the device node, as named in the machine file
    sim_json& dev;            // its entry in the machine document (models may keep state there)
    sim_json& machine;        // the whole document
    hw_wire_request& req;     // kind, code, value, buffers; the model edits the buffers in place
    int result = 0;           // the driver's result
    int err = 0;              // errno when result is -1
    int pass_fd = -1;         // a memory descriptor for a map reply (the server closes it)
    uint64_t map_offset = 0;  // offset of the mapping inside pass_fd
    std::string note;         // a few words for the request log
};

using sim_handler = void (*)(sim_call&);

int sim_register_model(const char* name, sim_handler handler);

// A model may also lay out text files for each of its device entries (the /proc files a
// driver shows for its device): {machine path, text}. Called at every layout.
using sim_files_fn = void (*)(const sim_json& dev, std::vector<std::pair<std::string, std::string>>& files);
int sim_register_files(const char* name, sim_files_fn fn);
sim_files_fn sim_find_files(std::string_view name);
// The handler registered for a model name, or nullptr.
sim_handler sim_find_model(std::string_view name);
std::vector<std::string> sim_model_names();

#define SIM_MODEL_CAT2(a, b) a##b
#define SIM_MODEL_CAT(a, b) SIM_MODEL_CAT2(a, b)
#define SIM_MODEL(name, handler) \
    [[maybe_unused]] static const int SIM_MODEL_CAT(sim_model_reg_, __LINE__) = \
        sim_register_model(name, handler)

#define SIM_MODEL_FILES(name, fn) \
    [[maybe_unused]] static const int SIM_MODEL_CAT(sim_files_reg_, __LINE__) = sim_register_files(name, fn)

// ---- machine document helpers --------------------------------------------------------------

// A number from a JSON number or a string such as "0x4E56" or "12"; def when absent or bad.
uint64_t sim_num(const sim_json& j, std::string_view key, uint64_t def = 0);
uint64_t sim_num_value(const sim_json& v, uint64_t def = 0);
// An errno from a name ("EBUSY") or a number; 0 when it is neither.
int sim_errno_value(const sim_json& v);
// Bytes from a hex string ("0a 1b ..." or "0a1b..."); false on a malformed string.
bool sim_hex_bytes(std::string_view hex, std::vector<uint8_t>& out);

// Little-endian stores into a reply.
void sim_put8(std::span<uint8_t> b, size_t off, uint64_t v);
void sim_put16(std::span<uint8_t> b, size_t off, uint64_t v);
void sim_put32(std::span<uint8_t> b, size_t off, uint64_t v);
uint32_t sim_get32(std::span<const uint8_t> b, size_t off);
uint16_t sim_get16(std::span<const uint8_t> b, size_t off);

// ---- layout --------------------------------------------------------------------------------

// Lays out root from the machine document: proc files, proc/bus/pci, dev/mem, other files.
// Socket nodes are the server's (sim_serve); their parent directories are made here. Removes
// what an earlier layout left under proc/, dev/ and sys/. 0, or -1 with *err set.
int sim_layout(const std::string& root, const sim_json& machine, std::string* err);
// Puts the trees (proc/, dev/, sys/) laid out under next in place of those under root, each
// with one rename, and leaves the replaced ones under next. 0, or -1 with *err set.
int sim_swap_trees(const std::string& root, const std::string& next, std::string* err);
// Text files a model derives from the whole machine (the kernel's listing of its SCSI devices,
// say): a generator adds {path, text} pairs; they are laid out before the "files" section,
// which may replace them. Register one with SIM_MACHINE_FILES(generator).
using sim_machine_files_fn = void (*)(const sim_json& machine,
                                      std::vector<std::pair<std::string, std::string>>& files);
int sim_register_machine_files(sim_machine_files_fn gen);
const std::vector<sim_machine_files_fn>& sim_machine_files_fns();
#define SIM_MACHINE_FILES(gen) \
    [[maybe_unused]] static const int SIM_MODEL_CAT(sim_machine_files_reg_, __LINE__) = \
        sim_register_machine_files(gen)

// The device nodes of the machine: {node path, model name}.
std::vector<std::pair<std::string, std::string>> sim_device_nodes(const sim_json& machine);
// Builds the routing table bytes for the document's "pir" section (for tests too).
std::vector<uint8_t> sim_build_pir(const sim_json& pir);
// The 256-byte configuration space of one "pci" entry.
std::vector<uint8_t> sim_config_space(const sim_json& fn);
// The health driver's slot file text for the "nvxpci" section.
std::string sim_nvxpci_text(const sim_json& entries);

// Reads and parses a machine file; false with *err set.
bool sim_load_machine(const std::string& path, sim_json& out, std::string* err);

// ---- server --------------------------------------------------------------------------------

// Where the server keeps its own files inside the root.
std::string sim_state_dir(const std::string& root);   // <root>/.hwsim
std::string sim_ctl_socket(const std::string& root);  // <root>/.hwsim/ctl
std::string sim_request_log(const std::string& root); // <root>/.hwsim/requests.log
std::string sim_ready_file(const std::string& root);  // <root>/.hwsim/ready

// Serves the machine under root until SIGTERM or SIGINT; 0 on a clean stop, 1 on set-up failure.
int sim_serve(const std::string& root, sim_json machine);
// Answers one request for a device entry (used by the server, and by tests without a socket).
void sim_answer(sim_call& call);
// Client side of the control socket: sends one command, prints the answer; exit status.
int sim_ctl(const std::string& root, const std::vector<std::string>& args);
