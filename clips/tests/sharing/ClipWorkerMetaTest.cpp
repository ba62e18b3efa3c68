/*
 * Checks the metadata document that goes with a shared clip. make() turns markers into chapters
 * and transcript segments into lines, cleaning and capping both. encoded() then fits the result
 * into a byte limit: it gives up transcript lines first, then chapters, and throws if even the
 * bare document is too large. The size tests use encodedPrefix(lines, chapters) to prove that no
 * longer prefix would have fitted.
 */
#include "varn/sharing/ClipWorkerMeta.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "varn/clips/ClipShareError.h"
#include "varn/testing/ClipFixtures.h"

namespace varn {
namespace {

using Chapter = ClipWorkerMeta::Chapter;
using Line = ClipWorkerMeta::Line;

// The profile set here is the one that make() reports as "mireth" in the privacy field.
ClipManifest manifest(std::vector<FrameMarker> markers, std::optional<std::string> title = "Demo") {
    ClipManifest::Fields fields = testing::clipFields("6f9619ff-8b86-4d01-b42d-00c04fc964ff",
                                                      MeetingPrivacyProfile::mireth, 1'741'079'700);
    fields.duration = 100;
    fields.source = ClipSource::CameraOnly{};
    fields.audio = {};
    fields.markers = std::move(markers);
    fields.transcript = ClipTranscriptState::ready;
    fields.title = std::move(title);
    return ClipManifest(std::move(fields));
}

// Without a quote the chapter gets a numbered title.
FrameMarker marker(double time, std::optional<std::string> quote = std::nullopt) {
    return FrameMarker{.time = time,
                       .kind = FrameMarker::Kind::pin,
                       .point = {0.5, 0.5},
                       .quote = std::move(quote)};
}

TEST(ClipWorkerMetaTest, MakeBuildsChaptersAndLinesOfTheSharedWindow) {
    // Against the window from 10 to 60, the first segment lies outside, the third is blank and the
    // last runs past the end; only the second and fourth become lines.
    const std::vector<ClipTranscriptSegment> segments = {
        {.start = 1, .end = 4, .text = "  vor dem Fenster "},
        {.start = 10.04, .end = 12, .text = " Hallo/Welt \n"},
        {.start = 12.35, .end = 13, .text = "   "},
        {.start = 13, .end = 14, .text = "zweiter Satz"},
        {.start = 59, .end = 61, .text = "über den Rand"},
    };
    const auto shared =
        manifest({marker(12.34, "  Hallo/Welt "), marker(12.35, "vor dem Fenster"),
                  marker(-3, "  "), marker(std::numeric_limits<double>::quiet_NaN())});
    const auto meta = ClipWorkerMeta::make(shared, ClipTrim(10, 60, 50), segments, "de");
    EXPECT_EQ(meta.title, "Demo");
    EXPECT_EQ(meta.lang, "de");
    EXPECT_EQ(meta.privacy, "mireth");
    // Marker times are rounded to tenths but not shifted by the trim: 12.34 gives 12.3 and 12.35
    // gives 12.4. Negative and NaN times become 0. The second quote matches only a segment outside
    // the window, so a numbered title replaces it, as it does for a blank or absent quote. The
    // number is the marker's position, counted from 1.
    EXPECT_EQ(meta.chapters, (std::vector<Chapter>{{12.3, "Hallo/Welt"},
                                                   {12.4, "Markierung 2"},
                                                   {0, "Markierung 3"},
                                                   {0, "Markierung 4"}}));
    // Line times are relative to the window start: 10.04 - 10 rounds to 0, and 13 - 10 gives 3.
    EXPECT_EQ(meta.transcript, (std::vector<Line>{{0, "Hallo/Welt"}, {3, "zweiter Satz"}}));
    EXPECT_EQ(meta.truncated, std::nullopt);

    // It fits: its plain encoding, slashes unescaped, keys sorted, no "truncated".
    const std::string encoded = meta.encoded(ClipWorkerMeta::maxBytes);
    EXPECT_EQ(encoded, json::dump(meta.toJson()));
    EXPECT_EQ(encoded.find("\\/"), std::string::npos);
    EXPECT_EQ(encoded.find("truncated"), std::string::npos);
    // rfind with position 0 tests for a prefix; "chapters" comes first because the keys are
    // sorted.
    EXPECT_EQ(encoded.rfind("{\"chapters\":[{\"t\":12.3,\"title\":\"Hallo/Welt\"}", 0), 0U);
    EXPECT_EQ(ClipWorkerMeta::fromJson(Json::parse(encoded)), meta);
}

TEST(ClipWorkerMetaTest, MakeCapsChaptersLinesAndTexts) {
    std::vector<FrameMarker> markers;
    for (int i = 0; i < 301; ++i)
        markers.push_back(marker(i));
    std::vector<ClipTranscriptSegment> segments;
    // Starts run from 0 to 59.99, all inside the window from 0 to 100, so the trim itself removes
    // none of the 6,000 segments.
    for (int i = 0; i < 6'000; ++i) {
        segments.push_back({.start = i * 0.01,
                            .end = i * 0.01 + 0.005,
                            .text = i == 0 ? std::string(2'100, 'w') : "s"});
    }
    auto shared = manifest(std::move(markers), std::string(310, 'T'));
    const auto meta = ClipWorkerMeta::make(shared, ClipTrim(0, 100, 100), segments, "en");
    EXPECT_EQ(meta.chapters.size(), 300U);
    // The cap keeps the front of the list: of 301 markers the last one is dropped.
    EXPECT_EQ(meta.chapters.back().title, "Markierung 300");
    EXPECT_LE(meta.transcript.size(), 5'000U);
    EXPECT_EQ(meta.transcript.front().text, std::string(2'000, 'w'));
    EXPECT_EQ(meta.title, std::string(300, 'T'));
}

// Fills the fields directly, bypassing the cleaning and caps of make(), so the document's size
// depends only on the two counts.
ClipWorkerMeta bigMeta(std::size_t chapters, std::size_t lines) {
    ClipWorkerMeta meta{.title = "T",
                        .lang = "de",
                        .privacy = "privat",
                        .chapters = {},
                        .transcript = {},
                        .truncated = std::nullopt};
    for (std::size_t i = 0; i < chapters; ++i) {
        meta.chapters.push_back({static_cast<double>(i), "Kapitel " + std::to_string(i)});
    }
    for (std::size_t i = 0; i < lines; ++i) {
        meta.transcript.push_back({static_cast<double>(i), std::string(100, 'x')});
    }
    return meta;
}

TEST(ClipWorkerMetaTest, OversizedTranscriptKeepsChaptersAndTheLongestFittingPrefix) {
    // The line texts alone take 1,000 * 100 = 100,000 bytes, twice the limit, so some lines have
    // to go.
    const auto meta = bigMeta(20, 1'000);
    const std::size_t limit = 50'000;
    const auto encoded = meta.encoded(limit);
    ASSERT_LE(encoded.size(), limit);
    const auto decoded = ClipWorkerMeta::fromJson(Json::parse(encoded));
    EXPECT_EQ(decoded.truncated, true);
    EXPECT_EQ(decoded.chapters, meta.chapters);
    const std::size_t lines = decoded.transcript.size();
    // Guards against an encoding that fits merely because it dropped the whole transcript.
    ASSERT_GT(lines, 0U);
    EXPECT_EQ(encoded, meta.encodedPrefix(lines, 20));
    // One more line would exceed the limit, which makes this prefix the longest that fits.
    EXPECT_GT(meta.encodedPrefix(lines + 1, 20).size(), limit);
}

TEST(ClipWorkerMetaTest, ChaptersAloneTooLargeKeepTheLongestFittingPrefixOfChapters) {
    // The chapter titles alone need at least 300 * 9 = 2,700 bytes, more than the limit, so the
    // transcript is given up entirely before chapters are cut.
    const auto meta = bigMeta(300, 5);
    const std::size_t limit = 2'000;
    const auto encoded = meta.encoded(limit);
    const auto decoded = ClipWorkerMeta::fromJson(Json::parse(encoded));
    EXPECT_EQ(decoded.truncated, true);
    EXPECT_TRUE(decoded.transcript.empty());
    const std::size_t chapters = decoded.chapters.size();
    EXPECT_LE(encoded.size(), limit);
    EXPECT_GT(meta.encodedPrefix(0, chapters + 1).size(), limit);
}

TEST(ClipWorkerMetaTest, LimitBelowTheBareDocumentIsMetaTooLarge) {
    const auto meta = bigMeta(3, 3);
    const auto bare = meta.encodedPrefix(0, 0);
    // Uses try and catch rather than EXPECT_THROW because the error's value matters: it carries
    // the size of the bare document, not the limit.
    try {
        static_cast<void>(meta.encoded(bare.size() - 1));
        ADD_FAILURE() << "encoded";
    } catch (const ClipShareError& error) {
        EXPECT_EQ(error, ClipShareError::metaTooLarge(static_cast<std::int64_t>(bare.size())));
    }
    // The limit is inclusive: a document of exactly that size is still accepted.
    EXPECT_EQ(meta.encoded(bare.size()), bare);
}

}  // namespace
}  // namespace varn
