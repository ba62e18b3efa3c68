#include "varn/platform/Base64.h"

#include <gtest/gtest.h>

#include "varn/platform/Crypto.h"

namespace varn::base64 {
namespace {

TEST(Base64, EncodesTheRfcVectors) {
    // RFC 4648, section 10.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(encode(plain), encoded);
        EXPECT_EQ(decode(encoded), toBytes(plain)) << encoded;
    }
    // Both alphabet ends.
    EXPECT_EQ(encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    for (std::size_t size = 0; size < 70; ++size) {
        const Bytes data = crypto::randomBytes(size);
        EXPECT_EQ(decode(encode(data)), data) << size;
    }
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(decode(encode(all)), all);
}

TEST(Base64, RefusesEverythingButTheCanonicalPaddedForm) {
    const std::string_view bad[] = {
        "Zg",           // no padding
        "Zg=",          // short padding
        "Zg===",        // too much padding
        "Z===",         // three pad characters
        "Zh==",         // unused bits set
        "Zm9=",         // unused bits set in the two-byte form
        "Zm=v",         // padding inside
        "=Zm9",         // padding first
        "Zm9v\n",       // line break
        "Zm 9v",        // blank
        "Zm9v Yg==",    // blank between groups
        "Zm-v",         // URL-safe alphabet
        "Zm_v",         //
        "Zm9\xC3\xA4",  // non-ASCII
        std::string_view("Zm\0v", 4),
    };
    for (std::string_view text : bad)
        EXPECT_FALSE(decode(text).has_value()) << text;
}

}  // namespace
}  // namespace varn::base64
