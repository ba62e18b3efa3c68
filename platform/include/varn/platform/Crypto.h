// Cryptographic primitives on OpenSSL 3 EVP. Stateless and callable from any thread.
// Key bytes never appear in error texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "varn/platform/Bytes.h"
#include "varn/platform/Error.h"

namespace varn::crypto {

constexpr std::size_t kAesGcmKeyBytes = 32;
constexpr std::size_t kAesGcmNonceBytes = 12;
constexpr std::size_t kAesGcmTagBytes = 16;
constexpr std::size_t kSha256Bytes = 32;

// An unexpected failure inside the crypto library (never an authentication failure).
class CryptoError : public Error {
public:
    using Error::Error;
};

// Fills `size` bytes from the system's secure random source; throws CryptoError on failure.
Bytes randomBytes(std::size_t size);
SecretBytes randomKey(std::size_t size = kAesGcmKeyBytes);

// AES-256-GCM in the "combined" layout: nonce (12) + ciphertext (n) + tag (16).
// `nonce` empty means a fresh random one. `prefix` zero bytes are left in front of the box
// for the caller's header, so a sealed file is built in one allocation.
Bytes aesGcmSealCombined(const SecretBytes& key, const std::uint8_t* plaintext, std::size_t size,
                         std::string_view aad, const Bytes& nonce = {}, std::size_t prefix = 0);
// Returns no value when the box is too short or does not authenticate.
std::optional<Bytes> aesGcmOpenCombined(const SecretBytes& key, const std::uint8_t* box,
                                        std::size_t size, std::string_view aad);

Bytes sha256(const std::uint8_t* data, std::size_t size);
inline Bytes sha256(std::string_view data) {
    return sha256(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// SHA-256 over data that arrives in pieces (a file read block by block). Movable, not
// copyable; one thread at a time.
class Sha256Stream {
public:
    Sha256Stream();  // throws CryptoError
    Sha256Stream(Sha256Stream&&) noexcept;
    Sha256Stream& operator=(Sha256Stream&&) noexcept;
    ~Sha256Stream();

    void update(const std::uint8_t* data, std::size_t size);
    // The 32-byte digest of everything fed so far; the stream starts over afterwards.
    Bytes finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// How much of a file one digest read takes, so hashing a long video needs little memory.
constexpr std::size_t kFileDigestBlockBytes = 1048576;

// The lower-case hexadecimal SHA-256 of a file read in kFileDigestBlockBytes blocks; no value
// when it cannot be opened or read. Only a regular file is read (opened with O_NONBLOCK and
// checked with fstat), so a FIFO or device in its place can never hang the caller.
std::optional<std::string> sha256Hex(const std::filesystem::path& ofFileAt);
// The same over an open descriptor, from the file's start (its offset is moved): the digest of
// what that open file holds, whatever its name names by now.
std::optional<std::string> sha256HexOfOpenFile(int fd);

Bytes hmacSha256(const SecretBytes& key, const std::uint8_t* data, std::size_t size);
inline Bytes hmacSha256(const SecretBytes& key, std::string_view data) {
    return hmacSha256(key, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}
// The HMAC of the concatenated parts, without building the concatenation.
Bytes hmacSha256Parts(const SecretBytes& key,
                      std::initializer_list<std::span<const std::uint8_t>> parts);
SecretBytes hkdfSha256(const SecretBytes& inputKey, const Bytes& salt, std::string_view info,
                       std::size_t length);

// Constant-time equality for tags and signatures (different sizes compare unequal).
bool constantTimeEqual(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b,
                       std::size_t bSize);
inline bool constantTimeEqual(const Bytes& a, const Bytes& b) {
    return constantTimeEqual(a.data(), a.size(), b.data(), b.size());
}

}  // namespace varn::crypto
