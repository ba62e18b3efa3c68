/*
 * Checks which destinations a meeting profile opens for its clips and when an upload permit is
 * given. The profile alone decides the first question; a permit also needs a usable https address,
 * whose host it then carries.
 */
#include "varn/clips/ClipSharePolicy.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

using Destination = ClipSharePolicy::Destination;

TEST(ClipSharePolicyTest, LocalOnlyProfilesKeepClipsOnThisMachine) {
    struct Expected {
        MeetingPrivacyProfile profile;
        bool cloud;
        std::optional<std::string> reason;
    };
    const Expected table[] = {
        {MeetingPrivacyProfile::plenth, false, "Lokal bleibt auf diesem Mac."},
        {MeetingPrivacyProfile::kunde, false, "Lokal (Kunde) bleibt auf diesem Mac."},
        {MeetingPrivacyProfile::privat, true, std::nullopt},
        {MeetingPrivacyProfile::mireth, true, std::nullopt},
    };
    for (const Expected& row : table) {
        // Names the profile in a failure message, since the rows share the same checks.
        SCOPED_TRACE(rawValue(row.profile));
        const ClipSharePolicy policy(row.profile);
        EXPECT_EQ(policy.allowCloudUpload(), row.cloud);
        EXPECT_EQ(policy.isOfflineOnly(), !row.cloud);
        EXPECT_EQ(policy.lockReason(), row.reason);
        for (Destination destination : allCases<Destination>()) {
            // These two destinations stay open for each profile; the others follow the row's cloud
            // flag.
            const bool local = destination == Destination::localPlayback ||
                               destination == Destination::revealInFinder;
            EXPECT_EQ(policy.allows(destination), local || row.cloud) << rawValue(destination);
        }
    }
    // A new destination breaks this count, so whoever adds one has to decide how it is treated
    // here.
    EXPECT_EQ(allCases<Destination>().size(), 7u);
}

TEST(ClipSharePolicyTest, UploadPermitNeedsHttpsAHostAndACloudCapableProfile) {
    const ClipSharePolicy privat(MeetingPrivacyProfile::privat);
    const auto permit = privat.uploadPermit("HTTPS://Clips.Example.ORG:8443/upload?x=1");
    ASSERT_TRUE(permit.has_value());
    // Scheme and host ignore case, and port, path and query are dropped from the host.
    EXPECT_EQ(permit->host(), "clips.example.org");
    EXPECT_EQ(permit->profile(), MeetingPrivacyProfile::privat);
    // Text before the at sign is user info; the permit must name the host that would really be
    // contacted.
    EXPECT_EQ(privat.uploadPermit("https://trusted@evil.example/")->host(), "evil.example");
    for (const char* url : {"http://clips.example.org/", "https:///path",
                            "https:", "clips.example.org", "ftp://clips.example.org", ""}) {
        EXPECT_EQ(privat.uploadPermit(url), std::nullopt) << url;
    }
    // The address is fine here, so the refusal comes from the profile.
    EXPECT_EQ(
        ClipSharePolicy(MeetingPrivacyProfile::kunde).uploadPermit("https://clips.example.org/"),
        std::nullopt);
    // Permits compare by host and profile, so path and letter case make no difference.
    EXPECT_EQ(ClipSharePolicy(MeetingPrivacyProfile::mireth).uploadPermit("https://a.example/"),
              ClipSharePolicy(MeetingPrivacyProfile::mireth).uploadPermit("https://A.example/b"));
}

}  // namespace
}  // namespace varn
