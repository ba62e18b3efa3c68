// Long, seeded meetings where many sentences are promises and many repeat each other nearly word
// for word: the load under which the copy check and the synthesis must stay exact while they are
// made cheaper.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "notes/NoteCondenser.h"
#include "notes/StyleIndex.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/ExtractiveEnricher.h"
#include "varn/notes/HybridSynthesizer.h"
#include "varn/notes/NoteStyle.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Crypto.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using Kind = EvidencedClaim::Kind;

class Seeded {
public:
    explicit Seeded(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    std::size_t below(std::size_t n) { return next() % n; }
    // A made-up German-sounding noun, capitalised.
    std::string noun() {
        static const char* const kOnsets[] = {"b", "d", "f", "g", "k", "l", "m", "n",
                                              "p", "r", "s", "t", "v", "w", "z", "st"};
        static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ei", "au"};
        std::string out;
        const std::size_t syllables = 2 + below(2);
        for (std::size_t i = 0; i < syllables; ++i) {
            out += kOnsets[below(16)];
            out += kVowels[below(7)];
        }
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
        return out;
    }

private:
    std::uint32_t state_;
};

// Drops the word at `index` (blank-separated) from a sentence.
std::string withoutWord(const std::string& sentence, std::size_t index) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= sentence.size()) {
        const std::size_t blank = sentence.find(' ', start);
        const std::size_t end = blank == std::string::npos ? sentence.size() : blank;
        pieces.push_back(sentence.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == index % pieces.size()) continue;
        out += (out.empty() ? "" : " ") + pieces[i];
    }
    return out;
}

// Promises, facts with numbers, near copies of earlier sentences, fillers, keyword-rich talk
// and echoes of the microphone on the call track.
Meeting commitmentMeeting(std::size_t segmentCount, std::uint32_t seed) {
    Seeded random(seed);
    Meeting meeting = testing::bareMeeting("long");
    std::vector<std::string> said;
    std::vector<std::string> nouns;
    double t = 0;
    for (std::size_t i = 0; i < segmentCount; ++i) {
        const std::string a = random.noun();
        const std::string b = random.noun();
        nouns.push_back(a);
        const std::string number = std::to_string(10 + random.below(990));
        std::string text;
        switch (random.below(10)) {
            case 0:
            case 1:
            case 2:
            case 3:
                text = testing::filled(testing::kPromiseTemplates[random.below(8)], {a, b}) + " " +
                       testing::filled(testing::kFactTemplates[random.below(4)],
                                       {random.noun(), number});
                break;
            case 4:
            case 5:
                text = said.empty()
                           ? "Ja."
                           : withoutWord(said[random.below(said.size())], random.below(12));
                break;
            case 6:
            case 7:
                text = testing::filled(testing::kFactTemplates[random.below(4)], {a, number});
                break;
            case 8:
                text = random.below(2) == 0 ? "Ja." : "Okay, genau.";
                break;
            default:
                text =
                    "Messestand " + a + " Planung Aufbau " + b + " Beleuchtung Teppich Transport.";
                break;
        }
        said.push_back(text);
        const double length = 3 + static_cast<double>(random.below(8));
        meeting.segments.push_back(testing::segment("s" + std::to_string(i), t, t + length, text));
        // Every seventh segment is heard again on the call track.
        if (i % 7 == 3) {
            meeting.segments.push_back(TranscriptSegment(
                "e" + std::to_string(i), AudioSource::system("call"),
                SpeakerAttribution("them", "Gast", SpeakerAttribution::Status::candidate, "call"),
                t + 0.1, t + length + 0.1, text, 0.8f, {}));
        }
        t += length + (random.below(15) == 0 ? 120 : 1);
    }
    for (std::size_t n = 0; n < 40; ++n) {
        const double typed = t * (static_cast<double>(n) + 0.5) / 40;
        const std::string& near = nouns[std::min(nouns.size() - 1, n * segmentCount / 40)];
        std::string text;
        switch (n % 4) {
            case 0:
                text = "todo Angebot " + near;
                break;
            case 1:
                text = "Halle " + near + " " + std::to_string(10 + random.below(990)) + " €";
                break;
            case 2:
                text = near + " Termin klären";
                break;
            default:
                text = "Budget " + near;
                break;
        }
        meeting.notes.emplace_back("n" + std::to_string(n), text, typed);
    }
    return meeting;
}

// The index over the segments gives exactly what the rules give over the whole list, for the
// sentences said, their near copies and their condensed lines.
TEST(LongMeetingSynthesis, IndexedCopyCheckEqualsTheDirectOne) {
    const Meeting meeting = commitmentMeeting(150, 7);
    const StyleIndex index(meeting.segments);
    std::vector<std::pair<std::string, Kind>> lines;
    std::size_t n = 0;
    for (const auto& segment : meeting.segments) {
        for (const auto& sentence : sentences(segment.text)) {
            if (++n % 3 != 0) continue;
            lines.emplace_back(sentence, Kind::todo);
            lines.emplace_back(withoutWord(sentence, n), Kind::fact);
            lines.emplace_back(withoutWord(withoutWord(sentence, n), n + 3) + " neu dazu",
                               Kind::decision);
            for (const auto& line : NoteCondenser::condense(sentence, Kind::todo, "")
                                        .value_or(std::vector<std::string>{}))
                lines.emplace_back(line, Kind::todo);
        }
    }
    std::size_t copies = 0;
    for (const auto& [line, kind] : lines) {
        const auto expected = NoteStyle::issues(line, kind, meeting.segments);
        EXPECT_EQ(index.issues(line, kind), expected) << line;
        for (const auto& issue : expected) {
            if (issue.kind() == NoteStyle::Issue::Kind::copied) ++copies;
        }
    }
    // Both outcomes occur often enough to mean something.
    EXPECT_GT(copies, lines.size() / 5);
    EXPECT_LT(copies, lines.size() * 4 / 5);
}

// The whole summary of a long meeting, to the byte, as it was before the copy check was indexed
// by its rarest words.
TEST(LongMeetingSynthesis, SummaryOfALongPromiseHeavyMeetingIsUnchanged) {
    const Meeting meeting = commitmentMeeting(300, 11);
    const auto summary =
        HybridSynthesizer(std::make_shared<ExtractiveEnricher>(), std::nullopt).synthesize(meeting);
    EXPECT_GT(summary.todos.size(), 60u);
    EXPECT_GT(summary.unsure.size(), 20u);
    EXPECT_FALSE(summary.gaps.empty());
    const std::string json = summary.toJson().dump();
    EXPECT_EQ(hexLower(crypto::sha256(json)),
              "d0dfd0fb738947ef696a418f85a1cb90d3dc97682103d3f29ff066ac4b4c95d7");
}

}  // namespace
}  // namespace varn
