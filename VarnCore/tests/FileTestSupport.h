// Looks at what the stores leave on disk: permission bits and little-endian header fields.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace varn::testing {

// The permission bits of `path`; a path that cannot be looked at fails the test.
inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The unsigned 32-bit little-endian number at `offset` of `bytes`.
inline std::uint32_t le32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + k]))
                 << (8 * k);
    return value;
}

}  // namespace varn::testing
