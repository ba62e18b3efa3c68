/*
 * Wraps OpenSSL for random bytes, AES-256-GCM boxes, SHA-256, HMAC, HKDF and constant-time
 * comparison. Sealing writes nonce, ciphertext and tag into one buffer, and opening expects that
 * same layout. A file digest runs from sha256Hex through sha256HexOfOpenFile, which picks a
 * one-thread or two-thread read loop by size and feeds a Sha256Stream. Failed OpenSSL calls throw
 * CryptoError, except that a box which does not decrypt, like a file which cannot be read, yields
 * an empty optional. Algorithm objects fetched from OpenSSL are static and shared by all calls,
 * while contexts belong to one call or one stream.
 */
#include "varn/platform/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "varn/platform/Files.h"

namespace varn::crypto {

namespace {

// Frees the context on every way out, including a throw from checkOpenSsl; freeing also clears the
// key material OpenSSL keeps inside it.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Fetched once, like the cipher: a chunked upload takes a digest per chunk.
const EVP_MD* sha256Method() {
    // A function-local static is initialised once even when threads race here. If the fetch fails,
    // null stays cached and each call falls back to EVP_sha256().
    static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method != nullptr ? method : EVP_sha256();
}

const EVP_CIPHER* aes256gcm() {
    // Fetched once: implicit fetching on every call costs a property query each time.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    // There is no fallback here: after a failed fetch this stays null, and the init calls fail
    // because a new context has no cipher of its own.
    return cipher;
}

// OpenSSL reports success as 1 and failure as 0 or a negative number, so anything but 1 throws.
void checkOpenSsl(int ok, const char* what) {
    if (ok != 1) throw CryptoError(std::string("Kryptografiefehler: ") + what);
}

// The EVP calls used here take lengths as int. Without this check a larger size_t would be
// narrowed to a wrong, possibly negative length.
int checkedLength(std::size_t size) {
    if (size > static_cast<std::size_t>(INT32_MAX)) throw CryptoError("Daten zu groß");
    return static_cast<int>(size);
}

}  // namespace

Bytes randomBytes(std::size_t size) {
    Bytes out(size);
    if (size > 0) checkOpenSsl(RAND_bytes(out.data(), checkedLength(size)), "RAND_bytes");
    return out;
}

// The random bytes pass through an ordinary buffer, which is wiped once SecretBytes holds them, so
// no second copy of the key stays behind on the heap.
SecretBytes randomKey(std::size_t size) {
    Bytes key = randomBytes(size);
    SecretBytes secret(key.data(), key.size());
    wipe(key.data(), key.size());
    return secret;
}

// Returns prefix bytes left at zero for the caller's own header, then nonce, ciphertext and tag.
// With a prefix of 4, a 12-byte nonce, 10 bytes of plaintext and a 16-byte tag, the ciphertext
// starts at 16, the tag at 26, and the buffer is 42 bytes long. The aad is authenticated but not
// stored, so opening needs the same aad again.
Bytes aesGcmSealCombined(const SecretBytes& key, const std::uint8_t* plaintext, std::size_t size,
                         std::string_view aad, const Bytes& nonce, std::size_t prefix) {
    if (key.size() != kAesGcmKeyBytes) throw CryptoError("Schlüssel hat die falsche Länge");
    Bytes buffer(prefix + kAesGcmNonceBytes + size + kAesGcmTagBytes);
    std::uint8_t* out = buffer.data() + prefix;
    // An empty nonce asks for a random one. A caller that passes its own must never repeat it
    // under the same key, since GCM then loses both secrecy and authenticity.
    if (nonce.empty()) {
        checkOpenSsl(RAND_bytes(out, kAesGcmNonceBytes), "RAND_bytes");
    } else {
        if (nonce.size() != kAesGcmNonceBytes) throw CryptoError("Nonce hat die falsche Länge");
        std::copy(nonce.begin(), nonce.end(), out);
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw CryptoError("Kryptografiefehler: EVP_CIPHER_CTX_new");
    // The nonce is read from its place in the output buffer, so it has to be written before this
    // call. No nonce length is set, so kAesGcmNonceBytes has to equal OpenSSL's GCM default of 12.
    checkOpenSsl(EVP_EncryptInit_ex2(ctx.get(), aes256gcm(), key.data(), out, nullptr),
                 "EncryptInit");
    int length = 0;
    if (!aad.empty()) {
        // A null output pointer tells OpenSSL that these bytes are aad. They have to go in before
        // any plaintext.
        checkOpenSsl(EVP_EncryptUpdate(ctx.get(), nullptr, &length,
                                       reinterpret_cast<const unsigned char*>(aad.data()),
                                       checkedLength(aad.size())),
                     "EncryptUpdate(aad)");
    }
    std::uint8_t* cipherText = out + kAesGcmNonceBytes;
    if (size > 0) {
        checkOpenSsl(
            EVP_EncryptUpdate(ctx.get(), cipherText, &length, plaintext, checkedLength(size)),
            "EncryptUpdate");
    }
    int finalLength = 0;
    checkOpenSsl(EVP_EncryptFinal_ex(ctx.get(), cipherText + length, &finalLength), "EncryptFinal");
    // The tag exists only after EncryptFinal. GCM adds no padding, so the ciphertext is exactly
    // size bytes long and the tag follows directly.
    checkOpenSsl(
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes, cipherText + size),
        "GetTag");
    return buffer;
}

// Takes a box that starts at the nonce, so a caller that sealed with a prefix must skip it first.
// A wrong key, a different aad and a changed box all give the same empty result; lengths beyond
// INT32_MAX throw from checkedLength instead.
std::optional<Bytes> aesGcmOpenCombined(const SecretBytes& key, const std::uint8_t* box,
                                        std::size_t size, std::string_view aad) {
    if (key.size() != kAesGcmKeyBytes) return std::nullopt;
    // This keeps the subtraction below from wrapping around. A box of exactly nonce plus tag is
    // valid and opens to empty plaintext.
    if (size < kAesGcmNonceBytes + kAesGcmTagBytes) return std::nullopt;
    const std::size_t cipherSize = size - kAesGcmNonceBytes - kAesGcmTagBytes;
    const std::uint8_t* cipherText = box + kAesGcmNonceBytes;
    Bytes plain(cipherSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_DecryptInit_ex2(ctx.get(), aes256gcm(), key.data(), box, nullptr) != 1) {
        return std::nullopt;
    }
    int length = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length,
                                          reinterpret_cast<const unsigned char*>(aad.data()),
                                          checkedLength(aad.size())) != 1) {
        return std::nullopt;
    }
    // What this writes to plain is not yet authenticated, so it must not leave the function before
    // DecryptFinal has accepted the tag.
    if (cipherSize > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &length, cipherText,
                                            checkedLength(cipherSize)) != 1) {
        return std::nullopt;
    }
    // The ctrl call takes a non-const pointer, so the tag is copied out of the const box.
    std::uint8_t tag[kAesGcmTagBytes];
    std::copy(cipherText + cipherSize, cipherText + cipherSize + kAesGcmTagBytes, tag);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes, tag) != 1) {
        return std::nullopt;
    }
    int finalLength = 0;
    // This is where the tag is compared, so it has to be set before. On a mismatch the decrypted
    // bytes are wiped rather than handed out.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &finalLength) != 1) {
        wipe(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

Bytes sha256(const std::uint8_t* data, std::size_t size) {
    Bytes out(kSha256Bytes);
    unsigned int length = 0;
    checkOpenSsl(EVP_Digest(data, size, out.data(), &length, sha256Method(), nullptr), "SHA-256");
    return out;
}

// Holds the OpenSSL digest state. The constructor checks md for null, so the other methods use it
// unchecked.
struct Sha256Stream::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
    if (!context_->md) throw CryptoError("Kryptografiefehler: EVP_MD_CTX_new");
    checkOpenSsl(EVP_DigestInit_ex2(context_->md.get(), sha256Method(), nullptr), "SHA-256 init");
}

// The moves and the destructor are defaulted here because they need Context as a complete type. A
// moved-from stream has no context left and may only be destroyed or assigned to.
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const std::uint8_t* data, std::size_t size) {
    if (size > 0) checkOpenSsl(EVP_DigestUpdate(context_->md.get(), data, size), "SHA-256");
}

// Returns the digest of everything since construction or the last finish, then starts afresh, so
// one stream can digest chunk after chunk. Without the second init, an update after the final
// would fail.
Bytes Sha256Stream::finish() {
    Bytes out(kSha256Bytes);
    unsigned int length = 0;
    checkOpenSsl(EVP_DigestFinal_ex(context_->md.get(), out.data(), &length), "SHA-256 final");
    checkOpenSsl(EVP_DigestInit_ex2(context_->md.get(), sha256Method(), nullptr), "SHA-256 init");
    return out;
}

namespace {

// Files up to this many blocks are read and hashed in turn; longer ones read ahead.
constexpr std::size_t kSerialDigestBlocks = 4;
// Blocks between the reading thread and the hashing one: enough that neither waits on the
// other's jitter, little enough that a digest of a long video still needs little memory.
constexpr std::size_t kReadAheadBlocks = 3;

// Reads `fd` to its end in blocks of `blockBytes`; false when a read fails.
bool digestInTurn(int fd, std::size_t blockBytes, Sha256Stream& stream) {
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(blockBytes);
    for (;;) {
        const ssize_t n = ::read(fd, block.get(), blockBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        stream.update(block.get(), static_cast<std::size_t>(n));
    }
}

// The same with the reading on a second thread: copying a block out of the page cache costs
// about half as much as hashing it, and in turn the two would add up.
bool digestReadingAhead(int fd, Sha256Stream& stream) {
    // One block of the ring. Block number index lives in slots[index % kReadAheadBlocks], so with
    // three slots block 3 reuses the slot of block 0.
    struct Slot {
        std::unique_ptr<std::uint8_t[]> bytes =
            std::make_unique_for_overwrite<std::uint8_t[]>(kFileDigestBlockBytes);
        std::size_t length = 0;
    };
    std::array<Slot, kReadAheadBlocks> slots;
    std::mutex mutex;
    // The _any variant is needed because only it has a wait that takes a stop token. Both threads
    // wait on this one variable, the reader for a free slot and the hasher for a filled one.
    std::condition_variable_any changed;
    // Both counters, the two flags and each slot's length are read and written across threads
    // under mutex. Each counter is written by one thread only, and filled - consumed stays within
    // 0 and kReadAheadBlocks.
    std::size_t filled = 0;    // blocks read so far
    std::size_t consumed = 0;  // blocks hashed so far
    bool ended = false;
    bool failed = false;

    // Declared last, so it is stopped and joined before the state it uses goes.
    std::jthread reader([&](std::stop_token stop) {
        for (std::size_t index = 0;; ++index) {
            {
                std::unique_lock lock(mutex);
                // With consumed at 0 the reader fills blocks 0, 1 and 2, then waits at 3 until
                // block 0 has been hashed. The stop token matters when stream.update throws:
                // jthread's destructor then requests a stop, and without it the join would wait
                // forever for a slot.
                if (!changed.wait(lock, stop,
                                  [&] { return index - consumed < kReadAheadBlocks; })) {
                    return;
                }
            }
            // From here the slot belongs to the reader until filled moves past index, so the slow
            // read can run without the lock.
            Slot& slot = slots[index % kReadAheadBlocks];
            ssize_t n;
            do {
                n = ::read(fd, slot.bytes.get(), kFileDigestBlockBytes);
            } while (n < 0 && errno == EINTR);
            {
                const std::lock_guard lock(mutex);
                // An end or an error leaves filled unchanged, so blocks read earlier are still
                // hashed before the other thread sees the end.
                if (n <= 0) {
                    failed = n < 0;
                    ended = true;
                } else {
                    slot.length = static_cast<std::size_t>(n);
                    filled = index + 1;
                }
            }
            changed.notify_all();
            if (n <= 0) return;
        }
    });
    for (std::size_t index = 0;; ++index) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return filled > index || ended; });
            // Nothing was filled at this index, so the wait ended because of ended. Testing filled
            // first lets the remaining blocks drain: with filled at 5 and ended set, blocks 0 to 4
            // are hashed and index 5 returns.
            if (filled == index) return !failed;
        }
        const Slot& slot = slots[index % kReadAheadBlocks];
        stream.update(slot.bytes.get(), slot.length);
        {
            const std::lock_guard lock(mutex);
            // Raised only after the hashing, because it lets the reader overwrite this slot.
            consumed = index + 1;
        }
        changed.notify_all();
    }
}

}  // namespace

std::optional<std::string> sha256Hex(const std::filesystem::path& ofFileAt) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
    // that follows then turns such a path away.
    files::UniqueFd fd(::open(ofFileAt.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    return sha256HexOfOpenFile(fd.get());
}

// Digests the whole file wherever the descriptor stood before, and leaves it open with its
// position moved. The caller keeps ownership and must not use that position meanwhile.
std::optional<std::string> sha256HexOfOpenFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256Stream stream;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    bool read = false;
    // The size only picks the strategy: both loops read until end of file, so a file that grows or
    // shrinks meanwhile is hashed as far as it is read. Exactly four blocks still go the serial
    // way.
    if (size > kSerialDigestBlocks * std::uint64_t{kFileDigestBlockBytes}) {
        read = digestReadingAhead(fd, stream);
    } else {
        // A small file (a transcript, a manifest) needs no block of the full size: its
        // allocation and first touch would cost more than the hashing.
        const std::size_t blockBytes = size < kFileDigestBlockBytes
                                           ? static_cast<std::size_t>(size) + 1
                                           : kFileDigestBlockBytes;
        // The extra byte keeps the buffer from being empty: a read of length 0 returns 0 and would
        // pass for end of file. A 10-byte file gets 11 bytes, is read in one go, and the next read
        // returns 0.
        read = digestInTurn(fd, blockBytes, stream);
    }
    if (!read) return std::nullopt;
    return hexLower(stream.finish());
}

// Empty keys and empty data are allowed. They are passed as a pointer to one dummy byte with
// length 0, so OpenSSL never sees a null pointer, which it may take to mean something other than
// empty.
Bytes hmacSha256(const SecretBytes& key, const std::uint8_t* data, std::size_t size) {
    Bytes out(kSha256Bytes);
    unsigned int length = 0;
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* keyData = key.empty() ? &kEmpty : key.data();
    if (HMAC(EVP_sha256(), keyData, checkedLength(key.size()), size == 0 ? &kEmpty : data, size,
             out.data(), &length) == nullptr) {
        throw CryptoError("Kryptografiefehler: HMAC");
    }
    return out;
}

// Gives the HMAC of the parts joined together without copying them into one buffer. Boundaries do
// not count: "ab" and "c" give the same result as "a" and "bc", so a caller that needs them
// distinct must include lengths or separators.
Bytes hmacSha256Parts(const SecretBytes& key,
                      std::initializer_list<std::span<const std::uint8_t>> parts) {
    // Fetched once, like the cipher.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) throw CryptoError("Kryptografiefehler: HMAC");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac),
                                                                  EVP_MAC_CTX_free);
    if (!ctx) throw CryptoError("Kryptografiefehler: HMAC");
    // The OSSL_PARAM constructor wants a non-const char pointer, hence a local array; the 0 makes
    // it take the string's own length.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    static const std::uint8_t kEmpty = 0;
    checkOpenSsl(EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), params),
                 "HMAC init");
    for (const auto& part : parts) {
        if (!part.empty())
            checkOpenSsl(EVP_MAC_update(ctx.get(), part.data(), part.size()), "HMAC");
    }
    Bytes out(kSha256Bytes);
    std::size_t length = 0;
    checkOpenSsl(EVP_MAC_final(ctx.get(), out.data(), &length, out.size()), "HMAC final");
    return out;
}

// Runs HKDF's extract and expand steps in one derive call. Different info values give independent
// keys from the same input key. HKDF with SHA-256 yields at most 255 * 32 = 8160 bytes, so a
// larger length makes the derive fail and throw.
SecretBytes hkdfSha256(const SecretBytes& inputKey, const Bytes& salt, std::string_view info,
                       std::size_t length) {
    EVP_PKEY_CTX* raw = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    if (raw == nullptr) throw CryptoError("Kryptografiefehler: HKDF");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(raw, EVP_PKEY_CTX_free);
    // An empty salt means a salt of hash-length zeros (RFC 5869); OpenSSL wants it explicit.
    Bytes zeroSalt(kSha256Bytes, 0);
    const Bytes& usedSalt = salt.empty() ? zeroSalt : salt;
    static const std::uint8_t kEmpty = 0;
    // This has to come before the setters, which are rejected on a context that has not been
    // initialised for derivation.
    checkOpenSsl(EVP_PKEY_derive_init(ctx.get()), "HKDF init");
    checkOpenSsl(EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()), "HKDF md");
    checkOpenSsl(
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), usedSalt.data(), checkedLength(usedSalt.size())),
        "HKDF salt");
    checkOpenSsl(EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), inputKey.empty() ? &kEmpty : inputKey.data(),
                                            checkedLength(inputKey.size())),
                 "HKDF key");
    if (!info.empty()) {
        checkOpenSsl(EVP_PKEY_CTX_add1_hkdf_info(
                         ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                         checkedLength(info.size())),
                     "HKDF info");
    }
    Bytes out(length);
    std::size_t outLength = length;
    checkOpenSsl(EVP_PKEY_derive(ctx.get(), out.data(), &outLength), "HKDF derive");
    // The derived bytes are copied into SecretBytes before the plain buffer is wiped; the other
    // order would return zeros.
    SecretBytes secret(out.data(), outLength);
    wipe(out.data(), out.size());
    return secret;
}

// The time taken does not depend on where the contents differ, as it would with memcmp. The
// lengths are compared openly, so they must not be secret. Two empty inputs are equal, and their
// pointers are not read.
bool constantTimeEqual(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b,
                       std::size_t bSize) {
    if (aSize != bSize) return false;
    if (aSize == 0) return true;
    return CRYPTO_memcmp(a, b, aSize) == 0;
}

}  // namespace varn::crypto
