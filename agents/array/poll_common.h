// What the family pollers share: finding an object by its formatted name, and traps sent once
// the object's file holds the values they report.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "agents/array/families.h"
#include "common/obj.h"

constexpr int ARX_NAME_LEN = 64;

// The listed object of the family named by its directory word, '/', its word and the suffix
// (the indexes), or nullptr; name receives the name for the caller's message.
reg_obj* find_family_obj(char (&name)[ARX_NAME_LEN], const family_desc& f, const char* suffix, ...)
    __attribute__((format(printf, 3, 4)));

// Traps raised while a poller fills an object; sent by flush after the object is written, so
// that the peer manager, which reads the trap's variables from the file, finds the values the
// trap is about.
struct trap_batch {
    struct entry {
        std::vector<int32_t> attrs;
        std::string text;
        int id;
    };
    std::vector<entry> traps;
    void add(std::initializer_list<int32_t> attrs, int id, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void flush(const reg_obj* o);
};
