/*
 * Imports ready-made video files into the clip store and checks both what is stored and what is
 * refused. Inputs are generated on the spot, by the ffmpeg command-line tool or by a helper that
 * draws numbered frames, so that length, rate, size and rotation are known in advance. A
 * successful import is checked through its manifest, its copied video and its thumbnail. A refused
 * one is checked by its error text, and the store must be left as empty as it was before.
 */
#include "varn/recorder/ClipVideoImport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../clips/ClipStoreFixture.h"
#include "ClipTestSupport.h"
#include "varn/media/JPEGCodec.h"
#include "varn/platform/Files.h"
#include "varn/platform/Uuid.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using ClipVideoImport::ImportError;

// Only the leading "ftyp" and "moov" boxes of a file: a track that has no samples.
void keepHeaderBoxes(const fs::path& from, const fs::path& to) {
    const std::string data = testing::readFile(from);
    std::string kept;
    for (std::size_t at = 0; at + 8 <= data.size();) {
        // Made unsigned first, because char may be signed and a byte above 127 would otherwise
        // spread its sign bit over the whole size.
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[at + i]); };
        const std::size_t size = (std::size_t{byte(0)} << 24) | (std::size_t{byte(1)} << 16) |
                                 (std::size_t{byte(2)} << 8) | byte(3);
        const std::string type = data.substr(at + 4, 4);
        // A size below 8 does not even cover the box's own header, and a size of 0 would keep the
        // loop at the same place forever.
        if (size < 8) break;
        if (type == "ftyp" || type == "moov") kept += data.substr(at, size);
        at += size;
    }
    testing::writeFile(to, kept);
}

class ClipVideoImportTest : public testing::ClipStoreTestBase {
protected:
    // Runs the command-line tool quietly on the arguments.
    static void ffmpeg(const std::string& arguments) {
        // The -y option lets a test write the same file name again, as the frame rate cases do. A
        // failure here returns from this helper alone, and the test itself carries on.
        ASSERT_EQ(std::system(("ffmpeg -v error -y " + arguments).c_str()), 0) << arguments;
    }
    ClipPackage import(const fs::path& file, std::optional<std::string> title = std::nullopt,
                       MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat) {
        return ClipVideoImport::importVideo(file, profile, title, kCreated, *store);
    }
    // The import's error, or a failure when it succeeded.
    ImportError refusal(const fs::path& file,
                        MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat) {
        try {
            (void)import(file, std::nullopt, profile);
        } catch (const ImportError& error) {
            return error;
        }
        ADD_FAILURE() << "imported " << file;
        // The failure is already recorded; some error has to be returned because the function must
        // yield a value.
        return ImportError::missingVideo();
    }
    // Nothing in the library, nothing half made, no lock left.
    void expectNothingStored() const {
        EXPECT_TRUE(store->list().empty());
        // The folder for work in progress may never have been made, for instance when an import is
        // refused early. Missing and empty both count as nothing left over.
        if (fs::exists(store->partialRoot())) {
            EXPECT_TRUE(fs::is_empty(store->partialRoot()));
        }
    }
    static Image thumbnailOf(const ClipPackage& package) {
        const std::string jpeg = testing::readFile(package.thumbnailURL());
        auto image = JPEGCodec::decode(
            std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
        EXPECT_TRUE(image);
        // A thumbnail that cannot be decoded becomes a single pixel, so later size checks fail
        // normally instead of reading an empty optional.
        return image ? std::move(*image) : Image(1, 1);
    }
};

TEST_F(ClipVideoImportTest, ImportsAVideoWithSound) {
    const fs::path file = root() / "talk.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=size=640x360:rate=30000/1001:duration=2 -f lavfi -i "
        "sine=frequency=440:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
        quoted(file));
    const ClipPackage package = import(file);
    const ClipManifest& m = package.manifest;
    EXPECT_EQ(m.schema, 1);
    EXPECT_TRUE(uuid::isValid(m.id));
    EXPECT_EQ(m.createdAt, kCreated);
    EXPECT_NEAR(m.duration, 2.0, 0.05);
    EXPECT_EQ(m.pixelWidth, 640);
    EXPECT_EQ(m.pixelHeight, 360);
    EXPECT_EQ(m.fps, 30);
    // An imported clip has no recorded source, so it is entered as a window with id 0 and no
    // bundle id.
    const auto* window = std::get_if<ClipSource::Window>(&m.source.value());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowID, 0u);
    EXPECT_EQ(window->title, "");
    EXPECT_FALSE(window->bundleID);
    // Sound in the file counts as microphone audio. Unlike a recording, however, the import makes
    // no voice file, and the transcript state stays at none instead of pending.
    EXPECT_EQ(m.audio, (ClipAudio{.microphone = true, .systemAudio = false}));
    EXPECT_FALSE(m.camera);
    EXPECT_TRUE(m.drawing.snapshots().empty());
    EXPECT_EQ(m.trim, ClipTrim(0, m.duration, m.duration));
    EXPECT_TRUE(m.markers.empty() && m.clicks.empty() && m.cursor.empty());
    EXPECT_EQ(m.profile, MeetingPrivacyProfile::privat);
    EXPECT_EQ(m.state, ClipState::ready());
    EXPECT_EQ(m.transcript, ClipTranscriptState::none);
    EXPECT_FALSE(m.autoZoomOnClick);
    EXPECT_EQ(m.studioStyle, ClipStudioStyle::original);
    EXPECT_FALSE(m.title);

    // cmp exits with 0 only for identical files, so the video must be taken over byte for byte and
    // not encoded again.
    EXPECT_EQ(std::system(("cmp -s " + quoted(file) + " " + quoted(package.videoURL())).c_str()),
              0);
    const Image thumbnail = thumbnailOf(package);
    EXPECT_EQ(thumbnail.width(), 640);  // inside 960 × 540 already: not scaled up
    EXPECT_EQ(thumbnail.height(), 360);
    EXPECT_FALSE(fs::exists(package.url / "voice.m4a"));
    // The package is in the library, and nothing is left in progress.
    ASSERT_EQ(store->list().size(), 1u);
    EXPECT_EQ(store->list().front().manifest, m);
    EXPECT_TRUE(fs::is_empty(store->partialRoot()));
}

TEST_F(ClipVideoImportTest, SilentTurnedVideoKeepsItsStoredSize) {
    // 1 s at 10 fps, stored 64 × 32 and shown a quarter turn clockwise.
    const fs::path file = root() / "turned.mp4";
    ASSERT_TRUE(testing::writeTestClip(
        file, {.width = 64, .height = 32, .fps = 10, .frames = 10, .rotation = 90}));
    const ClipPackage package = import(file, "Demo", MeetingPrivacyProfile::mireth);
    const ClipManifest& m = package.manifest;
    // The manifest keeps the stored 64 × 32, while the thumbnail further down has the turn applied
    // and swaps the sides to 32 × 64.
    EXPECT_EQ(m.pixelWidth, 64);
    EXPECT_EQ(m.pixelHeight, 32);
    EXPECT_EQ(m.fps, 10);
    EXPECT_FALSE(m.audio.microphone);
    EXPECT_EQ(m.title, "Demo");
    // The given title goes to two places, the manifest and its window source.
    EXPECT_EQ(std::get<ClipSource::Window>(m.source.value()).title, "Demo");
    EXPECT_EQ(m.profile, MeetingPrivacyProfile::mireth);
    const Image thumbnail = thumbnailOf(package);
    EXPECT_EQ(thumbnail.width(), 32);  // upright
    EXPECT_EQ(thumbnail.height(), 64);
}

TEST_F(ClipVideoImportTest, ThumbnailComesFromHalfTheLengthOrAtMostPointEightSeconds) {
    struct Case {
        int frames;  // at 10 fps
        int index;   // the frame the thumbnail shows
    };
    // Ten frames last 1 s, so half is 0.5 s and frame 5. A hundred frames last 10 s; half would be
    // 5 s, so the cap of 0.8 s applies and gives frame 8.
    for (const auto& [frames, index] : {Case{10, 5}, Case{100, 8}}) {
        const fs::path file = root() / ("index" + std::to_string(frames) + ".mp4");
        // With a group length of 12, frames 5 and 8 are not keyframes. The thumbnail has to be
        // decoded forward to the wanted frame, or it would show frame 0.
        ASSERT_TRUE(testing::writeTestClip(file, {.fps = 10, .frames = frames, .gop = 12}));
        const Image thumbnail = thumbnailOf(import(file));
        const auto p = thumbnail.pixel(thumbnail.width() / 2, thumbnail.height() / 2);
        // The helper's frames carry their number as a colour, which the middle pixel is enough to
        // read back.
        EXPECT_EQ(testing::testClipIndex({p.r, p.g, p.b}), index) << frames;
    }
}

TEST_F(ClipVideoImportTest, FrameRateIsRoundedToAWholeNumber) {
    struct Case {
        const char* rate;
        std::int64_t fps;
    };
    // 47/2 is 23.5 and goes up to 24, and 30000/1001 is about 29.97 and goes to 30. Cutting off
    // the fraction would give 23 and 29.
    for (const auto& [rate, fps] : {Case{"47/2", 24}, Case{"30000/1001", 30}, Case{"15", 15}}) {
        const fs::path file = root() / "rate.mp4";
        ffmpeg("-f lavfi -i color=size=64x48:duration=0.5:rate=" + std::string(rate) +
               " -c:v libx264 " + quoted(file));
        EXPECT_EQ(import(file).manifest.fps, fps) << rate;
    }
}

TEST_F(ClipVideoImportTest, RefusalsAndTheirTexts) {
    // A local-only profile is refused before the path is even looked at.
    for (const auto profile : {MeetingPrivacyProfile::plenth, MeetingPrivacyProfile::kunde}) {
        // The file does not exist, so getting the profile's error instead of the one for a missing
        // file proves which check comes first.
        const ImportError error = refusal(root() / "missing.mp4", profile);
        EXPECT_EQ(error, ImportError::blocked(profile));
        EXPECT_EQ(std::string(error.what()), "Das Profil " + std::string(rawValue(profile)) +
                                                 " lässt kein Video in Clips zu.");
    }
    EXPECT_STREQ(refusal(root() / "missing.mp4").what(),
                 "Die Videodatei liegt nicht mehr auf diesem Mac.");

    const fs::path sound = root() / "sound.mp4";
    ffmpeg("-f lavfi -i sine=duration=0.5 -c:a aac " + quoted(sound));
    EXPECT_STREQ(refusal(sound).what(), "Video nicht lesbar: keine Videospur");

    // A video track without a single sample: no length.
    const fs::path fragmented = root() / "fragmented.mp4";
    // The empty_moov option writes a moov box that describes the track but lists no samples; those
    // follow in later fragments. Keeping just the header boxes then leaves a valid video track of
    // length 0.
    ffmpeg(
        "-f lavfi -i color=size=64x48:rate=10:duration=1 -c:v libx264 -movflags "
        "frag_keyframe+empty_moov " +
        quoted(fragmented));
    const fs::path empty = root() / "empty.mp4";
    keepHeaderBoxes(fragmented, empty);
    EXPECT_EQ(refusal(empty), ImportError::unreadable("Länge 0"));
    EXPECT_STREQ(refusal(empty).what(), "Video nicht lesbar: Länge 0");

    // Playlists and text renamed to .mp4 are not read as what they are.
    const fs::path list = root() / "list.mp4";
    // Both texts name the sound file made above, which really exists, so a reader that went by
    // content could follow them to it.
    testing::writeFile(list, "ffconcat version 1.0\nfile '" + sound.string() + "'\n");
    const fs::path playlist = root() / "playlist.mp4";
    testing::writeFile(playlist, "#EXTM3U\n#EXTINF:1,\n" + sound.string() + "\n");
    for (const auto& file : {list, playlist}) {
        const ImportError error = refusal(file);
        EXPECT_EQ(error.code(), ImportError::Code::unreadable) << file;
        EXPECT_TRUE(std::string(error.what()).starts_with("Video nicht lesbar: ")) << file;
    }
    // Checked once at the end, so it covers every refusal in this test.
    expectNothingStored();
}

}  // namespace
}  // namespace varn
