// The emulated drive-array controller: one model of the controller's BMIC commands, reached
// through the first-generation driver (model "arx"), the second-generation driver (model
// "nciss") and, behind a second-generation controller, as an external array controller on one
// of its physical LUNs. The transports decode their own framing into an arc_command and hand it
// here; the reply layouts are the controller's documented ones (little-endian), SCSI data
// big-endian. The controller's state is its JSON entry in the machine document, read at every
// command, so a `vxa-hwsim ctl DIR set` is seen by the next request.
//
// Extension point. Commands that only some agents send (enclosure pages, box names, events)
// may live in files of their own:
//
//     static void box_names(arc_ctx& x) { ... fill x.cmd.data, set x.status ... }
//     ARC_COMMAND(0x64, box_names);
//
// A registered handler answers its command code for every controller. It is called with the
// data buffer zeroed (for data from the controller), x.status 0 and x.result 0, after failure
// injection and framing checks have passed. For a code the model answers itself the handler
// replaces that answer; it may call arc_builtin(x) first and then add fields. SCSI commands to
// devices on a controller's buses (second-generation LUN address bytes 6 and 7, first-generation
// command 91h) are extended the same way with ARC_SCSI(opcode, handler). Registration happens in
// static initialisers; the tables are read-only once main() runs. This interface is stable.
// After a handler, the entry's "overlay" for the command still applies, and "fail" is looked
// at before it, so failure injection and reply patches work for extra commands too.
//
// The controller's fields are documented at the top of array_controller.cpp; a handler may add
// fields of its own to the same entry (x.ctlr) and keep per-controller state there. Events
// (D0h) queue per second-generation controller in arc_events(x.host); a D0h to the controller
// itself has x.ctlr == x.host. A device model of another driver (a fibre-channel adapter, say)
// reaches external array controllers of its own through arc_run() with ARC_FIBRE framing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sim/sim.h"

// How a transport laid out the command's four parameter bytes. The drive-array agent sends a
// 32-bit block (most significant byte first on the second-generation driver, in bytes 4-7 of
// the first-generation block); the fibre-channel agent sends four parameter bytes in order.
// Both arrive here as params[0..3] = the block's bytes from most to least significant, which is
// CDB[2..5] on the second-generation driver. Where the two agents put the drive of a command in
// different bytes (15h), the framing tells the model which one to read.
enum arc_framing : uint8_t {
    ARC_DRIVE_ARRAY = 0,  // the drive-array agent's framing (block)
    ARC_FIBRE = 1,        // the fibre-channel agent's framing (unit and parameters 0-3)
};

struct arc_command {
    uint8_t code = 0;
    uint8_t unit = 0;            // logical drive of 10h, 12h, 50h, 70h; as sent otherwise
    uint32_t block = 0;          // params[0] << 24 | params[1] << 16 | params[2] << 8 | params[3]
    uint8_t params[4] = {};      // the block's bytes, most significant first
    bool to_controller = false;  // data direction as framed: true for data to the controller
    arc_framing framing = ARC_DRIVE_ARRAY;
    std::span<uint8_t> data;     // the data buffer, exactly the framed size
};

// A command sent with a framing the controller does not take (a size or direction other than
// its documented one) is refused with ARC_STATUS_INVALID and "bad size" or "bad direction" in
// the request log; codes only registered handlers know are not checked.

// One command in flight. The handler fills cmd.data and sets status (the command status the
// driver reports, 0 for success) or result (the request's result; -1 with err for a request
// the driver did not run).
struct arc_ctx {
    sim_call& call;          // node, device entry, whole machine; call.note is for the request log
    sim_json& ctlr;          // the addressed controller: the device entry or one of its "arrays"
    sim_json& host;          // the device entry whose node was opened (holds the D0h queues)
    const arc_command& cmd;
    int result = 0;
    int err = 0;
    uint16_t status = 0;
    std::string note;        // a few words appended to the request-log note
};

using arc_handler = void (*)(arc_ctx&);

// Command statuses the model reports.
constexpr uint16_t ARC_STATUS_OK = 0;
constexpr uint16_t ARC_STATUS_INVALID = 4;  // a command the controller does not take

// Registers a handler for a command code; 0, or -1 when the code already has one.
int arc_register_command(uint8_t code, arc_handler h);
// The model's own answer to x.cmd (status ARC_STATUS_INVALID for a code it does not know).
void arc_builtin(arc_ctx& x);

// A SCSI command to a device on one of the controller's buses.
struct arc_scsi_cmd {
    std::span<const uint8_t> cdb;
    unsigned bus = 0;     // the bus number as the caller passes it (second-generation LUN byte 7)
    unsigned target = 0;  // the SCSI id
    std::span<uint8_t> data;
};

struct arc_scsi_ctx {
    sim_call& call;
    sim_json& ctlr;
    sim_json& host;
    const arc_scsi_cmd& cmd;
    int result = 0;
    int err = 0;
    uint16_t status = 0;  // command status; nonzero for a device that is not there
    std::string note;
};

using arc_scsi_handler = void (*)(arc_scsi_ctx&);

// Registers a handler for a SCSI operation code; 0, or -1 when the code already has one.
int arc_register_scsi(uint8_t opcode, arc_scsi_handler h);
void arc_scsi_builtin(arc_scsi_ctx& x);

#define ARC_CAT2(a, b) a##b
#define ARC_CAT(a, b) ARC_CAT2(a, b)
#define ARC_COMMAND(code, handler) \
    [[maybe_unused]] static const int ARC_CAT(arc_command_reg_, __LINE__) = \
        arc_register_command(code, handler)
#define ARC_SCSI(opcode, handler) \
    [[maybe_unused]] static const int ARC_CAT(arc_scsi_reg_, __LINE__) = \
        arc_register_scsi(opcode, handler)

// ---- entry points for transports ---------------------------------------------------------

// Runs one BMIC command on ctlr: failure injection ("fail"), then the registered handler or
// the model's own answer, then the reply overlays ("overlay"). Appends "cmd XX unit U block B
// status S" (and the handler's note) to call.note. Returns the context's outcome.
struct arc_outcome {
    int result = 0;
    int err = 0;
    uint16_t status = 0;
};
arc_outcome arc_run(sim_call& call, sim_json& ctlr, sim_json& host, const arc_command& cmd);
arc_outcome arc_run_scsi(sim_call& call, sim_json& ctlr, sim_json& host, const arc_scsi_cmd& cmd);

// Fills params[] from a block value; for transports.
void arc_set_block(arc_command& c, uint32_t block);

// The driver requests both array drivers share, on the device entry: "fail_requests":
// {"0x<request code>": result} fails a request (true when it did); the 8-byte PCI
// information record from "pci": {"bus", "dev", "fn"} and "board_id"; the version word from
// "driver_version": "major.minor.patch". Each sets call.result (and err).
bool arc_failed_request(sim_call& call);
void arc_pci_info(sim_call& call);
void arc_driver_version(sim_call& call);
// A driver's three requests by their codes: the injected failures first, then PCI
// information, version, or the driver's own pass-through; any other request is ENOTTY.
void arc_serve_driver(sim_call& call, uint64_t pci_info, uint64_t version, uint64_t passthru,
                      sim_handler answer_passthru);

// ---- accessors for the controller state --------------------------------------------------
// Each returns nullptr when the machine file does not describe the item (or marks it
// "present": false).

// Logical drive `unit` (0-31): ctlr["logical_drives"][unit].
sim_json* arc_logical_drive(sim_json& ctlr, unsigned unit);
// The physical drive with drive number d (ctlr["drives"][i]["number"] == d).
sim_json* arc_drive(sim_json& ctlr, unsigned d);
// Drive number from a drive address byte: with big maps the address carries bit 7.
unsigned arc_drive_number(const sim_json& ctlr, unsigned address);
// Storage box / bus parameters of bus index b (0-based): ctlr["buses"][b].
sim_json* arc_bus(sim_json& ctlr, unsigned b);
// The device on a bus (tape, enclosure) with that bus number as the caller passes it and id.
sim_json* arc_bus_device(sim_json& ctlr, unsigned bus, unsigned target);
// The second-generation controller's event queue (D0h): host["events"], made an array.
sim_json& arc_events(sim_json& host);
// True when the controller has big (per-bus) drive maps (identify flags bit 7).
bool arc_big_maps(const sim_json& ctlr);
// Drives per bus: identify "drives_per_bus" with big maps, 7 otherwise.
unsigned arc_drives_per_bus(const sim_json& ctlr);

// ---- reply helpers ------------------------------------------------------------------------

// Text into a reply field of width bytes: copied, cut at width, the rest of the field padded
// with pad (0 or ' ').
void arc_put_text(std::span<uint8_t> b, size_t off, size_t width, std::string_view text,
                  uint8_t pad = 0);
// Text of a JSON string member, "" when absent.
std::string arc_text(const sim_json& j, std::string_view key);
// A member of a JSON object; an empty object when j is no object or has no such member, so a
// lookup chain through a machine file never throws.
const sim_json& arc_member(const sim_json& j, std::string_view key);
// Bytes as lower-case hex, two digits each, as the request log writes CDBs and LUN addresses.
std::string arc_hex(std::span<const uint8_t> b);
// Big-endian stores, for SCSI data.
void arc_put16be(std::span<uint8_t> b, size_t off, uint64_t v);
void arc_put32be(std::span<uint8_t> b, size_t off, uint64_t v);
