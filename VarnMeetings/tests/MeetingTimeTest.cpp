/*
 * Checks the conversion between seconds and clock labels in both directions, and how a segment's
 * speaker role follows from its audio source. Writing a label accepts any double and clamps what
 * it cannot show, while reading one refuses malformed text with an empty optional. A round trip
 * then ties the two together for whole seconds.
 */
#include "varn/meetings/MeetingTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "varn/meetings/SpeakerRole.h"
#include "varn/meetings/TranscriptSegment.h"

namespace varn {
namespace {

TEST(MeetingTimeTest, Labels) {
    // Fractions are cut off, not rounded, so 59.9 stays 00:59. Hours appear from 3600 on and are
    // not padded: 3723.5 becomes 3600 + 2 * 60 + 3, or 1:02:03. The largest label is the 64-bit
    // maximum taken as seconds.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "00:00"},
        {59.9, "00:59"},
        {61, "01:01"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {3723.5, "1:02:03"},
        {36000, "10:00:00"},
        {360000, "100:00:00"},
        {-5, "00:00"},
        {-0.5, "00:00"},
        // Outside the 64-bit range or not a number: saturated, never undefined.
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {-std::numeric_limits<double>::infinity(), "00:00"},
        {-1e300, "00:00"},
        {std::numeric_limits<double>::infinity(), "2562047788015215:30:07"},
        {1e300, "2562047788015215:30:07"},
    };
    for (const auto& [value, label] : cases) {
        EXPECT_EQ(MeetingTime::label(value), label) << value;
    }
}

TEST(MeetingTimeTest, Seconds) {
    // Empty parts are dropped, after which two or three must remain. They add up in base 60
    // without a range check, so 1.5:30 is 90 + 30 = 120 and 0:90 is allowed. A sign belongs to its
    // own part: -1:30 is -60 + 30 = -30.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"1:30", 90},
        {"1:02:03", 3723},
        {"0:90", 90},
        {"1.5:30", 120},
        {"-1:30", -30},
        {"+1:30", 90},
        {"1::30", 90},
        {":1:30:", 90},
        {"1e1:0", 600},
        {"1.:.5", 60.5},
        {"90", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"a:30", std::nullopt},
        {" 1:30", std::nullopt},
        {"1:30 ", std::nullopt},
        {":", std::nullopt},
        {"", std::nullopt},
        {"inf:0", std::nullopt},
        {"nan:0", std::nullopt},
        {"0x10:0", std::nullopt},
        {"1e:0", std::nullopt},
        {".:0", std::nullopt},
        {"+-1:0", std::nullopt},
        {"1,5:30", std::nullopt},
        {"1e400:0", std::nullopt},
        {"1e308:1e308", std::nullopt},  // the sum is not finite
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(MeetingTime::seconds(text), value) << "'" << text << "'";
    }
}

TEST(MeetingTimeTest, LabelsReadBack) {
    // Whole seconds only, since a label loses the fraction and could not give it back. The values
    // sit around the minute and hour steps, where the label changes shape.
    for (double t : {0.0, 1.0, 59.0, 60.0, 61.0, 599.0, 3599.0, 3600.0, 3661.0, 35999.0, 86400.0,
                     359999.0, 360000.0}) {
        const std::string label = MeetingTime::label(t);
        const auto back = MeetingTime::seconds(label);
        ASSERT_TRUE(back.has_value()) << label;
        EXPECT_EQ(MeetingTime::label(*back), label);
        EXPECT_EQ(*back, t);
    }
}

TEST(SpeakerRoleTest, RawValues) {
    // Pins the order of the cases as well as their set.
    EXPECT_EQ(allCases<SpeakerRole>(),
              (std::array{SpeakerRole::me, SpeakerRole::them, SpeakerRole::room}));
    EXPECT_EQ(rawValue(SpeakerRole::them), "them");
    EXPECT_EQ(fromRawValue<SpeakerRole>("room"), SpeakerRole::room);
    EXPECT_EQ(fromRawValue<SpeakerRole>("Me"), std::nullopt);
    EXPECT_EQ(fromRawValue<SpeakerRole>(""), std::nullopt);
}

TEST(SpeakerRoleTest, RoleFollowsTheTrack) {
    // The attribution is the same in the four rows, so the role can only come from the source; a
    // system track counts as them with or without an app name.
    const std::vector<std::pair<AudioSource, SpeakerRole>> cases = {
        {AudioSource::microphone(), SpeakerRole::me},
        {AudioSource::system(std::string("zoom.us")), SpeakerRole::them},
        {AudioSource::fromJson(Json::parse(R"({"system":{}})")), SpeakerRole::them},
        {AudioSource::room(), SpeakerRole::room},
    };
    for (const auto& [source, expected] : cases) {
        const TranscriptSegment segment(
            "s", source,
            SpeakerAttribution("x", "X", SpeakerAttribution::Status::ownerAssumed, "t"), 0, 1,
            "Hallo", 1.0f, {});
        EXPECT_EQ(segment.role(), expected) << rawValue(expected);
    }
}

}  // namespace
}  // namespace varn
