// The encrypted session of the Secret Service ("dh-ietf1024-sha256-aes128-cbc-pkcs7", as
// libsecret opens it): a Diffie-Hellman agreement over the 1024-bit MODP group of RFC 2409, an
// AES-128 key derived with HKDF-SHA256 from the shared secret, and each secret sent as AES-128-CBC
// with PKCS#7 padding under a fresh IV (the IV is the secret's "parameters"). Secrets then never
// cross the bus in clear. Keys are wiped when released. Not thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "varn/platform/Bytes.h"

namespace varn {

class SecretSessionCipher {
public:
    static constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    // A fresh key pair. Throws crypto::CryptoError when the random source fails.
    SecretSessionCipher();
    ~SecretSessionCipher();
    SecretSessionCipher(const SecretSessionCipher&) = delete;
    SecretSessionCipher& operator=(const SecretSessionCipher&) = delete;

    // This side's public key, big-endian without leading zeros.
    const Bytes& publicKey() const { return public_; }
    // Derives the session key from the service's public key. False for a key outside the
    // group, and for a shared secret with a leading zero byte: implementations disagree on
    // whether to keep that byte, so such a session is given up for a fresh one.
    [[nodiscard]] bool agree(const Bytes& servicePublic);
    // The IV and the ciphertext of `plain`.
    std::pair<Bytes, Bytes> seal(const SecretBytes& plain) const;
    // The plaintext, or none when the ciphertext does not decrypt.
    std::optional<SecretBytes> open(const Bytes& iv, const Bytes& ciphertext) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    Bytes public_;
    SecretBytes aesKey_;
};

}  // namespace varn
