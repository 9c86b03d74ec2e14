// Takes fixed-size values off the front of a fuzz input; past its end everything reads 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzInput {
    const uint8_t* p;
    size_t n;
    template <class T>
    T take() {
        T v{};
        size_t k = std::min(sizeof v, n);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
    // Up to len bytes into out; the rest of out is left as it is.
    void fill(uint8_t* out, size_t len) {
        size_t k = std::min(len, n);
        std::memcpy(out, p, k);
        p += k;
        n -= k;
    }
};
