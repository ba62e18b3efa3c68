/*
 * Checks how an address and a token become a ClipWorkerConfig. Typed input goes through make(),
 * which normalises it or returns no value. Stored JSON goes through fromJson(), which keeps the
 * strings as they are or throws JsonError. The tests also pin how host, authority and display host
 * follow from the address, and what equality compares.
 */
#include "varn/sharing/ClipWorkerConfig.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varn {
namespace {

struct AddressCase {
    std::string base;
    std::string token;
    std::optional<std::string> baseURL;  // no value: refused
    // Refused rows leave this and the authority empty, since the loop moves on before reading
    // them.
    std::string storedToken = {};
    std::string authority = {};
};

TEST(ClipWorkerConfigTest, AddressAndTokenAreNormalisedOrRefused) {
    const AddressCase cases[] = {
        {"clips.example.org", "t", "https://clips.example.org", "t", "clips.example.org"},
        {"HTTPS://Clips.Example.ORG", "t", "https://clips.example.org", "t", "clips.example.org"},
        {"https://clips.example.org:443/x", "t", "https://clips.example.org", "t",
         "clips.example.org"},
        {"https://clips.example.org:8443", "t", "https://clips.example.org:8443", "t",
         "clips.example.org:8443"},
        {"https://user:pw@Clips.example.org/pfad/seite?q=1#teil", "t", "https://clips.example.org",
         "t", "clips.example.org"},
        {"  clips.example.org\n", "  tok en \n", "https://clips.example.org", "tok en",
         "clips.example.org"},
        {"https://clips.example.org", "\ttab\tinside", "https://clips.example.org", "tab\tinside",
         "clips.example.org"},
        {"https://[::1]:8443", "t", "https://[::1]:8443", "t", "::1:8443"},
        // Refused.
        {"http://clips.example.org", "t", std::nullopt},
        {"ftp://clips.example.org", "t", std::nullopt},
        {"https://", "t", std::nullopt},
        {"https:///pfad", "t", std::nullopt},
        {"", "t", std::nullopt},
        {"https://clips.example.org", "", std::nullopt},
        {"https://clips.example.org", "   \n", std::nullopt},
        {"https://clips.example.org", "ab\ncd", std::nullopt},
        {"https://clips.example.org", "ab\rcd", std::nullopt},
        {"https://clips.example.org", "ab\u2028cd", std::nullopt},
        {"https://clips example.org", "t", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " / " + c.token);
        const auto config = ClipWorkerConfig::make(c.base, c.token);
        // Fatal, because the checks below dereference both optionals; once the two agree, testing
        // config alone is enough to skip a refused row.
        ASSERT_EQ(config.has_value(), c.baseURL.has_value());
        if (!config) continue;
        EXPECT_EQ(config->baseURL(), *c.baseURL);
        EXPECT_EQ(config->token(), c.storedToken);
        EXPECT_EQ(config->authority(), c.authority);
        EXPECT_EQ(config->displayHost(), c.authority);
    }
}

TEST(ClipWorkerConfigTest, HostIsLowerCaseWithoutPort) {
    const auto config = ClipWorkerConfig::make("https://Clips.Example.org:8443", "t");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->host(), "clips.example.org");
}

TEST(ClipWorkerConfigTest, JsonCodingKeepsDecodedValuesAsTheyAre) {
    const auto config = ClipWorkerConfig::make("clips.example.org:8443", "geheim");
    ASSERT_TRUE(config);
    const Json encoded = config->toJson();
    // Both sides are parsed values, so the line break between the keys has no effect.
    EXPECT_EQ(encoded, Json::parse(R"({"baseURL":"https://clips.example.org:8443",
                                       "token":"geheim"})"));
    EXPECT_EQ(ClipWorkerConfig::fromJson(encoded), *config);

    // Decoding does not re-check: an http address and a padded token come back unchanged
    // (the https-only transport refuses to send them).
    const auto loose = ClipWorkerConfig::fromJson(
        Json::parse(R"({"baseURL":"http://Worker.example/x","token":" t\n"})"));
    EXPECT_EQ(loose.baseURL(), "http://Worker.example/x");
    EXPECT_EQ(loose.token(), " t\n");
    // The host comes out in lower case although the stored address keeps its capital W.
    EXPECT_EQ(loose.host(), "worker.example");

    // In order: no address, no token, a number as address, a string that is not a URL, and an
    // array instead of an object. Decoding is loose about https and padding, not about shape.
    for (const char* bad :
         {R"({"token":"t"})", R"({"baseURL":"https://a.example"})", R"({"baseURL":5,"token":"t"})",
          R"({"baseURL":"kein url","token":"t"})", R"([])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ClipWorkerConfig::fromJson(Json::parse(bad)), JsonError);
    }
}

TEST(ClipWorkerConfigTest, EqualityComparesAddressAndToken) {
    // These compare optionals, so two refused inputs would be equal as well. The next check rules
    // that out, because two empty results would make it fail.
    EXPECT_EQ(ClipWorkerConfig::make("a.example", "t"), ClipWorkerConfig::make("A.example/", "t"));
    EXPECT_NE(ClipWorkerConfig::make("a.example", "t"), ClipWorkerConfig::make("a.example", "u"));
    EXPECT_NE(ClipWorkerConfig::make("a.example", "t"),
              ClipWorkerConfig::make("a.example:8443", "t"));
}

}  // namespace
}  // namespace varn
