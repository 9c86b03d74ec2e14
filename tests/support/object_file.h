// Attributes of an object file an agent published, read back as a test sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vxa::test {

// An unsigned attribute of the object file at path, by its index or its MIB name; none when the
// file or the attribute cannot be read.
std::optional<uint32_t> object_u32(const std::string& path, int attr);
std::optional<uint32_t> object_u32(const std::string& path, const char* name);
// A text attribute, up to its first NUL; none when the file or the attribute cannot be read.
std::optional<std::string> object_text(const std::string& path, int attr);

}  // namespace vxa::test
