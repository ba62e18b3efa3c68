/*
 * Agrees on a key with the Secret Service by Diffie-Hellman and encrypts secrets with it in
 * AES-128-CBC. The constructor makes the key pair, agree() derives aesKey_ from the service's
 * public value, and seal() and open() use that key, so agree() must have returned true before
 * either is called. Failed OpenSSL calls throw CryptoError in the constructor and in seal(), while
 * agree() answers an unusable public value with false and open() an undecryptable input with
 * nullopt.
 */
#include "SecretSessionCipher.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "varn/platform/Crypto.h"

namespace varn {

namespace {

// RFC 2409, 6.2: the Second Oakley Group, generator 2.
constexpr const char* kOakleyPrime1024 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
// The 1024 bits of the prime in bytes; agree() accepts only a shared secret of exactly this
// length.
constexpr int kGroupBytes = 128;
constexpr int kExponentBits = 256;
constexpr std::size_t kAesKeyBytes = 16;
// Equal to the AES block size, so it also serves as the room for padding in seal() and as the
// length unit in open().
constexpr std::size_t kCbcIvBytes = 16;

struct BignumContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

void requireCrypto(bool ok, const char* what) {
    if (!ok) throw crypto::CryptoError(std::string("Kryptografiefehler: ") + what);
}

// Big-endian without leading zero bytes, so the result can be shorter than the group: a public
// value whose top byte is zero takes 127 bytes, not 128.
Bytes bytesOf(const BIGNUM* number) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, out.data());
    return out;
}

}  // namespace

struct SecretSessionCipher::Keys {
    // BN_clear_free overwrites the number before releasing it, which matters for the secret
    // exponent and the shared secret; it accepts null.
    struct Free {
        void operator()(BIGNUM* number) const { BN_clear_free(number); }
    };
    using Number = std::unique_ptr<BIGNUM, Free>;
    Number prime;
    Number secret;
};

SecretSessionCipher::SecretSessionCipher() : keys_(std::make_unique<Keys>()) {
    BIGNUM* prime = nullptr;
    // With a null pointer passed in, BN_hex2bn allocates the number itself. It returns the count
    // of digits read, 0 on failure.
    requireCrypto(BN_hex2bn(&prime, kOakleyPrime1024) > 0, "DH-Gruppe");
    keys_->prime.reset(prime);
    keys_->secret.reset(BN_secure_new());
    Keys::Number generator(BN_new());
    Keys::Number publicKey(BN_new());
    std::unique_ptr<BN_CTX, BignumContextFree> context(BN_CTX_secure_new());
    // One check for all the allocations above, before any of them is used.
    requireCrypto(keys_->secret && generator && publicKey && context, "DH-Speicher");
    requireCrypto(BN_set_word(generator.get(), 2) == 1, "DH-Erzeuger");
    // A 256-bit exponent from the system's random source: twice the strength the 1024-bit group
    // has to offer, at a quarter of the cost of a full-length one.
    requireCrypto(
        BN_priv_rand(keys_->secret.get(), kExponentBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1,
        "DH-Zufall");
    // The public value is 2^secret mod prime; this is what openSession() sends to the service.
    requireCrypto(BN_mod_exp(publicKey.get(), generator.get(), keys_->secret.get(),
                             keys_->prime.get(), context.get()) == 1,
                  "DH-Schlüssel");
    public_ = bytesOf(publicKey.get());
}

// Defined here, where Keys is complete, as the unique_ptr needs that to delete it.
SecretSessionCipher::~SecretSessionCipher() = default;

bool SecretSessionCipher::agree(const Bytes& servicePublic) {
    Keys::Number peer(
        BN_bin2bn(servicePublic.data(), static_cast<int>(servicePublic.size()), nullptr));
    Keys::Number limit(BN_dup(keys_->prime.get()));
    Keys::Number shared(BN_secure_new());
    std::unique_ptr<BN_CTX, BignumContextFree> context(BN_CTX_secure_new());
    if (!peer || !limit || !shared || !context || !BN_sub_word(limit.get(), 1)) return false;
    // 1 < peer < p - 1: anything else gives a secret an eavesdropper knows.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), limit.get()) >= 0)
        return false;
    if (BN_mod_exp(shared.get(), peer.get(), keys_->secret.get(), keys_->prime.get(),
                   context.get()) != 1)
        return false;
    // BN_bn2bin writes no leading zeros, so this test also ensures that all 128 bytes of `raw` are
    // filled. A shorter secret makes openSession() try again with new keys.
    if (BN_num_bytes(shared.get()) != kGroupBytes) return false;
    Bytes raw(kGroupBytes);
    BN_bn2bin(shared.get(), raw.data());
    const SecretBytes input(std::move(raw));
    aesKey_ = crypto::hkdfSha256(input, {}, {}, kAesKeyBytes);
    return true;
}

std::pair<Bytes, Bytes> SecretSessionCipher::seal(const SecretBytes& plain) const {
    // A new random IV for each secret, so equal secrets do not give equal ciphertexts. It is
    // returned first, in the order secretStruct() unpacks.
    Bytes iv = crypto::randomBytes(kCbcIvBytes);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    requireCrypto(context && EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                                                aesKey_.data(), iv.data()) == 1,
                  "AES-CBC");
    // Padding adds 1 to 16 bytes: 20 bytes of plaintext become 32, 16 also become 32, and an empty
    // secret becomes 16. The buffer of 36 bytes for the first case is cut to 32 below.
    Bytes out(plain.size() + kCbcIvBytes);
    int written = 0;
    int last = 0;
    requireCrypto(EVP_EncryptUpdate(context.get(), out.data(), &written, plain.data(),
                                    static_cast<int>(plain.size())) == 1 &&
                      EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) == 1,
                  "AES-CBC");
    out.resize(static_cast<std::size_t>(written + last));
    return {std::move(iv), std::move(out)};
}

std::optional<SecretBytes> SecretSessionCipher::open(const Bytes& iv,
                                                     const Bytes& ciphertext) const {
    // OpenSSL takes the IV as a bare pointer and reads 16 bytes from it, so its length must be
    // checked here. Padded ciphertext is never empty and always whole blocks; 20 bytes, say, are
    // refused.
    if (iv.size() != kCbcIvBytes || ciphertext.empty() || ciphertext.size() % kCbcIvBytes != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, aesKey_.data(),
                                       iv.data()) != 1)
        return std::nullopt;
    Bytes out(ciphertext.size());
    int written = 0;
    int last = 0;
    const bool ok = EVP_DecryptUpdate(context.get(), out.data(), &written, ciphertext.data(),
                                      static_cast<int>(ciphertext.size())) == 1 &&
                    EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) == 1;
    if (!ok) {
        // The update step may have written decrypted blocks before the final step rejected the
        // padding, so the buffer is wiped on failure too.
        wipe(out.data(), out.size());
        return std::nullopt;
    }
    // `written + last` leaves out the padding: for 32 bytes of ciphertext from a 20-byte secret it
    // is 20. The bytes must be taken before the wipe below clears them.
    SecretBytes plain(out.data(), static_cast<std::size_t>(written + last));
    wipe(out.data(), out.size());
    return plain;
}

}  // namespace varn
