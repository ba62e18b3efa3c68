/*
 * Checks webhook signing, verification and secret generation against results computed apart from
 * them. The first test compares signatures with opensslHex, and so fixes the signed text as the
 * decimal time stamp, a dot and the body. The second test then uses WebhookSigner::signature to
 * build inputs for verify, changing the stamp, the signature or the clock, so it relies on what
 * the first one establishes. Both share one key and one fixed present time, which keeps the
 * verdicts independent of the real clock.
 */
#include "varn/webhooks/WebhookSigner.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <limits>

#include "WebhookTestSupport.h"
#include "varn/webhooks/WebhookSecretStore.h"

namespace varn {
namespace {

// The HMAC straight from OpenSSL, independent of the code under test.
std::string opensslHex(std::string_view key, std::string_view message) {
    // A SHA-256 digest is 32 bytes; HMAC reports the size it wrote in length, and that many bytes
    // are turned into hex.
    unsigned char digest[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return hexLower(digest, length);
}

// The same text is spelled out again in the opensslHex calls below, so a change here must be made
// there too or the comparisons fail.
const SecretBytes kSigningKey = secretOf("0123456789abcdef0123456789abcdef");
constexpr std::int64_t kNowSeconds = 1'700'000'000;

TEST(WebhookSigner, SignaturesEqualAnIndependentHmac) {
    const std::string body = R"({"event":"meeting.completed","url":"https://x/y"})";
    EXPECT_EQ(WebhookSigner::signature(kSigningKey, kNowSeconds, body),
              "sha256=" + opensslHex("0123456789abcdef0123456789abcdef", "1700000000." + body));
    // A negative stamp keeps its sign, and an empty body still leaves the dot, so the signed text
    // is "-5.".
    EXPECT_EQ(WebhookSigner::signature(kSigningKey, -5, ""),
              "sha256=" + opensslHex("0123456789abcdef0123456789abcdef", "-5."));
    // hmacHex gives the bare digits; the "sha256=" prefix is added by signature.
    EXPECT_EQ(WebhookSigner::hmacHex(toBytes("key"), toBytes("message")),
              opensslHex("key", "message"));
    const std::string large(1 << 20, 'z');
    EXPECT_EQ(WebhookSigner::signature(kSigningKey, 0, large),
              "sha256=" + opensslHex("0123456789abcdef0123456789abcdef", "0." + large));
}

TEST(WebhookSigner, VerifyJudgesTimeStampAndSignature) {
    const std::string body = "{\"a\":1}";
    // Signs the shared body for whatever stamp is passed, so in the window cases below the
    // signature always fits and the distance from now alone decides. A distance of 300 seconds
    // passes on either side, 301 fails.
    auto sign = [&](std::int64_t ts) { return WebhookSigner::signature(kSigningKey, ts, body); };
    auto verify = [&](std::optional<std::string> ts, std::optional<std::string> sig,
                      double now = kNowSeconds) {
        return WebhookSigner::verify(kSigningKey, ts, sig, body, now, WebhookSigner::replayWindow);
    };
    EXPECT_TRUE(verify("1700000000", sign(kNowSeconds)));
    EXPECT_TRUE(verify("1699999700", sign(kNowSeconds - 300)));
    EXPECT_TRUE(verify("1700000300", sign(kNowSeconds + 300)));
    EXPECT_FALSE(verify("1699999699", sign(kNowSeconds - 301)));
    EXPECT_FALSE(verify("1700000301", sign(kNowSeconds + 301)));
    // The clock is cut to whole seconds toward zero.
    EXPECT_TRUE(verify("1699999700", sign(kNowSeconds - 300), kNowSeconds + 0.999));
    // "+ts" is verified as the canonical decimal; upper-case hex passes.
    EXPECT_TRUE(verify("+1700000000", sign(kNowSeconds)));
    std::string upper = sign(kNowSeconds);
    // Starts at 7, the length of "sha256=", because the prefix has to stay in lower case:
    // "SHA256=" is among the rejected signatures below.
    for (std::size_t i = 7; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    EXPECT_TRUE(verify("1700000000", upper));

    const std::string good = sign(kNowSeconds);
    const std::optional<std::string> badSignatures[] = {
        std::nullopt,
        good.substr(7),                   // no prefix
        good.substr(0, good.size() - 1),  // odd number of digits
        good.substr(0, good.size() - 1) + "g",
        "sha256=",
        "SHA256=" + good.substr(7),
        sign(kNowSeconds + 1),
    };
    for (const auto& signature : badSignatures)
        EXPECT_FALSE(verify("1700000000", signature)) << signature.value_or("(none)");

    // The last two are whole numbers that do not fit in 64 signed bits; the final one is just one
    // below the minimum.
    const std::optional<std::string> badStamps[] = {
        std::nullopt, "",  " 1700000000", "1700000000 ",          "1700000000.0",        "17e8",
        "+",          "-", "0x65",        "99999999999999999999", "-9223372036854775809"};
    for (const auto& stamp : badStamps)
        EXPECT_FALSE(verify(stamp, good)) << stamp.value_or("(none)");

    // The extremes read without overflow and are simply far from now.
    EXPECT_FALSE(verify("-9223372036854775808", good));
    EXPECT_FALSE(verify("9223372036854775807", good));
    // With the clock at -9.2e18 the smallest stamp is about 2.3e16 seconds away, inside the
    // largest possible window, so even this extreme is accepted when its signature matches.
    const auto minimum = std::numeric_limits<std::int64_t>::min();
    EXPECT_TRUE(WebhookSigner::verify(kSigningKey, "-9223372036854775808",
                                      WebhookSigner::signature(kSigningKey, minimum, body), body,
                                      -9.2e18, std::numeric_limits<std::int64_t>::max()));
    // Stamp and signature are a valid pair here, so the refusal comes from the clock alone.
    // Comparisons with NaN are false, so a check that merely asked whether the distance exceeds
    // the window would let it through.
    EXPECT_FALSE(WebhookSigner::verify(kSigningKey, "1700000000", good, body,
                                       std::numeric_limits<double>::quiet_NaN(), 300));
}

TEST(WebhookSigner, GeneratedSecretsAreSixtyFourHexCharacters) {
    const SecretBytes first = generateWebhookSecret();
    const SecretBytes second = generateWebhookSecret();
    ASSERT_EQ(first.size(), 64u);
    for (std::uint8_t c : first.bytes())
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    EXPECT_FALSE(first == second);
}

}  // namespace
}  // namespace varn
