/*
 * Checks URL parsing and percent coding, and the UUID helpers at the end. Url::parse gives a
 * result that may be empty, so each test asserts it before reading parts. Some cases pin the
 * parsed parts, others what is refused, and others that text() writes back what was parsed. The
 * tests share no state.
 */
#include "varn/platform/Url.h"

#include <gtest/gtest.h>

#include "varn/platform/Uuid.h"

namespace varn {
namespace {

TEST(Url, HostIsTheRealOne) {
    // The host excludes user info, port and brackets and keeps its case. In "a%40b@host" the
    // escaped "@" belongs to the user info; only the raw one ends it. The last two cases still
    // parse, but have no host.
    struct Case {
        const char* url;
        std::optional<std::string> host;
    } cases[] = {
        {"https://allowed@evil/", "evil"},
        {"https://user:pw@api.example.com:8443/v1?q=1#f", "api.example.com"},
        {"https://a%40b@host/", "host"},
        {"https://[::1]:80/", "::1"},
        {"https://HOST.example/", "HOST.example"},
        {"mailto:someone", std::nullopt},
        {"https:///path", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
    }
    const auto parsed = Url::parse("HTTPS://x.y:8443/p?q#f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "HTTPS");
    EXPECT_EQ(parsed->port, 8443);
    EXPECT_EQ(parsed->path, "/p");
    EXPECT_EQ(parsed->query, "q");
    EXPECT_EQ(parsed->fragment, "f");
}

TEST(Url, RefusesWhatDoesNotParse) {
    // Among the reasons: a scheme cannot begin with a digit, 99999 exceeds the largest port 65535,
    // "%zz" is not hex, and a second raw "@" is ambiguous.
    for (const char* bad :
         {"", "no scheme", "://x", "1http://x", "https://a b/", "https://x:99999/", "https://x:8a/",
          "https://[::1/", "https://x/%zz", "https://a@b@c/"}) {
        EXPECT_FALSE(Url::parse(bad)) << bad;
    }
}

TEST(Url, ZoneIdsInIPv6Literals) {
    const auto zoned = Url::parse("https://[fe80::1%25en0]:8443/x");
    ASSERT_TRUE(zoned);
    EXPECT_EQ(zoned->host, "fe80::1%en0");
    EXPECT_TRUE(zoned->hostIsIPLiteral);
    EXPECT_EQ(zoned->port, 8443);
    EXPECT_EQ(zoned->text(), "https://[fe80::1%25en0]:8443/x");
    // In turn: a bare "%" before the zone, an empty zone, a slash inside it, and a broken escape.
    for (const char* bad : {"https://[fe80::1%en0]/", "https://[fe80::1%25]/",
                            "https://[fe80::1%25e/n]/", "https://[fe80::1%25%zz]/"}) {
        EXPECT_FALSE(Url::parse(bad)) << bad;
    }
}

TEST(Url, TextRebuildsTheParts) {
    for (const char* text : {"https://example.com", "HTTPS://Host.Example:8443/a/b?q=1&r=%20#frag",
                             "http://127.0.0.1:9/", "https://[::1]/p", "https://user:pw@h/",
                             "mailto:someone", "https://h/a%2Fb?x=/y", "https://a,b.example/"}) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->text(), text);
    }
    // A decoded host is encoded again where it must be.
    EXPECT_EQ(Url::parse("https://%41b.example/")->text(), "https://Ab.example/");
    // The space cannot stand raw in a host, so its escape returns, while the "A" from "%41" above
    // stays plain.
    EXPECT_EQ(Url::parse("https://a%20b/")->text(), "https://a%20b/");
    // Without a host, a path that begins with "//" keeps its empty authority in front, so the
    // text does not read back with a host ("evil.example") that the URL never had.
    for (const char* text : {"file:////evil.example/x", "h://@//a:1/", "x:///a"}) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_FALSE(url->host) << text;
        const auto again = Url::parse(url->text());
        ASSERT_TRUE(again) << text;
        EXPECT_FALSE(again->host) << url->text();
        EXPECT_EQ(again->path, url->path) << text;
    }
}

TEST(Url, PercentCoding) {
    // "ü" is two bytes in UTF-8, C3 and BC, and each is escaped.
    EXPECT_EQ(percentEncode("a b/ü"), "a%20b%2F%C3%BC");
    // The second argument names characters to leave unescaped.
    EXPECT_EQ(percentEncode("a/b", "/"), "a/b");
    EXPECT_EQ(percentDecode("a%20b%2f"), "a b/");
    EXPECT_FALSE(percentDecode("%4"));
}

TEST(Uuid, UpperCaseVersionFour) {
    const std::string id = uuid::v4();
    EXPECT_TRUE(uuid::isValid(id));
    // Groups of 8 and 4 digits with their hyphens put the version at index 14; the variant digit
    // follows at 19.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);
    EXPECT_EQ(id, uuid::normalised(id));
    EXPECT_NE(id, uuid::v4());
    EXPECT_EQ(uuid::normalised("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(uuid::isValid("E621E1F8C36C495A93FC0C247A3E6E5F"));
}

}  // namespace
}  // namespace varn
