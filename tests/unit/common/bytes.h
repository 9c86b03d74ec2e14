// Small helpers for the tests: byte vectors written field by field, files read and written whole,
// and a stream's output captured.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace vxa::test {

struct Bytes {
    std::vector<uint8_t> v;
    explicit Bytes(size_t n) : v(n, 0) {}
    Bytes& u8(size_t at, uint8_t x) {
        v.at(at) = x;
        return *this;
    }
    Bytes& u16(size_t at, uint16_t x) { return u8(at, x & 0xFF).u8(at + 1, x >> 8); }
    Bytes& u32(size_t at, uint32_t x) { return u16(at, x & 0xFFFF).u16(at + 2, x >> 16); }
    Bytes& str(size_t at, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) u8(at + i, static_cast<uint8_t>(s[i]));
        return *this;
    }
};

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = fopen(path.c_str(), "wb");
    if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return out;
}

// Everything a stream got, for checking dump and log output.
struct Capture {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    std::string text() {
        fflush(f);
        return std::string(buf, len);
    }
    ~Capture() {
        fclose(f);
        free(buf);
    }
};

}  // namespace vxa::test
