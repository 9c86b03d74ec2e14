// Every reply decoder of the model build: the input is split into a 66h reply, an ID_CTLR
// reply, a 64h reply, a 15h reply and an A2h reply (each of any length), then the INQUIRY and
// LUN list tests. Whatever the bytes, texts stay NUL-terminated within their fields and the
// geometry within what a box holds.
#include <cstdint>
#include <cstring>
#include <span>

#include "agents/fca/devices.h"
#include "agents/fca/model.h"
#include "tests/fuzz/shared/expect.h"

namespace {

using fuzzshared::expect;

template <size_t N>
void terminated(const char (&t)[N])
{
    expect(std::memchr(t, 0, N) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> in(data, size);
    std::span<const uint8_t> part[5];
    for (auto& p : part) {
        if (in.size() < 2)
            break;
        size_t n = std::min<size_t>(in.size() - 2, size_t(in[0]) << 8 | in[1]);
        p = in.subspan(2, n);
        in = in.subspan(2 + n);
    }
    storage_box* box = new storage_box{};
    decode_box_identity(box, part[0], part[1]);
    decode_box_name(box, part[2]);
    decode_box_parts(box, part[0]);
    expect(box->buses <= DRV_MAX_BUSES && box->bays <= DRV_MAX_BAYS);
    terminated(box->serial);
    terminated(box->name);
    terminated(box->wwn);
    terminated(box->scsiboard_rev);
    terminated(box->power[1].fw_rev);
    array_ctlr* c = new array_ctlr{};
    decode_ctlr_identity(c, part[0], part[1]);
    terminated(c->serial);
    terminated(c->fw_rev);
    terminated(c->product_rev);
    phys_drive* d = new phys_drive{};
    decode_phys_identity(d, box, part[3].empty() ? 0 : part[3][0], part[3]);
    decode_thresholds(&d->thresh, part[4]);
    terminated(d->model);
    terminated(d->serial);
    terminated(d->fw_rev);
    expect(lun_list_entries(part[0]) * 8 + 8 <= std::max<size_t>(part[0].size(), 8));
    is_array_inquiry(part[2]);
    delete d;
    delete c;
    delete box;
    return 0;
}
