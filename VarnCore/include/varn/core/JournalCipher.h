// Authenticated at-rest sealing of journals: AES-256-GCM under the journal key, with the
// record's identifier as additional authenticated data, so a blob opens only under the id
// it was sealed with. Layout: magic "VJ1\0" (4) + nonce (12) + ciphertext (n) + tag (16).
// A plain value; the key is asked for afresh on every seal and open. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Error.h"

namespace varn {

class JournalCipher {
public:
    class Failure : public Error {
    public:
        enum class Code { keyUnavailable, notSealed, tampered };
        explicit Failure(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    static constexpr std::array<std::uint8_t, 4> magic{'V', 'J', '1', 0x00};
    // Magic + nonce + tag: a sealed blob is the plaintext length plus this.
    static constexpr std::size_t kOverhead = 32;

    explicit JournalCipher(std::shared_ptr<const JournalKeyStore> keys);

    Bytes seal(std::string_view plaintext, std::string_view id) const;
    Bytes seal(const Bytes& plaintext, std::string_view id) const;
    // Throws Failure: notSealed (before the key is asked for), keyUnavailable, tampered.
    Bytes open(std::string_view blob, std::string_view id) const;
    Bytes open(const Bytes& blob, std::string_view id) const;

    // At least 33 bytes that begin with the magic.
    static bool isSealed(std::string_view data);
    static bool isSealed(const Bytes& data);

    const std::shared_ptr<const JournalKeyStore>& keys() const { return keys_; }

private:
    Bytes sealBytes(const std::uint8_t* data, std::size_t size, std::string_view id) const;
    Bytes openBytes(const std::uint8_t* data, std::size_t size, std::string_view id) const;

    std::shared_ptr<const JournalKeyStore> keys_;
};

}  // namespace varn
