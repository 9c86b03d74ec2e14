// Splits one fuzz input into a run of records, so that one input can carry several mails or
// datagrams in a row (a connect and then a disconnect, a register and then an answer) and the
// state they build up stays a function of the input alone.
//
// A record is a selector byte, a 16-bit little-endian length and that many bytes; a length past
// the end of the input takes what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct fuzz_record {
    uint8_t selector;
    // An exact copy on the heap: a read past the record's end is caught.
    std::vector<uint8_t> bytes;
};

inline std::vector<fuzz_record> split_records(const uint8_t* data, size_t size, size_t max_records) {
    std::vector<fuzz_record> out;
    size_t at = 0;
    while (at < size && out.size() < max_records) {
        fuzz_record r;
        r.selector = data[at++];
        size_t len = 0;
        if (at < size) len = data[at++];
        if (at < size) len |= static_cast<size_t>(data[at++]) << 8;
        if (len > size - at) len = size - at;
        r.bytes.assign(data + at, data + at + len);
        at += len;
        out.push_back(std::move(r));
    }
    return out;
}
