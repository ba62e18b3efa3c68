// Helpers that several webhook tests use alike.
#pragma once

#include <string_view>

#include "varn/platform/Bytes.h"

namespace varn {

inline SecretBytes secretOf(std::string_view text) {
    return SecretBytes(toBytes(text));
}

}  // namespace varn
