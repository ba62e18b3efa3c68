/*
 * Checks the hashing, key derivation, encryption and random functions against published answers,
 * round trips and altered input. Streamed and file digests are compared with the one-shot digest
 * of the same bytes, so the known answers for that one vouch for them too. The file tests also pin
 * down which paths yield no digest.
 */
#include "varn/platform/Crypto.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "varn/testing/Sandbox.h"

namespace varn::crypto {
namespace {

// Reads two digits per byte and drops an odd last digit: "abc" gives the single byte 0xAB. Text
// that is not hexadecimal makes std::stoi throw.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(Crypto, Sha256AndHmacKnownAnswers) {
    EXPECT_EQ(hexLower(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    const SecretBytes key(toBytes("Jefe"));
    EXPECT_EQ(hexLower(hmacSha256(key, "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The same message in parts, an empty one among them.
    const Bytes what = toBytes("what do ya "), nothing = toBytes("want for nothing?");
    EXPECT_EQ(hexLower(hmacSha256Parts(key, {what, Bytes(), nothing})),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, HkdfKnownAnswer) {
    // RFC 5869 test case 1.
    const SecretBytes ikm(fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"));
    const Bytes salt = fromHex("000102030405060708090a0b0c");
    const std::string info = toString(fromHex("f0f1f2f3f4f5f6f7f8f9"));
    // 42 bytes are more than one SHA-256 output of 32, so the expansion needs a second block and
    // uses 10 bytes of it.
    EXPECT_EQ(
        hexLower(hkdfSha256(ikm, salt, info, 42).bytes()),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, AesGcmRoundTripAndTamperDetection) {
    const SecretBytes key = randomKey();
    const std::string plain = "geheim";
    Bytes box = aesGcmSealCombined(key, reinterpret_cast<const std::uint8_t*>(plain.data()),
                                   plain.size(), "id");
    ASSERT_EQ(box.size(), kAesGcmNonceBytes + plain.size() + kAesGcmTagBytes);
    auto opened = aesGcmOpenCombined(key, box.data(), box.size(), "id");
    ASSERT_TRUE(opened);
    EXPECT_EQ(toString(*opened), plain);
    // The text "id" is authenticated but adds nothing to the size of the box, so the opener must
    // supply the same text again.
    EXPECT_FALSE(aesGcmOpenCombined(key, box.data(), box.size(), "other"));
    EXPECT_FALSE(aesGcmOpenCombined(randomKey(), box.data(), box.size(), "id"));
    // Flips one bit in each byte in turn, so the nonce, the encrypted text and the tag are all
    // covered.
    for (std::size_t i = 0; i < box.size(); ++i) {
        Bytes flipped = box;
        flipped[i] ^= 0x01;
        EXPECT_FALSE(aesGcmOpenCombined(key, flipped.data(), flipped.size(), "id")) << i;
    }
    // With a nonce of 12 bytes and a tag of 16, even an empty message takes 28 bytes, so 27 cannot
    // hold a whole box.
    EXPECT_FALSE(aesGcmOpenCombined(key, box.data(), 27, "id"));
}

TEST(Crypto, ConstantTimeCompareAndRandomness) {
    EXPECT_TRUE(constantTimeEqual(toBytes("abc"), toBytes("abc")));
    EXPECT_FALSE(constantTimeEqual(toBytes("abc"), toBytes("abd")));
    EXPECT_FALSE(constantTimeEqual(toBytes("abc"), toBytes("ab")));
    // Two honest draws of 16 bytes agree with a chance of 1 in 2^128, so equality here means the
    // bytes are not random.
    EXPECT_NE(randomBytes(16), randomBytes(16));
}

TEST(Crypto, StreamedDigestEqualsTheOneShotDigest) {
    const Bytes data = randomBytes(1000);
    // The parts of 1, 0 and 999 bytes add up to the whole. The first leaves an incomplete 64-byte
    // hash block for the last to continue, and the empty one must change nothing.
    Sha256Stream stream;
    stream.update(data.data(), 1);
    stream.update(data.data() + 1, 0);
    stream.update(data.data() + 1, 999);
    EXPECT_EQ(stream.finish(), sha256(data.data(), data.size()));
    // A finished stream starts over.
    EXPECT_EQ(hexLower(stream.finish()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class FileDigest : public testing::SandboxTest {};

TEST_F(FileDigest, HashesRegularFilesAcrossBlocksAndNothingElse) {
    const auto empty = root() / "empty";
    testing::writeFile(empty, "");
    EXPECT_EQ(sha256Hex(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Small files are read with a block of their own size; longer ones than one block span
    // several reads, and long ones are read ahead on a second thread, ending in a part of a block.
    for (const std::size_t size : {std::size_t{3}, kFileDigestBlockBytes - 1, kFileDigestBlockBytes,
                                   kFileDigestBlockBytes + 3, 5 * kFileDigestBlockBytes + 7}) {
        // With random content, a block that is skipped, repeated or out of order changes the
        // digest.
        const Bytes data = randomBytes(size);
        const auto file = root() / ("file-" + std::to_string(size));
        testing::writeFile(
            file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        EXPECT_EQ(sha256Hex(file), hexLower(sha256(data.data(), data.size()))) << size;
    }

    // A missing file gives no value, which differs from the digest of an empty file above.
    EXPECT_EQ(sha256Hex(root() / "missing"), std::nullopt);
    EXPECT_EQ(sha256Hex(root()), std::nullopt);
    // A FIFO would block a reader forever; it is no file to hash.
    const auto fifo = root() / "fifo";
    // Must succeed before going on: without the FIFO the next check would pass merely because the
    // path is missing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(sha256Hex(fifo), std::nullopt);
}

}  // namespace
}  // namespace varn::crypto
