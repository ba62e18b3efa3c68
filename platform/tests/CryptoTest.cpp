#include "varn/platform/Crypto.h"

#include <gtest/gtest.h>

namespace varn::crypto {
namespace {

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
    EXPECT_FALSE(aesGcmOpenCombined(key, box.data(), box.size(), "other"));
    EXPECT_FALSE(aesGcmOpenCombined(randomKey(), box.data(), box.size(), "id"));
    for (std::size_t i = 0; i < box.size(); ++i) {
        Bytes flipped = box;
        flipped[i] ^= 0x01;
        EXPECT_FALSE(aesGcmOpenCombined(key, flipped.data(), flipped.size(), "id")) << i;
    }
    EXPECT_FALSE(aesGcmOpenCombined(key, box.data(), 27, "id"));
}

TEST(Crypto, ConstantTimeCompareAndRandomness) {
    EXPECT_TRUE(constantTimeEqual(toBytes("abc"), toBytes("abc")));
    EXPECT_FALSE(constantTimeEqual(toBytes("abc"), toBytes("abd")));
    EXPECT_FALSE(constantTimeEqual(toBytes("abc"), toBytes("ab")));
    EXPECT_NE(randomBytes(16), randomBytes(16));
}

}  // namespace
}  // namespace varn::crypto
