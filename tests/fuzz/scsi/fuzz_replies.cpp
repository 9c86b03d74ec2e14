// Every SCSI reply decoder of the agent over whatever a device answers: the first byte picks
// the decoder, the rest is the reply (for the counter sums, two pages split at the second
// byte's position).
#include <cstdint>
#include <cstring>
#include <span>

#include "agents/scsi/scsicmd.h"

// The framework's hooks, which the fuzzer never calls.
int parse_options(int, char**) { return 0; }
int do_poll() { return 0; }
int agent_cleanup() { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Byte 0 picks the decoder and byte 1 is a parameter that only some cases use, so the reply
    // starts at byte 2 and is empty for a two-byte input.
    if (size < 2)
        return 0;
    std::span<const uint8_t> r(data + 2, size - 2);
    switch (data[0] % 7) {
    case 0: {
        scsi_inquiry_id id{};
        decode_inquiry(r, id);
        if (strnlen(id.vendor, sizeof id.vendor) >= sizeof id.vendor ||
            strnlen(id.product, sizeof id.product) >= sizeof id.product ||
            strnlen(id.revision, sizeof id.revision) >= sizeof id.revision)
            __builtin_trap();
        break;
    }
    case 1: {
        char page[25];
        decode_vendor_page(r, page);
        char serial[17];
        decode_serial_page(r, serial);
        // Neither array is initialised, so the decoders must write the closing zero themselves for
        // whatever reply they get, an empty one included.
        if (page[24] || serial[16])
            __builtin_trap();
        break;
    }
    case 2: {
        uint64_t lba;
        uint32_t blen;
        decode_capacity10(r, &lba, &blen);
        if (capacity_megabytes(lba, blen) < 0)
            __builtin_trap();
        decode_capacity16(r, &lba, &blen);
        if (capacity_megabytes(lba, blen) < 0)
            __builtin_trap();
        break;
    }
    case 3: {
        // The result must be 2 or 3 whatever the reply holds, a reply too short to decode
        // included.
        int32_t w = decode_prefail_mode(r);
        if (w != 2 && w != 3)
            __builtin_trap();
        break;
    }
    case 4: {
        size_t len = 0;
        const uint8_t* v = find_log_param_ptr(r, data[1], &len);
        // A null pointer means the parameter was not found and leaves nothing to check. Otherwise
        // the whole value, not just its start, must lie inside the reply.
        if (v && (v < r.data() || v + len > r.data() + r.size()))
            __builtin_trap();
        (void)find_log_param(r, data[1]);
        break;
    }
    case 5: {
        // The cut runs from 0 to r.size() inclusive, so either page may be empty. With 10 reply
        // bytes and data[1] = 25, 25 % 11 = 3 gives a write page of 3 bytes and a read page of 7.
        size_t cut = r.empty() ? 0 : data[1] % (r.size() + 1);
        std::span<const uint8_t> w = r.first(cut), rd = r.subspan(cut);
        scsi_tape_counters c;
        sum_tape_counters(&w, &rd, c);
        scsi_tape_counters only;
        // A null page is a case of its own, apart from the empty span a cut of 0 gives.
        sum_tape_counters(nullptr, &rd, only);
        break;
    }
    default: {
        // repl and req start at 1, which the check below refuses, so the decoder has to set both
        // for every value of the byte. cond starts at 2, an accepted value, and may stay as it is.
        int32_t cond = 2, repl = 1, req = 1;
        decode_clean_status(data[1], &cond, &repl, &req);
        if ((cond != 2 && cond != 3) || (repl != 2 && repl != 3) || (req != 2 && req != 3))
            __builtin_trap();
        break;
    }
    }
    return 0;
}
