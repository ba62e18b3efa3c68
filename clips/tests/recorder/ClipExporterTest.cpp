/*
 * Runs the exporter on real MP4 files below the fixture's root and checks the share file from
 * outside, with VideoReader, ffmpeg, ffprobe and sha256sum, as well as the returned Result. An
 * export test builds a package from a synthetic recording or from a source clip, sets the
 * manifest's size, rate and trim window, exports, and then compares frames, samples or stream
 * properties. The remaining tests cover what surrounds an export: pruning, recognising and
 * discarding share files, still frames and error texts. The command-line tools must be installed,
 * since sources and decoded data come through the shell.
 */
#include "varn/recorder/ClipExporter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "../clips/ClipStoreFixture.h"
#include "ClipTestSupport.h"
#include "varn/media/VideoReader.h"
#include "varn/recorder/ClipSynth.h"
#include "varn/recorder/ClipWriter.h"
#include "varn/testing/MediaProbe.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// Lower-case spelling of a UUID that the naming test also writes in capitals.
constexpr char kUUID[] = "6f9619ff-8b86-4d01-b42d-00c04fc964ff";

// Sets only the modification time: UTIME_OMIT leaves the access time alone, and a symbolic link
// would be changed itself, not its target. Fractions of a second are dropped. The ASSERT ends this
// helper, not the calling test.
void setModified(const fs::path& path, double seconds) {
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = static_cast<time_t>(seconds), .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Fixture for tests that work on a package folder by hand. SetUp creates the folder on disk, so a
// test can write files straight into it, and packageAt wraps a path that need not be spelled like
// folder().
class ClipExporterTest : public testing::ClipStoreTestBase {
protected:
    fs::path folder() const { return root() / (std::string(kID) + ".varnclip"); }
    void SetUp() override {
        // folder() is built on the base class's root(), so the base sets up first.
        ClipStoreTestBase::SetUp();
        fs::create_directories(folder());
    }
    static ClipPackage packageAt(const fs::path& folder) {
        return ClipPackage(folder, manifest(kID, MeetingPrivacyProfile::privat));
    }
};

// What a shell command prints on standard output.
std::string output(const std::string& command) {
    // The exit status is dropped and standard error is not captured. A command that cannot start
    // gives an empty string, so callers must compare the text with something a failure would not
    // print.
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        // Appending by byte count keeps zero bytes, which the raw PCM read by decodedAudio
        // contains.
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, read);
        ::pclose(pipe);
    }
    return text;
}

// The file's first audio track decoded as 48 kHz interleaved stereo float.
std::vector<float> decodedAudio(const fs::path& file) {
    const std::string bytes =
        output("ffmpeg -v error -i " + quoted(file) + " -map 0:a:0 -f f32le -ac 2 -ar 48000 -");
    // Left and right alternate, so frame n sits at samples[2n] and samples[2n + 1], and the frame
    // count is size() / 2. The bytes are copied because a string's buffer need not be aligned for
    // float.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The first stereo frame from `from` on whose left channel reaches `level`, or -1.
std::int64_t onset(const std::vector<float>& samples, std::size_t from, float level) {
    // Frames become sample indices by doubling, and a step of 2 skips the right channel. From
    // frame 10 the search starts at index 20; a hit at index 48 is reported as frame 24.
    for (std::size_t i = from * 2; i < samples.size(); i += 2)
        if (std::abs(samples[i]) >= level) return static_cast<std::int64_t>(i / 2);
    return -1;
}

// Collects finished share files and the hidden partial ones, so a leftover of either kind shows
// up. Directory order is unspecified, so a comparison with a list of several files would need
// sorting first.
std::vector<fs::path> shareFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("share") || name.starts_with(".share")) found.push_back(entry.path());
    }
    return found;
}

// Fixture for whole exports. The manifest is filled in independently of the video file, so a test
// can make the two disagree on purpose, such as a 63 × 47 canvas over a 64 × 48 stream.
class ClipExportTest : public testing::ClipStoreTestBase {
protected:
    // A package around a copy of `video` whose manifest says the given size, rate and window.
    ClipPackage packageWith(const fs::path& video, int width, int height, int fps, double duration,
                            double start, double end) {
        // The folder depends on kID alone, so a second call within a test reuses it and replaces
        // clip.mp4. Share files from earlier exports stay there unless the test discards them.
        const fs::path folder = root() / (std::string(kID) + ".varnclip");
        fs::create_directories(folder);
        fs::copy_file(video, folder / "clip.mp4", fs::copy_options::overwrite_existing);
        ClipManifest m = manifest(kID, MeetingPrivacyProfile::privat);
        m.pixelWidth = width;
        m.pixelHeight = height;
        m.fps = fps;
        m.duration = duration;
        m.trim = ClipTrim(start, end, duration);
        return ClipPackage(folder, m);
    }
    // An index-coloured clip without audio: 64 × 48, 10 fps, 20 frames.
    ClipPackage indexPackage(double start, double end) {
        const fs::path file = root() / "index.mp4";
        if (!fs::exists(file)) {
            // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value. The clip is written once per root; packages get a copy, so a
            // test may ruin its package's video and still build a fresh one.
            EXPECT_TRUE(testing::writeTestClip(file, {.fps = 10, .frames = 20, .gop = 8}));
        }
        return packageWith(file, 64, 48, 10, 2.0, start, end);
    }
    ClipPackage synthPackage(ClipSynth::Script script) { return ClipSynth::record(script, *store); }
    // The audio test relies on the flash at 1.0 s for its beep, and the zoom test clears it and
    // shortens the script. Change these values together with the frame counts expected there.
    static ClipSynth::Script smallScript() {
        ClipSynth::Script script;
        script.seconds = 2;
        script.width = 320;
        script.height = 180;
        script.camera = std::nullopt;
        script.flashes = {1.0};
        return script;
    }
};

TEST_F(ClipExportTest, PlainExportOfTheDefaultClip) {
    const ClipPackage package = synthPackage(ClipSynth::Script{});
    const auto result = ClipExporter::exportClip(package);
    EXPECT_DOUBLE_EQ(result.duration, 4.0);
    // 4 s at 30 frames per second.
    EXPECT_EQ(result.videoFrames, 120);
    EXPECT_FALSE(result.zoomed);
    EXPECT_EQ(result.style, ClipStudioStyle::original);
    EXPECT_EQ(result.url.parent_path(), package.url);
    const std::string name = result.url.filename().string();
    EXPECT_TRUE(ClipExporter::isShareFile(result.url, package)) << name;
    // The UUID in a new name is written without capitals, although isShareFile accepts either
    // case.
    for (const char c : name)
        EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    EXPECT_EQ(modeOf(result.url), 0600u);
    ASSERT_TRUE(result.sha256);
    // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
    // digest.
    EXPECT_EQ(output("sha256sum " + quoted(result.url)).substr(0, 64), *result.sha256);
    EXPECT_EQ(shareFiles(package.url), std::vector<fs::path>{result.url});  // no partial left

    const auto streams = testing::probeStreams(result.url, true);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].width, 1280);
    EXPECT_EQ(streams[0].height, 720);
    EXPECT_EQ(streams[0].frames, 120);
    EXPECT_EQ(streams[1].codecType, "audio");
    EXPECT_EQ(streams[1].sampleRate, 48000);
    EXPECT_EQ(testing::decodeErrors(result.url), "");
}

TEST_F(ClipExportTest, TrimStartBetweenFramesKeepsTheFirstFrameAtItsOwnOffset) {
    // Frames every 0.1 s; the window starts 0.05 s before frame 6 and ends before frame 16.
    const ClipPackage package = indexPackage(0.55, 1.55);
    const auto result = ClipExporter::exportClip(package);
    // Frames 6 to 15, at 0.6 to 1.5 s, lie inside the window; frame 16 at 1.6 s is past its end.
    EXPECT_EQ(result.videoFrames, 10);
    // A second export writes beside the first, which is young enough to stay.
    const auto again = ClipExporter::exportClip(package);
    EXPECT_NE(again.url, result.url);
    EXPECT_TRUE(fs::exists(result.url));
    // Removes the second file only; the checks below go on reading the first.
    again.discard();
    EXPECT_DOUBLE_EQ(result.duration, 1.0);
    EXPECT_EQ(testing::probeStreams(result.url, false).size(), 1u);  // no audio in, none out
    // Times in the share file count from the window's start. Frame 6 at 0.6 s lands at 0.6 − 0.55
    // = 0.05, and asking for 0.0 still returns it because nothing comes earlier. Asking for 0.5
    // means 1.05 s in the source, where frame 10 from 1.0 s is showing, now at 0.45.
    VideoReader reader(result.url);
    for (const auto& [at, index, time] :
         {std::tuple{0.0, 6, 0.05}, std::tuple{0.5, 10, 0.45}, std::tuple{0.99, 15, 0.95}}) {
        const auto frame = reader.frame(at);
        ASSERT_TRUE(frame) << at;
        EXPECT_NEAR(frame->time, time, 1e-3) << at;
        // The centre of the 64 × 48 picture; its colour encodes the frame's index in the source.
        const auto p = frame->image.pixel(32, 24);
        EXPECT_EQ(testing::testClipIndex({p.r, p.g, p.b}), index) << at;
    }
}

TEST_F(ClipExportTest, AudioIsCutAtTheExactFrameOfTheWindow) {
    // A beep starts at 1.0 s of the recording; the window starts at 0.51 s.
    const ClipPackage recorded = synthPackage(smallScript());
    // Only the window changes. The video file is the one recorded, so package.videoURL() serves
    // below as the untrimmed reference.
    ClipPackage package = recorded;
    package.manifest.trim = ClipTrim(0.51, 1.8, recorded.manifest.duration);
    const auto result = ClipExporter::exportClip(package);
    const auto source = decodedAudio(package.videoURL());
    const auto shared = decodedAudio(result.url);
    // Both onsets use the same threshold, so the beep's rise time shifts them equally and drops
    // out of the difference.
    const std::int64_t sourceBeep = onset(source, 0, 0.4f);
    const std::int64_t sharedBeep = onset(shared, 0, 0.4f);
    ASSERT_GT(sourceBeep, 0);
    ASSERT_GT(sharedBeep, 0);
    constexpr std::int64_t kStartFrame = 24480;  // 0.51 × 48000
    // A beep found at frame 48000 in the source must appear near 48000 − 24480 = 23520. The
    // tolerance of 8 frames is about 0.17 ms, far below the 1024 frames of an AAC packet, so a cut
    // at a packet boundary would normally fail here.
    EXPECT_NEAR(static_cast<double>(sharedBeep), static_cast<double>(sourceBeep - kStartFrame), 8);
    // 1.29 s of audio, give or take one AAC packet of priming and padding.
    EXPECT_NEAR(static_cast<double>(shared.size() / 2), 1.29 * 48000, 1024);
    // At 30 fps the start falls at 0.51 × 30 = 15.3, so frame 16 is the first inside. The end
    // falls exactly on frame 54, which is left out: 53 − 16 + 1 = 38.
    EXPECT_EQ(result.videoFrames, 38);  // frames 16 … 53, at 0.5333 … 1.7667
}

TEST_F(ClipExportTest, ZoomAndStudioVariants) {
    ClipSynth::Script script = smallScript();
    // 1.2 s at 30 fps gives the 36 frames expected of each variant.
    script.seconds = 1.2;
    script.flashes.clear();
    script.clicks = {{.time = 0.4, .point = {0.7, 0.3}}};
    const ClipPackage package = synthPackage(script);
    // With the manifest's own setting off, any zoom in the next four exports comes from the
    // argument. The last export of this test turns that around and passes no argument.
    ASSERT_FALSE(package.manifest.autoZoomOnClick);

    const auto plain = ClipExporter::exportClip(package);
    const auto zoomed = ClipExporter::exportClip(package, true);
    const auto studio = ClipExporter::exportClip(package, true, ClipStudioStyle::obsidian);
    const auto studioOnly = ClipExporter::exportClip(package, false, ClipStudioStyle::warmStone);
    // Holds a reference, so the four results must outlive the loop.
    struct Case {
        const ClipExporter::Result& result;
        bool zoomed;
        ClipStudioStyle style;
    };
    for (const auto& [result, isZoomed, style] :
         {Case{plain, false, ClipStudioStyle::original},
          Case{zoomed, true, ClipStudioStyle::original},
          Case{studio, true, ClipStudioStyle::obsidian},
          Case{studioOnly, false, ClipStudioStyle::warmStone}}) {
        EXPECT_EQ(result.zoomed, isZoomed) << result.url;
        EXPECT_EQ(result.style, style) << result.url;
        EXPECT_EQ(result.videoFrames, 36) << result.url;
        EXPECT_EQ(testing::decodeErrors(result.url), "") << result.url;
    }
    // The zoom moves the picture inside the canvas; a studio look frames it on a backdrop.
    const auto plainLuma = testing::lumaAt(plain.url, 40, 40);
    // Pins the length to one value per frame; without it, two empty lists could pass as equal
    // further down.
    ASSERT_EQ(plainLuma.size(), 36u);
    EXPECT_NE(testing::lumaAt(zoomed.url, 40, 40), plainLuma);
    // A point 2 px from the corner lies on the backdrop when the picture is framed, so it differs
    // from the plain export even without zoom.
    const auto plainCorner = testing::lumaAt(plain.url, 2, 2);
    EXPECT_NE(testing::lumaAt(studio.url, 2, 2), plainCorner);
    EXPECT_NE(testing::lumaAt(studioOnly.url, 2, 2), plainCorner);

    // Auto zoom asked for, but no click makes a segment: the plain path.
    ClipPackage noClicks = package;
    noClicks.manifest.clicks.clear();
    noClicks.manifest.autoZoomOnClick = true;
    const auto unzoomed = ClipExporter::exportClip(noClicks);
    EXPECT_FALSE(unzoomed.zoomed);
    // Equal values in all 36 frames show that the picture did not move, which the zoomed flag
    // alone would not prove.
    EXPECT_EQ(testing::lumaAt(unzoomed.url, 40, 40), plainLuma);
}

TEST_F(ClipExportTest, PlainExportKeepsColourAndSizeWhateverTheSourceLayout) {
    // One flat colour, saturated enough that reading it with the wrong matrix or range moves
    // it far; each source stores it in another layout.
    constexpr Image::Pixel kColour{.r = 0xC0, .g = 0x30, .b = 0x20, .a = 255};
    // The canvas is the size the manifest claims, and the out size is what the share stream must
    // have. They differ when the canvas is odd: 63 × 47 becomes 64 × 48. The matrix needs two
    // spellings because ffmpeg's scale filter says bt601 where the stream tag says smpte170m.
    struct Case {
        const char* name;
        int width;
        int height;
        const char* matrix;  // the scale filter's name and the stream's tag
        const char* tag;
        const char* range;  // "tv" or "pc"
        const char* format;
        int canvasWidth;
        int canvasHeight;
        int outWidth;
        int outHeight;
    };
    const Case cases[] = {
        // The encoder's own layout: passed through.
        {"bt709", 64, 48, "bt709", "bt709", "tv", "yuv420p", 64, 48, 64, 48},
        // A stream padded to even sides under an odd canvas: passed through as well.
        {"padded", 64, 48, "bt709", "bt709", "tv", "yuv420p", 63, 47, 64, 48},
        // Converted: another matrix, full range, 4:4:4 at odd sides, another size.
        {"bt601", 64, 48, "bt601", "smpte170m", "tv", "yuv420p", 64, 48, 64, 48},
        {"full", 64, 48, "bt709", "bt709", "pc", "yuv420p", 64, 48, 64, 48},
        {"odd444", 63, 47, "bt709", "bt709", "tv", "yuv444p", 63, 47, 64, 48},
        {"scaled", 64, 48, "bt709", "bt709", "tv", "yuv420p", 32, 24, 32, 24},
    };
    for (const Case& c : cases) {
        const fs::path source = root() / (std::string(c.name) + ".mp4");
        // Forcing rgb24 first makes the scale filter do the RGB to YUV step with the matrix and
        // range under test. The output options then tag the stream with the same matrix and range;
        // if tag and conversion disagreed, the source itself would be read in the wrong colour.
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i color=c=0xC03020:size=" + std::to_string(c.width) +
            "x" + std::to_string(c.height) +
            ":rate=10:duration=1 -vf format=rgb24,scale=out_color_matrix=" + c.matrix +
            ":out_range=" + c.range + ",format=" + c.format + " -c:v libx264 -colorspace " + c.tag +
            " -color_primaries bt709 -color_trc bt709 -color_range " + c.range + " " +
            quoted(source);
        ASSERT_EQ(std::system(command.c_str()), 0) << c.name;
        const ClipPackage package =
            packageWith(source, c.canvasWidth, c.canvasHeight, 10, 1.0, 0, 1.0);
        const auto result = ClipExporter::exportClip(package);
        EXPECT_EQ(result.videoFrames, 10) << c.name;
        const auto streams = testing::probeStreams(result.url, false);
        ASSERT_EQ(streams.size(), 1u) << c.name;
        EXPECT_EQ(streams[0].width, c.outWidth) << c.name;
        EXPECT_EQ(streams[0].height, c.outHeight) << c.name;
        // The source is read back as well, so a failure marked "source" points at the test clip or
        // the reader, and one marked "share" alone points at the export.
        VideoReader original(source);
        VideoReader shared(result.url);
        for (const double at : {0.0, 0.5}) {
            const auto before = original.frame(at);
            const auto after = shared.frame(at);
            ASSERT_TRUE(before && after) << c.name;
            for (const auto& [image, what] :
                 {std::pair{&before->image, "source"}, std::pair{&after->image, "share"}}) {
                // The far corner too: the padding repeats the edge.
                for (const auto& [x, y] : {std::pair{image->width() / 2, image->height() / 2},
                                           std::pair{image->width() - 1, image->height() - 1}}) {
                    const auto p = image->pixel(x, y);
                    // A tolerance of 6 in 255 leaves room for 8-bit YUV rounding and lossy coding.
                    EXPECT_NEAR(p.r, kColour.r, 6) << c.name << " " << what << " " << x;
                    EXPECT_NEAR(p.g, kColour.g, 6) << c.name << " " << what << " " << x;
                    EXPECT_NEAR(p.b, kColour.b, 6) << c.name << " " << what << " " << x;
                }
            }
        }
        // The cases share one package folder, so each clears its share file before the next.
        result.discard();
    }
}

TEST_F(ClipExportTest, PlainExportKeepsTheWritersKeyFrameInterval) {
    // The source has a key frame every 5 frames and B-frames; the share file a key frame
    // every 2 s (20 frames here) and no B-frames. A still picture stored without loss, so
    // that no frame looks like a cut to the encoder.
    const fs::path file = root() / "bars.mp4";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i smptebars=size=64x48:rate=10 "
                           "-frames:v 40 -pix_fmt yuv420p -c:v libx264 -qp 0 -g 5 -bf 2 " +
                           quoted(file))
                              .c_str()),
              0);
    const ClipPackage package = packageWith(file, 64, 48, 10, 4.0, 0, 4);
    const auto result = ClipExporter::exportClip(package);
    // Prints one line per packet, starting with K for a key frame. Packets come in decoding order,
    // which matches display order only without B-frames; the check on hasBFrames below makes the
    // index a frame number.
    const std::string flags = output(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "packet=flags -of csv=p=0 " +
        quoted(result.url));
    std::vector<int> keys;
    int index = 0;
    // Looks at the first character of a line, then jumps past its newline. A last line without a
    // newline moves the position to the end and stops the loop.
    for (std::size_t at = 0; at < flags.size();) {
        const std::size_t line = flags.find('\n', at);
        if (flags[at] == 'K') keys.push_back(index);
        ++index;
        at = line == std::string::npos ? flags.size() : line + 1;
    }
    EXPECT_EQ(index, 40);
    EXPECT_EQ(keys, (std::vector<int>{0, 20}));
    const auto streams = testing::probeStreams(result.url, false);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].hasBFrames, 0);
}

TEST_F(ClipExportTest, FailuresLeaveNoShareFile) {
    // Audio only.
    const fs::path sound = root() / "sound.mp4";
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -f lavfi -i sine=duration=0.5 -c:a aac " + quoted(sound)).c_str()),
        0);
    {
        // The manifest claims a 64 × 48 picture at 10 fps although the file holds only sound, so
        // the missing video track has to be noticed in the file itself.
        const ClipPackage package = packageWith(sound, 64, 48, 10, 0.5, 0, 0.5);
        try {
            (void)ClipExporter::exportClip(package);
            // Reached only when nothing was thrown. FAIL returns from the whole test, so the later
            // blocks do not run then.
            FAIL() << "exported a clip without video";
        } catch (const ClipExporter::ExportError& error) {
            EXPECT_EQ(error, ClipExporter::ExportError::noVideo());
            EXPECT_STREQ(error.what(), "Clip hat keine Videospur");
        }
        EXPECT_TRUE(shareFiles(package.url).empty());
    }
    // The writer refuses a rate of 0 frames per second: its error, nothing left.
    {
        // The rate is spoiled after the package is built, so file, size and window are valid and
        // only the rate can be refused.
        ClipPackage package = indexPackage(0, 2);
        package.manifest.fps = 0;
        EXPECT_THROW((void)ClipExporter::exportClip(package), ClipWriter::WriterError);
        EXPECT_TRUE(shareFiles(package.url).empty());
    }
    // Not a video at all, or none there: the open failure passes unchanged.
    {
        ClipPackage package = indexPackage(0, 2);
        // Overwrites the package's copy; index.mp4 beside it keeps its content.
        testing::writeFile(package.videoURL(), "not a video");
        EXPECT_THROW((void)ClipExporter::exportClip(package), VideoReader::Failure);
        fs::remove(package.videoURL());
        EXPECT_THROW((void)ClipExporter::exportClip(package), VideoReader::Failure);
        EXPECT_TRUE(shareFiles(package.url).empty());
    }
}

TEST_F(ClipExportTest, DamagedVideoDataFailsAsAReaderError) {
    // The index in front, the sample data cut off: the container opens, reading stops short.
    ClipPackage package = indexPackage(0, 2);
    // With faststart the moov box is written before mdat. Cutting the tail then removes sample
    // data and leaves the index whole; with the index at the end, the file would not open at all
    // and a different error would result.
    const fs::path front = root() / "front.mp4";
    ASSERT_EQ(std::system(("ffmpeg -v error -i " + quoted(package.videoURL()) +
                           " -c copy -movflags +faststart " + quoted(front))
                              .c_str()),
              0);
    // Confirms that the media data is the last box, so the cut below falls into it and not into
    // the index.
    ASSERT_EQ(testing::topLevelBoxes(front).back(), "mdat");
    fs::resize_file(front, fs::file_size(front) * 2 / 3);
    package = packageWith(front, 64, 48, 10, 2.0, 0, 2);
    try {
        (void)ClipExporter::exportClip(package);
        FAIL() << "exported a damaged clip";
    } catch (const ClipExporter::ExportError& error) {
        EXPECT_EQ(error.code(), ClipExporter::ExportError::Code::reader);
        // The detail's wording is left open; the test fixes just the prefix and that some detail
        // follows.
        EXPECT_EQ(std::string(error.what()), "Lesen fehlgeschlagen: " + error.detail());
        EXPECT_FALSE(error.detail().empty());
    }
    EXPECT_TRUE(shareFiles(package.url).empty());
}

TEST_F(ClipExporterTest, PruningRemovesOnlyStaleShareFiles) {
    // The present is passed in rather than read from the clock, so ages are exact. Together the
    // entries pin the limit: a file exactly kStaleShareAge old stays, one second more and it goes.
    constexpr double kNow = 1'800'000'000;
    struct Entry {
        std::string name;
        double age;
        bool stays;
    };
    const std::vector<Entry> entries = {
        {"share.mp4", 0, false},  // the old single name goes even when new
        {std::string("share-") + kUUID + ".mp4", ClipExporter::kStaleShareAge, true},
        {"share-b.mp4", ClipExporter::kStaleShareAge + 1, false},
        {std::string(".share-") + kUUID + ".partial.mp4", ClipExporter::kStaleShareAge + 1, false},
        {".share-new.partial.mp4", 10, true},
        {"clip.mp4", 1e6, true},         // neither share prefix
        {"share-old.mov", 1e6, true},    // not an MP4 name
        {"myshare-old.mp4", 1e6, true},  // prefix not at the start
        {"thumbnail.jpg", 1e6, true},
    };
    // Every file exists before the single pruning call, so that call has to tell them apart side
    // by side.
    for (const auto& entry : entries) {
        testing::writeFile(folder() / entry.name, "x");
        setModified(folder() / entry.name, kNow - entry.age);
    }
    ClipExporter::pruneStaleShares(folder(), ClipExporter::kStaleShareAge, kNow);
    for (const auto& entry : entries)
        EXPECT_EQ(fs::exists(folder() / entry.name), entry.stays) << entry.name;

    // A folder that cannot be listed is no error.
    ClipExporter::pruneStaleShares(root() / "missing", ClipExporter::kStaleShareAge, kNow);
}

TEST_F(ClipExporterTest, ShareFileMustBeNamedByAUUIDDirectlyInThePackage) {
    const ClipPackage package = packageAt(folder());
    const std::string lower = std::string("share-") + kUUID + ".mp4";
    struct Case {
        fs::path file;
        bool expected;
    };
    // None of these files is created, so the answer must come from the path alone. "sub" does not
    // exist either, yet "./sub/.." has to fold back to the package folder. The name with an extra
    // 0 shows that the UUID must fill the whole space between prefix and extension.
    const Case cases[] = {
        {folder() / lower, true},
        {folder() / "share-6F9619FF-8B86-4D01-B42D-00C04FC964FF.mp4", true},
        {folder() / "." / "sub" / ".." / lower, true},
        {folder() / "sub" / lower, false},
        {root() / (std::string(kOtherID) + ".varnclip") / lower, false},
        {folder() / "share-not-a-uuid.mp4", false},
        {folder() / "share-.mp4", false},
        {folder() / "share.mp4", false},
        {folder() / (std::string(".share-") + kUUID + ".mp4"), false},
        {folder() / (std::string("share-") + kUUID + ".mov"), false},
        {folder() / (std::string("share-") + kUUID + "0.mp4"), false},
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(ClipExporter::isShareFile(file, package), expected) << file;
    // The package folder written with a trailing separator is the same folder.
    EXPECT_TRUE(ClipExporter::isShareFile(folder() / lower, packageAt(folder().string() + "/")));
}

TEST_F(ClipExporterTest, DiscardRemovesTheFileAndIgnoresAMissingOne) {
    // Only the URL is set, which is enough for discard.
    ClipExporter::Result result;
    result.url = folder() / (std::string("share-") + kUUID + ".mp4");
    testing::writeFile(result.url, "video");
    result.discard();
    EXPECT_FALSE(fs::exists(result.url));
    result.discard();  // already gone: nothing happens, nothing is reported

    ClipExporter::Result other = result;
    EXPECT_EQ(other, result);
    other.sha256 = "";
    EXPECT_NE(other, result);  // an absent digest equals only an absent one
}

TEST_F(ClipExporterTest, StillFrameIsTheNearestFrameWithinAThirtiethOfASecond) {
    // 10 fps: frames every 0.1 s, so some instants have no frame within 1/30 s.
    const fs::path file = root() / "index.mp4";
    ASSERT_TRUE(testing::writeTestClip(file, {.fps = 10, .frames = 40, .gop = 12}));
    struct Case {
        double at;
        int frame;  // -1: no still frame
    };
    // The nearest frame may lie on either side: 0.32 is 0.02 s after frame 3, and 0.38 is 0.02 s
    // before frame 4. 0.35 is 0.05 s from both, more than 1/30 s, so there is no picture. The same
    // limit holds at the ends: −0.02 still gives frame 0, and 3.95 is too far past frame 39 at 3.9
    // s.
    for (const auto [at, expected] :
         {Case{0.3, 3}, Case{0.32, 3}, Case{0.38, 4}, Case{0.35, -1}, Case{-0.02, 0},
          Case{-0.1, -1}, Case{3.92, 39}, Case{3.95, -1}, Case{99, -1}, Case{1.2, 12}}) {
        const auto image = ClipExporter::thumbnail(file, at, 640);
        if (expected < 0) {
            EXPECT_FALSE(image) << at;
            continue;
        }
        ASSERT_TRUE(image) << at;
        // The centre is taken from the returned size, so the check does not depend on how the
        // picture was scaled.
        const auto p = image->pixel(image->width() / 2, image->height() / 2);
        EXPECT_EQ(testing::testClipIndex({p.r, p.g, p.b}), expected) << at;
    }
}

TEST_F(ClipExporterTest, StillFrameIsUprightAndFitsTheBox) {
    const fs::path wide = root() / "wide.mp4";
    const fs::path turned = root() / "turned.mp4";
    ASSERT_TRUE(testing::writeTestClip(wide, {.width = 64, .height = 48, .frames = 3}));
    ASSERT_TRUE(
        testing::writeTestClip(turned, {.width = 64, .height = 32, .frames = 3, .rotation = 90}));
    struct Case {
        fs::path file;
        int maxWidth;
        int width;
        int height;
    };
    // Despite its name, maxWidth bounds the longer edge: the turned clip at 16 gives 8 × 16. For
    // 64 × 48 in 32 the factor is 0.5, hence 32 × 24. At 33 the turned clip is expected as 16 ×
    // 32, which keeps its 1 : 2 shape exactly.
    const Case cases[] = {
        {wide, 32, 32, 24},      // the width is the long edge
        {wide, 1000, 64, 48},    // never scaled up
        {turned, 1000, 32, 64},  // upright: stored 64 × 32, shown a quarter turn clockwise
        {turned, 16, 8, 16},     // the height is the long edge
        {turned, 33, 16, 32},    // rounded down into the box
    };
    for (const auto& [file, maxWidth, width, height] : cases) {
        const auto image = ClipExporter::thumbnail(file, 0, maxWidth);
        ASSERT_TRUE(image) << file << " " << maxWidth;
        EXPECT_EQ(image->width(), width) << file << " " << maxWidth;
        EXPECT_EQ(image->height(), height) << file << " " << maxWidth;
    }
    // An empty box, a time that is not a number, a missing file and a file that is no video all
    // give no picture instead of an exception.
    EXPECT_FALSE(ClipExporter::thumbnail(wide, 0, 0));
    EXPECT_FALSE(ClipExporter::thumbnail(wide, std::nan(""), 64));
    EXPECT_FALSE(ClipExporter::thumbnail(root() / "missing.mp4", 0, 64));
    testing::writeFile(root() / "text.mp4", "not a video");
    EXPECT_FALSE(ClipExporter::thumbnail(root() / "text.mp4", 0, 64));
}

TEST(ClipExporterErrorTest, Texts) {
    using E = ClipExporter::ExportError;
    EXPECT_STREQ(E::reader("kaputt").what(), "Lesen fehlgeschlagen: kaputt");
    EXPECT_STREQ(E::noVideo().what(), "Clip hat keine Videospur");
    EXPECT_STREQ(E::pixelBuffer().what(),
                 "Für den Export ließ sich kein Bildpuffer anlegen. Der Clip ist unverändert, "
                 "bitte erneut exportieren.");
    // Equality includes the detail, not just the kind of error.
    EXPECT_EQ(E::reader("a"), E::reader("a"));
    EXPECT_NE(E::reader("a"), E::reader("b"));
}

}  // namespace
}  // namespace varn
