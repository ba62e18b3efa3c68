/*
 * Checks what FFmpeg's messages turn into once FFmpegLog is installed. The first test opens
 * damaged files through VideoReader and expects exceptions but an empty standard error; the second
 * logs at several levels directly and compares the captured log lines.
 */
#include "FFmpegLog.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <filesystem>
#include <string>
#include <vector>

#include "varn/media/VideoReader.h"
#include "varn/platform/Log.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/StderrCapture.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

class FFmpegLogTest : public testing::SandboxTest {};

// FFmpeg complains about damaged input on standard error by default ("moov atom not found");
// the reader reports the failure itself and the log channel stays quiet.
TEST_F(FFmpegLogTest, ADamagedVideoWritesNothingToStandardError) {
    const fs::path whole = root() / "whole.mp4";
    ASSERT_TRUE(testing::writeTestClip(whole, {.frames = 20}));
    const std::string bytes = testing::readFile(whole);
    struct Case {
        const char* what;
        std::string content;
    };
    // The second content is given with its length because it contains zero bytes, at which a plain
    // C string would end.
    const std::vector<Case> cases{
        // The index (moov) comes last in this file.
        {"cut before its index", bytes.substr(0, bytes.size() / 2)},
        {"a file type box alone", std::string("\0\0\0\x14"
                                              "ftypisom\0\0\x02\0isom",
                                              20)},
        {"no video at all", "keine Videodaten"},
    };
    // Capturing starts after the clip has been written, so only output from the reading attempts
    // counts.
    const testing::StderrCapture stderrText(root() / "stderr.txt");
    for (const Case& c : cases) {
        const fs::path file = root() / "damaged.mp4";
        testing::writeFile(file, c.content);
        EXPECT_THROW(VideoReader{file}, VideoReader::Failure) << c.what;
    }
    // Checked once after the loop, so a line written in any of the cases fails the test.
    EXPECT_EQ(stderrText.text(), "");
}

TEST(FFmpegLog, OnlyFatalLinesReachTheLogOneLineEach) {
    FFmpegLog::install();
    const log::Capture lines;
    av_log(nullptr, AV_LOG_ERROR, "moov atom not found\n");
    av_log(nullptr, AV_LOG_WARNING, "Warnung\n");
    av_log(nullptr, AV_LOG_INFO, "using cpu capabilities\n");
    av_log(nullptr, AV_LOG_FATAL, "erste Zeile\nzweite Zeile\n");
    av_log(nullptr, AV_LOG_PANIC, "Fehler %d\n", 3);
    // Error, warning and info are dropped; fatal and the more severe panic pass. A line break
    // inside a message becomes '?' and the one at its end goes, so each message stays on one line.
    // The %d shows that arguments are filled in.
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{"Varn: FFmpeg: erste Zeile?zweite Zeile",
                                                       "Varn: FFmpeg: Fehler 3"}));
}

}  // namespace
}  // namespace varn
