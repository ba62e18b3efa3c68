// Clip ids on the user's clip worker: 6 to 64 characters of A-Z, a-z, 0-9, "_" and "-".
// New ids are 22 characters of URL-safe Base64 over 16 secure random bytes; a public share id
// never comes from a weaker source. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varn {

struct ClipRemoteID {
    static constexpr std::size_t kMinLength = 6;
    static constexpr std::size_t kMaxLength = 64;
    static constexpr std::size_t kRandomBytes = 16;

    static bool isValid(std::string_view text);
    // Throws crypto::CryptoError when the secure random source fails.
    static std::string make();
};

}  // namespace varn
