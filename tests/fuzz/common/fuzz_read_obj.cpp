// Object files come from whatever is in the registry directory: read each input as one, and use
// the record the way the peer manager does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/obj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vxa-fuzz-obj." + std::to_string(getpid());
    static FILE* sink = fopen("/dev/null", "w");
    static const int cleanup = atexit([] { unlink(path.c_str()); });
    (void)cleanup;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    if (reg_obj* o = read_obj(path.c_str())) {
        for (int i = 0; i < o->attr_count; ++i) {
            size_t len = 0;
            if (const uint8_t* v = obj_attr_value(o, i, &len)) {
                volatile uint8_t sum = 0;
                for (size_t b = 0; b < len; ++b) sum = sum + v[b];
            }
            uint32_t word;
            obj_attr_u32(o, i, &word);
        }
        find_attr("nvxDaLogDrvStatus", o);
        dump_obj(sink, o, 1);
        free(o);
    }
    return 0;
}
