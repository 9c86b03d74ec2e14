// Emulated device nodes that answer whatever the fuzzer says: socket nodes under a hardware
// root of the process's own, served by one thread of the same process, so the agent code opens
// and drives them through the real hardware seam and meets every answer a broken or hostile
// driver could give.
//
// Each answer takes its bytes from the script fed for the current input, in order:
//  - an open: one byte; below 0xE0 the node opens, else it is refused with ENOENT, EBUSY,
//    ENXIO or EACCES (the byte's low two bits);
//  - a request: a control byte c, then per buffer of the request (the block first) a length n,
//    an offset o and n bytes written over the buffer from o on (cut at its end).
//    c % 16: 0-10 the request ran (result 0); 11 result -1 with EIO; 12 result -1 with EINVAL;
//    13 the result is the next byte (a SCSI status, say); 14 a malformed reply (one buffer too
//    few); 15 the device closes the connection without a reply.
// A script that has run out refuses every open with ENOENT and answers every request with -1
// and EIO, so each input ends in a bounded number of exchanges.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzzshared {

// Lays out root (made if missing) with a socket node at each of nodes ("/dev/sda", ...), makes
// it the seam's hardware root (VXA_HW_ROOT) and starts the thread that serves the nodes for the
// rest of the process; false when it cannot.
bool hostile_serve(const std::string& root, const std::vector<std::string>& nodes);

// The script for the answers that follow; it must stay valid until the next feed.
void hostile_feed(std::span<const uint8_t> script);

}  // namespace fuzzshared
