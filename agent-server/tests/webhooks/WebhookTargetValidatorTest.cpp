/*
 * Pins down which webhook URLs are accepted, which error the others get, and what an accepted
 * target contains. A table drives validate through schemes, credentials, address ranges, ambiguous
 * spellings and malformed input. The later tests look at the resulting WebhookTarget, whose
 * needsResolution tells literal addresses from names that still need a lookup, and then at the
 * address helpers by themselves. Those helpers are stricter than validate about loopback, which
 * the last test makes visible.
 */
#include "varn/webhooks/WebhookTargetValidator.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

using E = WebhookTargetError;

// One row of the table. The loopback flag is compared just for accepted URLs, so rejected rows
// leave it at its default.
struct Verdict {
    const char* url;
    std::optional<E> error;  // no value: accepted
    bool loopback = false;
};

TEST(WebhookTargetValidator, VerdictsOfTheTable) {
    const Verdict cases[] = {
        // Loopback names, with either scheme; only they may use http.
        {"http://localhost:8080/hook", std::nullopt, true},
        {"http://127.0.0.1/", std::nullopt, true},
        {"http://[::1]:9000/x", std::nullopt, true},
        {"https://localhost/", std::nullopt, true},
        {"ftp://localhost/", E::schemeNotAllowed},
        {"http://user:pw@localhost/", E::credentialsInURL},
        {"https://user@hooks.example.com/", E::credentialsInURL},
        // Private networks stay reachable, over https only.
        {"http://192.168.1.10/", E::schemeNotAllowed},
        {"https://192.168.1.10/", std::nullopt},
        {"https://10.0.0.1/", std::nullopt},
        {"https://172.16.0.1/", std::nullopt},
        {"https://100.64.0.1/", std::nullopt},
        {"https://[fd12:3456::1]/", std::nullopt},
        {"https://[2001:db8::1]/", std::nullopt},
        // Blocked ranges and metadata addresses.
        {"https://127.0.0.2/", E::blockedAddress},
        {"https://0.0.0.0/", E::blockedAddress},
        {"https://169.254.1.1/", E::blockedAddress},
        {"https://169.254.169.254/latest", E::blockedAddress},
        {"https://100.100.100.200/", E::blockedAddress},
        {"https://224.0.0.1/", E::blockedAddress},
        {"https://255.255.255.255/", E::blockedAddress},
        {"https://[fd00:ec2::254]/", E::blockedAddress},
        {"https://[fe80::1]/", E::blockedAddress},
        {"https://[ff02::1]/", E::blockedAddress},
        {"https://[::]/", E::blockedAddress},
        // Embedded IPv4: mapped, compatible, 6to4, NAT64.
        {"https://[::ffff:127.0.0.1]/", E::blockedAddress},
        {"https://[::ffff:10.0.0.1]/", std::nullopt},
        {"https://[::169.254.169.254]/", E::blockedAddress},
        {"https://[2002:7f00:1::]/", E::blockedAddress},
        {"https://[2002:c0a8:10a::]/", std::nullopt},
        {"https://[64:ff9b::a9fe:a9fe]/", E::blockedAddress},
        {"https://[64:ff9b::808:808]/", std::nullopt},
        // Forms that parsers read differently.
        {"https://010.0.0.1/", E::ambiguousAddress},
        {"https://0.0.0.010/", E::ambiguousAddress},
        {"https://1.2.3/", E::ambiguousAddress},
        {"https://2130706433/", E::ambiguousAddress},
        {"https://0x7f000001/", E::ambiguousAddress},
        {"https://0x7f.1/", E::ambiguousAddress},
        {"https://a.0x10/", E::ambiguousAddress},
        {"https://127.0.0.1./", E::ambiguousAddress},
        // Host characters and malformed URLs.
        {"https://[fe80::1%25en0]/", E::hostNotAllowed},
        {"https://bad!host.example/", E::hostNotAllowed},
        {"https://b%C3%BCro.example/", E::hostNotAllowed},
        {"https://under_score.example/", std::nullopt},
        {"https://", E::invalidURL},
        {"https:///path", E::invalidURL},
        {"https://exa mple.com/", E::invalidURL},
        {"mailto:someone@example.com", E::invalidURL},
        {"hooks.example.com/x", E::invalidURL},
        {"", E::invalidURL},
    };
    for (const auto& c : cases) {
        const auto result = WebhookTargetValidator::validate(c.url);
        if (c.error) {
            // ASSERT leaves the test at the first row with the wrong outcome, since error() may
            // not be read from a result that holds a value. The URL in the message names the row.
            ASSERT_FALSE(result.has_value()) << c.url;
            EXPECT_EQ(result.error(), *c.error) << c.url;
        } else {
            ASSERT_TRUE(result.has_value()) << c.url;
            EXPECT_EQ(result->isLoopback, c.loopback) << c.url;
        }
    }
}

TEST(WebhookTargetValidator, TheTargetCarriesTheTrimmedURLAndTheLowerCaseHost) {
    auto result =
        WebhookTargetValidator::validate(" \n\thttps://Hooks.Example.COM:8443/p?q=1#f \r\n");
    ASSERT_TRUE(result.has_value());
    auto target = *result;
    // Just the surrounding white space goes; the URL keeps its capitals, port, query and fragment,
    // while host is lower-cased and has no port.
    EXPECT_EQ(target.url, "https://Hooks.Example.COM:8443/p?q=1#f");
    EXPECT_EQ(target.host, "hooks.example.com");
    EXPECT_FALSE(target.isLoopback);
    EXPECT_TRUE(target.needsResolution());

    target = WebhookTargetValidator::validate("http://[::1]:9000/x").value();
    // The host loses its brackets, giving the bare form that parseAddress and isBlocked take
    // below.
    EXPECT_EQ(target, (WebhookTarget{"http://[::1]:9000/x", "::1", true}));
    EXPECT_FALSE(target.needsResolution());

    // A trailing dot is not the loopback name: it must be resolved, and its loopback
    // addresses are refused at delivery.
    target = WebhookTargetValidator::validate("https://localhost./").value();
    EXPECT_FALSE(target.isLoopback);
    EXPECT_TRUE(target.needsResolution());

    target = WebhookTargetValidator::validate("https://[FD12::1]/").value();
    EXPECT_EQ(target.host, "fd12::1");
    EXPECT_FALSE(target.needsResolution());
}

TEST(WebhookTargetValidator, AddressesAndNames) {
    EXPECT_TRUE(WebhookTargetValidator::isLoopbackName("localhost"));
    // The comparison is exact, so a host must already be in lower case and without brackets, as in
    // WebhookTarget::host.
    EXPECT_FALSE(WebhookTargetValidator::isLoopbackName("LOCALHOST"));
    EXPECT_FALSE(WebhookTargetValidator::isLoopbackName("[::1]"));

    EXPECT_EQ(
        WebhookTargetValidator::parseAddress("10.1.2.3"),
        (WebhookTargetValidator::Address{{10, 1, 2, 3}, WebhookTargetValidator::Family::ipv4}));
    const auto v6 = WebhookTargetValidator::parseAddress("::1");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->family, WebhookTargetValidator::Family::ipv6);
    EXPECT_EQ(v6->bytes.size(), 16u);
    EXPECT_FALSE(WebhookTargetValidator::parseAddress("example.com"));
    // The short form is no address to parseAddress, though validate refuses it as ambiguous and
    // does not treat it as a name.
    EXPECT_FALSE(WebhookTargetValidator::parseAddress("1.2.3"));

    // Text that is not an address counts as blocked, so a name has to be resolved first and its
    // addresses checked.
    EXPECT_TRUE(WebhookTargetValidator::isBlocked("example.com"));
    EXPECT_TRUE(WebhookTargetValidator::isBlocked("127.0.0.1"));
    EXPECT_TRUE(WebhookTargetValidator::isBlocked("::1"));
    EXPECT_FALSE(WebhookTargetValidator::isBlocked("192.168.0.1"));
    // Lies just outside the link-local range fe80::/10, which ends at febf.
    EXPECT_FALSE(WebhookTargetValidator::isBlocked("fec0::1"));
    // Three bytes cannot be an IPv4 address; a length that does not fit the family is blocked and
    // not read as a shorter address.
    const std::uint8_t three[] = {1, 2, 3};
    EXPECT_TRUE(
        WebhookTargetValidator::isBlockedAddress(three, WebhookTargetValidator::Family::ipv4));
}

}  // namespace
}  // namespace varn
