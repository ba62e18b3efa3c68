/*
 * Checks the rules that hang on the four privacy profiles: raw names, allowed changes,
 * capabilities, cloud permits, database and folder. Several tests loop over allCases, so they
 * cover whatever profiles that list holds. Strictness is the shared scale, from 4 for plenth down
 * to 1 for mireth. The folder test uses the sandbox fixture because its result depends on the
 * environment.
 */
#include "varn/core/MeetingPrivacyProfile.h"

#include <gtest/gtest.h>

#include "varn/core/VarnDatabase.h"
#include "varn/platform/Text.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using P = MeetingPrivacyProfile;

TEST(MeetingPrivacyProfile, RawValuesOrderAndStrictness) {
    // The extra parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((allCases<P>()), (std::array{P::plenth, P::kunde, P::privat, P::mireth}));
    EXPECT_EQ(rawValue(P::privat), "privat");
    EXPECT_EQ(fromRawValue<P>("kunde"), P::kunde);
    // Raw names match by exact case, so a capital letter gives an empty result.
    EXPECT_FALSE(fromRawValue<P>("Kunde"));
    EXPECT_EQ(strictness(P::plenth), 4);
    EXPECT_EQ(strictness(P::mireth), 1);
    EXPECT_EQ(fromRawValue<CloudLLMRule>("perMeetingClick"), CloudLLMRule::perMeetingClick);
}

TEST(MeetingPrivacyProfile, ChangesOnlyTowardsStricter) {
    int allowed = 0;
    for (P from : allCases<P>()) {
        for (P to : allCases<P>()) {
            const bool ok = canChange(from, to);
            EXPECT_EQ(ok, strictness(to) >= strictness(from));
            allowed += ok;
        }
    }
    // With four different strictness values the profiles have 1, 2, 3 and 4 targets, themselves
    // included: 10 in all. A tie between two profiles would allow both directions and give 11.
    EXPECT_EQ(allowed, 10);
    EXPECT_TRUE(canChange(P::mireth, P::plenth));
    EXPECT_FALSE(canChange(P::plenth, P::mireth));
}

TEST(MeetingPrivacyProfile, CapabilityTableAndPredicates) {
    EXPECT_TRUE(capabilities(P::plenth).networkAllowlist.empty());
    EXPECT_EQ(capabilities(P::plenth).audioRetention, 7200);
    EXPECT_EQ(capabilities(P::kunde).audioRetention, 86400);
    EXPECT_EQ(capabilities(P::privat).cloudLLM, CloudLLMRule::perMeetingClick);
    EXPECT_EQ(capabilities(P::mireth).audioRetention, 604800);
    EXPECT_TRUE(capabilities(P::mireth).cloudEmbeddings);
    EXPECT_EQ(capabilities(P::privat).networkAllowlist, capabilities(P::mireth).networkAllowlist);
    EXPECT_EQ(capabilities(P::privat).networkAllowlist.size(), 2u);
    for (P p : allCases<P>()) {
        // The four predicates and the database route must all split the profiles along this one
        // line.
        const bool local = p == P::plenth || p == P::kunde;
        EXPECT_EQ(allowsMeetingVideo(p), !local);
        EXPECT_EQ(canExportVideoToClips(p), !local);
        EXPECT_EQ(isLocalOnly(p), local);
        EXPECT_EQ(isProtected(p), local);
        EXPECT_EQ(VarnDatabase::route(p),
                  local ? VarnDatabase::Kind::protected_ : VarnDatabase::Kind::standard);
    }
    EXPECT_EQ(VarnDatabase::route(std::nullopt), VarnDatabase::Kind::standard);
}

// A permit needs a profile that is not local, an https address with a listed host and, for privat,
// a click. The host is read after the "@", so a listed name in the user part does not count.
// Letter case is ignored in the host but not in the scheme.
TEST(MeetingPrivacyProfile, CloudPermits) {
    const std::string host(kLanguageModelHosts[0]);
    const std::string upper = text::uppercased(host);
    struct Case {
        P profile;
        std::string url;
        bool clicked;
        bool permitted;
    } cases[] = {
        {P::privat, "https://" + host + "/v1", true, true},
        {P::privat, "https://" + host + "/v1", false, false},
        {P::mireth, "https://" + host + "/v1", false, true},
        {P::mireth, "https://" + host + ":8443/x?y#z", true, true},
        {P::mireth, "https://user@" + host + "/", true, true},
        {P::mireth, "https://" + upper + "/", true, true},
        {P::plenth, "https://" + host + "/", true, false},
        {P::kunde, "https://" + host + "/", true, false},
        {P::mireth, "http://" + host + "/", true, false},
        {P::mireth, "HTTPS://" + host + "/", true, false},
        {P::mireth, "https://" + host + "@evil.example/", true, false},
        {P::mireth, "https://evil.example/", true, false},
        {P::mireth, "https:///nohost", true, false},
        {P::mireth, "not a url", true, false},
    };
    for (const auto& c : cases) {
        const auto permit = cloudPermit(
            c.profile, c.url, c.clicked ? PermitRequest::userClicked : PermitRequest::automatic);
        EXPECT_EQ(permit.has_value(), c.permitted) << c.url;
        if (permit) {
            // For the upper-case row this shows that the permit carries the listed spelling, not
            // the one from the address.
            EXPECT_EQ(permit->host(), host);
            EXPECT_EQ(permit->profile(), c.profile);
        }
    }
}

class FolderNameTest : public testing::SandboxTest {};

TEST_F(FolderNameTest, KundeFolderFromEnvironment) {
    EXPECT_EQ(folderName(P::plenth), "PLENTH");
    EXPECT_EQ(folderName(P::privat), "Personal");
    EXPECT_EQ(folderName(P::mireth), "Mireth");
    EXPECT_EQ(folderName(P::kunde), "Kunde");
    // Spaces, tabs and non-breaking spaces are trimmed at the ends, and a value of nothing but
    // blanks falls back to Kunde. A line break is kept.
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {{"", "Kunde"},
                 {" \t ", "Kunde"},
                 {"  Acme GmbH\t", "Acme GmbH"},
                 {"\u00A0X\u00A0", "X"},
                 {"\nX", "\nX"}};
    for (const auto& c : cases) {
        testing::ScopedEnv env("VARN_KUNDE_FOLDER", c.value);
        EXPECT_EQ(folderName(P::kunde), c.expected) << c.value;
    }
}

TEST(VarnDatabaseKind, RawValuesAndFileNames) {
    EXPECT_EQ((allCases<VarnDatabase::Kind>()),
              (std::array{VarnDatabase::Kind::standard, VarnDatabase::Kind::protected_}));
    // The enumerator has an underscore because protected is a C++ keyword; the raw name does
    // without it.
    EXPECT_EQ(rawValue(VarnDatabase::Kind::protected_), "protected");
    EXPECT_FALSE(fromRawValue<VarnDatabase::Kind>("Standard"));
    EXPECT_EQ(VarnDatabase::fileName(VarnDatabase::Kind::standard), "varn.db");
    EXPECT_EQ(VarnDatabase::fileName(VarnDatabase::Kind::protected_), "varn-protected.db");
}

}  // namespace
}  // namespace varn
