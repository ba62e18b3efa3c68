// The Secret Service's encrypted session: two sides that agree share a key, and what one seals
// the other opens; keys outside the group and damaged ciphertexts are refused.
#include "SecretSessionCipher.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(SecretSessionCipher, TwoSidesThatAgreeShareTheKey) {
    SecretSessionCipher client;
    SecretSessionCipher service;
    // One in 256 agreements is given up (a leading zero byte); a fresh pair is made then.
    bool agreed = false;
    for (int attempt = 0; attempt < 16 && !agreed; ++attempt) {
        SecretSessionCipher a;
        SecretSessionCipher b;
        if (a.agree(b.publicKey()) && b.agree(a.publicKey())) {
            const SecretBytes secret(toBytes(std::string("key\0bytes", 9)));
            const auto [iv, sealed] = a.seal(secret);
            EXPECT_EQ(iv.size(), 16u);
            EXPECT_EQ(sealed.size(), 16u);  // nine bytes and their padding
            EXPECT_EQ(b.open(iv, sealed), secret);
            auto damaged = sealed;
            damaged.back() ^= 1;
            const auto opened = b.open(iv, damaged);
            EXPECT_TRUE(!opened || !(*opened == secret));
            EXPECT_FALSE(b.open(Bytes(15, 0), sealed));
            agreed = true;
        }
    }
    EXPECT_TRUE(agreed);
    EXPECT_LE(client.publicKey().size(), 128u);
    // 0, 1 and p - 1 (and anything larger) give secrets anyone knows.
    EXPECT_FALSE(service.agree(Bytes{}));
    EXPECT_FALSE(service.agree(Bytes{1}));
    EXPECT_FALSE(service.agree(Bytes(128, 0xff)));
}

}  // namespace
}  // namespace varn
