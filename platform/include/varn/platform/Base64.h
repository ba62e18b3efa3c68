// Standard Base64 (RFC 4648, section 4): padded, no line breaks. The decoder is strict: it takes
// exactly the encoder's output form (length a multiple of 4, "=" only as final padding, unused
// bits zero, no white space), so every text decodes one way or not at all. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varn/platform/Bytes.h"

namespace varn::base64 {

std::string encode(const std::uint8_t* data, std::size_t size);
inline std::string encode(const Bytes& bytes) {
    return encode(bytes.data(), bytes.size());
}
inline std::string encode(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// No value for anything that is not canonical padded standard Base64.
std::optional<Bytes> decode(std::string_view text);

}  // namespace varn::base64
