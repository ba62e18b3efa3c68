/*
 * Writes bytes as lower-case hexadecimal and manages secret bytes so that their contents are
 * overwritten before the storage is replaced or released.
 */
#include "varn/platform/Bytes.h"

#include <openssl/crypto.h>

namespace varn {

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0f];
    }
    return out;
}

void wipe(void* data, std::size_t size) {
    // OPENSSL_cleanse is used because a plain memset of memory about to be freed may be optimised
    // away.
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        // Must come before the assignment, which may free the old buffer or leave part of the old
        // contents behind.
        wipe(bytes_.data(), bytes_.size());
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    // A moved-from container has unspecified contents; clearing makes the source reliably empty.
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    wipe(bytes_.data(), bytes_.size());
}

bool SecretBytes::operator==(const SecretBytes& other) const {
    // Lengths are compared first because CRYPTO_memcmp reads the same count from both sides; its
    // running time does not depend on where the contents differ.
    return bytes_.size() == other.bytes_.size() &&
           CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

}  // namespace varn
