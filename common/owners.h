// Small owners for what the C-style interfaces hand out: a descriptor, malloc'd memory, an
// OID and a MIB value. Each releases what it holds once, when it goes out of scope.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "common/mibvalue.h"

// A descriptor (-1 for none), released with Close at the end of its scope: close(2) for an
// ordinary one, hw_close() for a device of the hardware seam (hw/hwdev.h).
template <int (*Close)(int)>
struct unique_descriptor {
    int fd = -1;

    unique_descriptor() = default;
    explicit unique_descriptor(int f) : fd(f) {}
    unique_descriptor(unique_descriptor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    unique_descriptor& operator=(unique_descriptor&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    unique_descriptor(const unique_descriptor&) = delete;
    unique_descriptor& operator=(const unique_descriptor&) = delete;
    ~unique_descriptor() { reset(); }

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    // Gives the descriptor up without releasing it.
    int release() { return std::exchange(fd, -1); }
    void reset(int f = -1) {
        if (fd >= 0) Close(fd);
        fd = f;
    }
};

using unique_fd = unique_descriptor<::close>;

struct free_deleter {
    void operator()(void* p) const { free(p); }
};
// Memory from malloc (a record read from a file, a built message), freed with free().
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

struct oid_deleter {
    void operator()(oid* o) const { nvx_free_oid(o); }
};
using oid_ptr = std::unique_ptr<oid, oid_deleter>;

struct mib_value_deleter {
    void operator()(mib_value* v) const { nvx_free_mib_value(v); }
};
using mib_value_ptr = std::unique_ptr<mib_value, mib_value_deleter>;
