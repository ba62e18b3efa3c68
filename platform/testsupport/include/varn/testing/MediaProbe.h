// Test support: what ffprobe and ffmpeg report about a media file, and its top-level MP4 boxes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varn::testing {

struct ProbedStream {
    std::string codecType;  // "video" or "audio"
    std::string codecName;
    std::string profile;
    int width = 0;
    int height = 0;
    std::string frameRate;  // r_frame_rate, "30/1"
    long frames = -1;       // decoded frame count (with countFrames), else -1
    int hasBFrames = -1;
    std::string colorPrimaries;
    std::string colorTransfer;
    std::string colorSpace;
    int sampleRate = 0;
    int channels = 0;
    double duration = -1;
};

// The streams of a file in order; empty when ffprobe fails.
std::vector<ProbedStream> probeStreams(const std::filesystem::path& file, bool countFrames);
// The container's duration in seconds, or -1.
double probeDuration(const std::filesystem::path& file);
// What `ffmpeg -v error -xerror -i <file> -f null -` prints (empty for a clean decode).
std::string decodeErrors(const std::filesystem::path& file);
// The luma (0…255, as stored) of the pixel at (x, y) (both even) of every video frame in
// order; empty when ffmpeg fails.
std::vector<int> lumaAt(const std::filesystem::path& file, int x, int y);
// The types of the file's top-level boxes in order ("ftyp", "moov", "mdat", …).
std::vector<std::string> topLevelBoxes(const std::filesystem::path& file);

}  // namespace varn::testing
