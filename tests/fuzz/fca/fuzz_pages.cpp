// The enclosure decoders: the input is a page (84h from bus 1, a second 84h from bus 2, 83h,
// 85h, 87h) or a 65h reply, by its first byte; the rest is the page. The backplane id parser
// reads the same bytes as a text.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "agents/fca/enclosure.h"
#include "tests/fuzz/shared/expect.h"

namespace {

using fuzzshared::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::span<const uint8_t> page(data + 1, size - 1);
    storage_box* box = new storage_box{};
    for (int i = 0; i < BOX_BACKPLANES; ++i)
        box->backplanes[i].index = uint8_t(i + 1);
    uint8_t bus = data[0] >> 4 & 7;
    switch (data[0] & 7) {
    case 0:
        decode_power(box, page, std::nullopt);
        break;
    case 1:
        decode_power(box, page.first(page.size() / 2), page.subspan(page.size() / 2));
        break;
    case 2:
        decode_fan(box, page);
        break;
    case 3:
        decode_temperature(box, page);
        expect(box->temp_condition >= 1 && box->temp_condition <= 4);
        break;
    case 4: {
        const uint8_t fw[4] = {'1', '.', '0', '0'};
        decode_backplane_87h(box, page, bus, fw);
        break;
    }
    case 5:
        decode_backplane_65h(box, bus, page);
        for (const backplane_info& bp : box->backplanes) {
            expect(std::memchr(bp.serial, 0, sizeof bp.serial) != nullptr);
            expect(std::memchr(bp.model, 0, sizeof bp.model) != nullptr);
        }
        break;
    case 6:
        if (page.size() >= 4) {
            backplane_status(&box->backplanes[bus & 3], page[0], page[1], page[2], page[3]);
            expect(box->backplanes[bus & 3].condition >= 1);
        }
        break;
    default: {
        std::string text(reinterpret_cast<const char*>(page.data()), page.size());
        uint8_t out[4] = {};
        if (parse_backplane_id(text.c_str(), out))
            expect(out[0] == 1 && out[1] >= 1 && out[1] <= 9 && out[2] >= 1 && out[2] <= 15);
        break;
    }
    }
    expect(box->pwr_condition <= 4 && box->fan_condition <= 4);
    delete box;
    return 0;
}
