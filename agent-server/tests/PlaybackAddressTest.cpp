// The two readers of playback addresses, through the one parser: the share store reads them
// leniently, the tool validation strictly.
#include "varn/meetings/PlaybackAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "varn/agent/MCPValidation.h"
#include "varn/meetings/AgentShareStore.h"

namespace varn {
namespace {

using Link = AgentShareStore::Link;

// The meeting and segment ids that varn_quote takes from the address, or no value when the
// validation refuses it as invalid_playback.
std::optional<std::pair<std::string, std::string>> quoted(const std::string& address) {
    try {
        const ToolArguments arguments =
            MCPValidation::validate("varn_quote", Json{{"playback", address}});
        return std::pair{*arguments.meetingID, *arguments.segmentID};
    } catch (const MCPValidation::Failure& failure) {
        EXPECT_EQ(failure.category(), MCPRefusal::invalidPlayback) << address;
        return std::nullopt;
    }
}

TEST(PlaybackAddressTest, OneParserTwoReadings) {
    using Ids = std::pair<std::string, std::string>;
    const struct {
        const char* address;
        std::optional<Link> shareStore;
        std::optional<Ids> validation;
    } cases[] = {
        {"varn://meeting/abc/s1?rev=3", Link{"abc", "s1", 3}, Ids{"abc", "s1"}},
        {"varn://meeting/m%201/s07?rev=1", Link{"m 1", "s07", 1}, Ids{"m 1", "s07"}},
        // Empty pieces: dropped by the store, refused by the validation.
        {"varn://meeting//abc//s1", Link{"abc", "s1", std::nullopt}, std::nullopt},
        {"varn://meeting/abc/", Link{"abc", std::nullopt, std::nullopt}, std::nullopt},
        // A malformed escape makes no URL for either reading.
        {"varn://meeting/abc/%G1", std::nullopt, std::nullopt},
        // Extra pieces: ignored, or refused.
        {"varn://meeting/abc/s1/x", Link{"abc", "s1", std::nullopt}, std::nullopt},
        // A fragment: ignored, or refused.
        {"varn://meeting/abc/s1#top", Link{"abc", "s1", std::nullopt}, std::nullopt},
        // Neither takes another host or scheme, or an address without an id.
        {"varn://clip/abc/s1", std::nullopt, std::nullopt},
        {"VARN://meeting/abc/s1", std::nullopt, std::nullopt},
        {"varn://meeting/", std::nullopt, std::nullopt},
        {"varn://meeting", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(AgentShareStore::parse(c.address), c.shareStore);
        EXPECT_EQ(quoted(c.address), c.validation);
    }
}

TEST(PlaybackAddressTest, FormatWritesWhatBothReadingsReadBack) {
    const std::string address =
        PlaybackAddress::format("meeting", {"m 1", "s-2"}, std::string_view("rev=4"));
    EXPECT_EQ(address, "varn://meeting/m%201/s-2?rev=4");
    for (const auto reading :
         {PlaybackAddress::Reading::lenient, PlaybackAddress::Reading::strict}) {
        const auto parsed = PlaybackAddress::parse(address, reading);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->host, "meeting");
        EXPECT_EQ(parsed->pieces, (std::vector<std::string>{"m 1", "s-2"}));
        EXPECT_EQ(parsed->queryValue("rev"), "4");
        EXPECT_EQ(parsed->queryValue("t"), std::nullopt);
    }
}

}  // namespace
}  // namespace varn
