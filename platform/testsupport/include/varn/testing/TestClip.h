// Test support: short H.264 clips made at test time through libavcodec (libx264), each frame
// painted in one flat colour that encodes its index, so a test can tell which frame a reader
// gave. Optional B-frames, key frame interval and display rotation.
#pragma once

#include <cstdint>
#include <filesystem>

namespace varn::testing {

struct TestClipRecipe {
    int width = 64;
    int height = 48;
    int fps = 30;
    int frames = 30;
    int gop = 30;            // key frame interval in frames
    int bFrames = 2;         // maximum consecutive B-frames
    int rotation = 0;        // display rotation, clockwise degrees
    bool paintIndex = true;  // flat index colours; false paints a moving gradient
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// Writes the clip (MP4, BT.709 limited range, yuv420p). Returns false when encoding fails.
bool writeTestClip(const std::filesystem::path& file, const TestClipRecipe& recipe);

// The flat colour of frame `index` (0 … 511), and the index whose colour is nearest to a
// decoded colour.
Rgb testClipColor(int index);
int testClipIndex(Rgb color);

}  // namespace varn::testing
