// The second-generation array driver's answers are whatever the driver (or a device that
// pretends to be one) gives: controller 0's node is a hostile emulated device, and each input
// is its script (tests/fuzz/shared/hostile_device.h) for the requests both array agents make:
// PCI information, driver version, and a pass-through that reads and one that writes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/devices/nciss.h"
#include "hw/hw.h"
#include "tests/fuzz/shared/expect.h"
#include "tests/fuzz/shared/hostile_device.h"
#include "tests/fuzz/shared/quiet_output.h"
#include "tests/support/tempdir.h"

using fuzzshared::expect;

namespace {

bool start() { return fuzzshared::hostile_serve(vxa::test::process_temp_dir("vxa-fuzz-nciss"), {"/dev/nciss/c0d0"}); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = start();
    if (!ready)
        std::abort();
    fuzzshared::quiet_output quiet;
    fuzzshared::hostile_feed({data, size});
    int fd = nciss_open(0);
    if (fd < 0)
        return 0;
    nciss_pci_info info{};
    (void)nciss_get_pci_info(fd, &info);
    uint32_t version = 0;
    if (nciss_get_driver_version(fd, &version) == 0)
        expect(nciss_version_major(version) <= 0xFFFF && nciss_version_minor(version) <= 0xFF);

    // Identify controller (read) and a cache flush (write), as the agents send them.
    const uint8_t identify[10] = {0x26, 0, 0, 0, 0, 0, 0, 0x02, 0, 0};
    uint8_t buf[512] = {};
    nciss_passthru rec = nciss_make_passthru(identify, NCISS_DIR_FROM_CTLR);
    expect(rec.cdb_len == sizeof identify);
    (void)nciss_passthru_request(fd, &rec, buf);
    // The record comes back as the driver wrote it, but the address field always reads 0: no
    // device answer ever leaves an address of its own behind.
    expect(rec.buf_addr == 0);
    (void)nciss_command_status(rec);

    const uint8_t flush[12] = {0x27, 0, 0, 0, 0, 0, 0, 0x02, 0xC2, 0, 0, 0};
    uint8_t out[4] = {};
    rec = nciss_make_passthru(flush, NCISS_DIR_TO_CTLR);
    (void)nciss_passthru_request(fd, &rec, out);
    expect(rec.buf_addr == 0);
    (void)nciss_command_status(rec);
    expect(hw_close(fd) == 0);
    return 0;
}
