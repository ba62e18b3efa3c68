/*
 * Checks how recorded WAV files become spans on a timeline. The header walk finds where the
 * samples start and how many there are, build() combines files and sidecars into spans with times,
 * cutAtDeviceChange() shortens spans whose times are merely assumed, and read() fetches the
 * samples of a stretch of time. Tracks are 16-bit mono at 16 kHz, so 16000 samples make one
 * second. Unusable content gives an empty result, while a path that is no regular file gives a
 * FileError.
 */
#include "varn/capture/TrackAudio.h"

#include <gtest/gtest.h>

#include <limits>

#include "SavedAudio.h"
#include "varn/platform/Error.h"

namespace varn {
namespace {

using testing::ramp;
using testing::wavBytes;
using testing::WavShape;
using testing::writeFile;
using testing::writeTrack;
using Path = std::filesystem::path;
using Span = TrackAudio::Span;
using Header = TrackAudio::Header;

class TrackAudioTest : public testing::SandboxTest {
protected:
    Path file(const std::string& name) const { return root() / "mic" / name; }
};

TEST_F(TrackAudioTest, HeaderWalk) {
    const std::vector<std::int16_t> second = ramp(16000);
    const std::string canonical = wavBytes(second);
    // "data" at byte 4090: its header would end beyond the 4096 bytes looked at.
    std::string late = "JUNK";
    // The extra chunk starts at 36, after 12 bytes of RIFF header and 24 of fmt chunk, and has an
    // 8-byte header itself. 36 + 8 + 4046 = 4090 is then where "data" begins, and its own 8 bytes
    // end at 4098.
    const std::uint32_t padding = 4090 - 36 - 8;
    testing::putLittle(late, padding, 4);
    late = wavBytes(second, {.between = late + std::string(padding, '\0')});
    std::string odd = "LIST";
    testing::putLittle(odd, 3, 4);
    odd += std::string(4, 'x');  // three bytes and the pad byte
    // A header is the byte offset of the first sample and the number of samples. The odd chunk
    // takes 8 + 3 + 1 = 12 bytes, so the data moves to 56. A data size of 0 or beyond the file
    // means up to its end; 3001 bytes give 1500 samples, as half a sample is dropped. A bare
    // header is valid with 0 samples, which is not the same as nullopt.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<Header> header;
    } cases[] = {
        {"canonical", canonical, Header{44, 16000}},
        {"two channels", wavBytes(second, {.channels = 2}), std::nullopt},
        {"44.1 kHz", wavBytes(second, {.rate = 44100}), std::nullopt},
        {"8 bits", wavBytes(second, {.bits = 8}), std::nullopt},
        {"odd chunk between", wavBytes(second, {.between = odd}), Header{44 + 12, 16000}},
        {"data size 0: to the end", wavBytes(second, {.dataSize = 0}), Header{44, 16000}},
        {"data size too large", wavBytes(second, {.dataSize = 1000000}), Header{44, 16000}},
        {"data size within the file", wavBytes(second, {.dataSize = 3001}), Header{44, 1500}},
        {"data at byte 4090", late, std::nullopt},
        {"no fmt chunk", "RIFF" + std::string(4, '\0') + "WAVEdata" + std::string(4, '\0') + "ab",
         std::nullopt},
        {"not RIFF", "RIFX" + canonical.substr(4), std::nullopt},
        {"eleven bytes", canonical.substr(0, 11), std::nullopt},
        {"empty", "", std::nullopt},
        {"chunk header cut off", canonical.substr(0, 40), std::nullopt},
        {"header only", canonical.substr(0, 44), Header{44, 0}},
    };
    for (const auto& c : cases) {
        writeFile(file("a.wav"), c.bytes);
        EXPECT_EQ(TrackAudio::header(file("a.wav")), c.header) << c.name;
    }
    // Guards the setup: if the sizes above shifted, the late case would no longer sit on the
    // boundary it is meant to check.
    ASSERT_EQ(late.find("data"), 4090u);
}

TEST_F(TrackAudioTest, HeaderRefusesWhatIsNoRegularFile) {
    EXPECT_THROW(TrackAudio::header(file("missing.wav")), FileError);
    writeTrack(file("real.wav"), ramp(160));
    std::filesystem::create_symlink(file("real.wav"), file("link.wav"));
    EXPECT_THROW(TrackAudio::header(file("link.wav")), FileError);
    // Opening a FIFO for reading normally waits for a writer, so a lost check can show up here as
    // a hanging test.
    for (const auto kind : {testing::HostileFile::fifo, testing::HostileFile::deviceLink}) {
        testing::makeHostileFile(file("hostile.wav"), kind);
        EXPECT_THROW(TrackAudio::header(file("hostile.wav")), FileError) << describe(kind);
        // build() lets this error through, whereas it skips a regular file that is no WAV file.
        EXPECT_THROW(TrackAudio::build({file("hostile.wav")}), FileError) << describe(kind);
    }
}

TEST_F(TrackAudioTest, BuildPlacesFilesBySidecarOrBackToBack) {
    const Path legacyA = file("rec-1.wav");
    const Path legacyB = file("rec-2.wav");
    writeTrack(legacyA, ramp(16000));
    writeTrack(legacyB, ramp(16000));
    // Without a sidecar the files are laid end to end from 0: the first has 16000 samples, so the
    // second starts at 1.0. The last field, true, marks such an assumed time.
    EXPECT_EQ(TrackAudio::build({legacyA, legacyB}).spans,
              (std::vector<Span>{{legacyA, 44, 0, 16000, 0.0, true},
                                 {legacyB, 44, 0, 16000, 1.0, true}}));

    const Path anchored = file("rec-0.wav");
    // The sections are listed in reverse to show that they are ordered by sample. The first span
    // ends at 11.0 and the second starts at 12.5, so a pause in the recording stays a gap.
    writeTrack(anchored, ramp(32000),
               R"({"sections":[{"sample":16000,"t":12.5},{"sample":0,"t":10.0}]})");
    EXPECT_EQ(TrackAudio::build({anchored}).spans,
              (std::vector<Span>{{anchored, 44, 0, 16000, 10.0, false},
                                 {anchored, 44, 16000, 16000, 12.5, false}}));

    // Legacy files after a sidecar file continue where it ends.
    const Path ending = file("rec-00.wav");
    writeTrack(ending, ramp(16000), R"({"sections":[{"sample":0,"t":99.0}]})");
    const TrackAudio track = TrackAudio::build({ending, legacyA, legacyB});
    ASSERT_EQ(track.spans.size(), 3u);
    EXPECT_EQ(track.spans[1].t, 100.0);
    EXPECT_EQ(track.spans[2].t, 101.0);
    EXPECT_FALSE(track.uncertain);
}

TEST_F(TrackAudioTest, BuildSkipsWhatHoldsNothing) {
    // A sidecar with sections is binding: if none of them lies inside the data, the file gives no
    // span and does not fall back to the legacy layout. With an empty list or broken JSON the
    // whole file is one legacy span. Samples before the first valid section are left out, hence
    // {16000, 16000}.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> sidecar;
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // (first, count)
    } cases[] = {
        {"section beyond the data",
         wavBytes(ramp(32000)),
         R"({"sections":[{"sample":40000,"t":5}]})",
         {}},
        {"section at the end",
         wavBytes(ramp(32000)),
         R"({"sections":[{"sample":32000,"t":5}]})",
         {}},
        {"negative section dropped",
         wavBytes(ramp(32000)),
         R"({"sections":[{"sample":-16000,"t":4},{"sample":16000,"t":6}]})",
         {{16000, 16000}}},
        {"only a negative section",
         wavBytes(ramp(32000)),
         R"({"sections":[{"sample":-1,"t":4}]})",
         {}},
        {"equal sections give one span",
         wavBytes(ramp(32000)),
         R"({"sections":[{"sample":0,"t":4},{"sample":0,"t":7}]})",
         {{0, 32000}}},
        {"sidecar without sections: legacy",
         wavBytes(ramp(32000)),
         R"({"sections":[]})",
         {{0, 32000}}},
        {"sidecar not JSON: legacy", wavBytes(ramp(32000)), "{", {{0, 32000}}},
        {"no samples", wavBytes({}), std::nullopt, {}},
        {"one odd byte", wavBytes({}) + "x", std::nullopt, {}},
        {"not a WAV file", "hello, this is text", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // Otherwise a sidecar from the case before would still lie beside the next rec.wav.
        std::filesystem::remove_all(root() / "mic");
        writeFile(file("rec.wav"), c.bytes);
        if (c.sidecar) writeFile(file("rec.timeline.json"), *c.sidecar);
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        for (const Span& span : TrackAudio::build({file("rec.wav")}).spans)
            spans.emplace_back(span.first, span.count);
        EXPECT_EQ(spans, c.spans) << c.name;
    }
}

TEST(TrackAudio, DeviceChangeCut) {
    const Span legacy{"/a.wav", 44, 0, 20 * 16000, 40.0, true};
    TrackAudio one{{legacy}, std::nullopt};
    // The span covers 40 to 60 s. Cut at 50 it keeps 10 s, or 160000 samples, and the removed rest
    // becomes the uncertain stretch.
    one.cutAtDeviceChange(50);
    EXPECT_EQ(one.spans, (std::vector<Span>{{"/a.wav", 44, 0, 10 * 16000, 40.0, true}}));
    EXPECT_EQ(one.uncertain, std::pair(50.0, 60.0));

    const Span anchored{"/b.wav", 44, 0, 16000, 55.0, false};
    const Span later{"/c.wav", 44, 0, 2 * 16000, 60.0, true};
    // The anchored span stays although it starts after the cut, since its time is not assumed. The
    // later legacy span, 60 to 62 s, goes whole. The uncertain stretch grows to take in the one
    // already there: from 50 to 80.
    TrackAudio mixed{{legacy, anchored, later}, std::pair(70.0, 80.0)};
    mixed.cutAtDeviceChange(50);
    EXPECT_EQ(mixed.spans,
              (std::vector<Span>{{"/a.wav", 44, 0, 10 * 16000, 40.0, true}, anchored}));
    EXPECT_EQ(mixed.uncertain, std::pair(50.0, 80.0));

    // At or before a legacy span's start the whole span goes; after the legacy end nothing
    // changes and nothing is uncertain.
    TrackAudio early{{legacy}, std::nullopt};
    early.cutAtDeviceChange(40);
    EXPECT_TRUE(early.spans.empty());
    EXPECT_EQ(early.uncertain, std::pair(40.0, 60.0));
    TrackAudio after{{legacy, anchored}, std::nullopt};
    after.cutAtDeviceChange(60);
    EXPECT_EQ(after.spans, (std::vector<Span>{legacy, anchored}));
    EXPECT_FALSE(after.uncertain);
    TrackAudio onlyAnchored{{anchored}, std::nullopt};
    onlyAnchored.cutAtDeviceChange(10);
    EXPECT_EQ(onlyAnchored.spans, (std::vector<Span>{anchored}));
    EXPECT_FALSE(onlyAnchored.uncertain);
}

TEST_F(TrackAudioTest, ReadClampsToTheSpan) {
    const Path path = file("rec.wav");
    writeTrack(path, ramp(48000), R"({"sections":[{"sample":0,"t":0},{"sample":16000,"t":10}]})");
    const TrackAudio track = TrackAudio::build({path});
    ASSERT_EQ(track.spans.size(), 2u);
    const Span& span = track.spans[1];  // samples 16000..47999 at 10 s
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Times are turned into samples of the file: 10.5 s is 0.5 s into the span, 8000 samples on
    // from 16000. Infinite bounds are clamped to the whole span, while NaN gives nothing.
    const struct {
        const char* name;
        double a;
        double b;
        std::vector<std::int16_t> samples;
    } cases[] = {
        {"inside", 10.5, 10.5 + 3.0 / 16000, ramp(3, 16000 + 8000)},
        {"before the start", 5.0, 10.0 + 2.0 / 16000, ramp(2, 16000)},
        {"after the end", 12.0 - 2.0 / 16000, 99.0, ramp(2, 47998)},
        {"empty stretch", 11.0, 11.0, {}},
        {"reversed", 11.0, 10.5, {}},
        {"not a number", nan, 11.0, {}},
        {"infinite", -std::numeric_limits<double>::infinity(),
         std::numeric_limits<double>::infinity(), ramp(32000, 16000)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackAudio::read(span, c.a, c.b), c.samples) << c.name;
    EXPECT_EQ(TrackAudio::read(span, 0, 100).size(), 32000u);
    // Half a sample rounds away from zero (on the span at 0, where the times are exact).
    EXPECT_EQ(TrackAudio::read(track.spans[0], 0.5 / 16000, 2.5 / 16000), ramp(2, 1));

    // Nothing to read: the file is not touched, so a missing one is no error.
    const Span gone{root() / "gone.wav", 44, 0, 16000, 0.0, true};
    EXPECT_TRUE(TrackAudio::read(gone, 2.0, 3.0).empty());
    EXPECT_THROW(TrackAudio::read(gone, 0.0, 0.5), FileError);

    // A file shorter than its span gives what is there, without the trailing odd byte.
    writeFile(path, wavBytes(ramp(100)) + "x");
    EXPECT_EQ(TrackAudio::read({path, 44, 0, 16000, 0.0, true}, 0, 1), ramp(100));
}

}  // namespace
}  // namespace varn
