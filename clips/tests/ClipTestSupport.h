// Values and small helpers that several clip, recorder and sharing tests use alike.
#pragma once

#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "varn/clips/ClipSharePolicy.h"
#include "varn/clips/Size.h"
#include "varn/media/Image.h"
#include "varn/platform/Time.h"

namespace varn {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline constexpr Size kFullHD{1920, 1080};

// A clip ID in its canonical upper-case form, and the time its clip was made
// (2025-03-01T09:30:00Z).
inline constexpr char kID[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";
inline constexpr Timestamp kCreated = 1740821400;

inline constexpr auto kMCP = ClipSharePolicy::Destination::mcp;

// The worker's answer to a finalize that still lacks chunk 1.
inline constexpr char kMissingOne[] = R"({"error":"missing_chunks","missing":[1]})";

// A frame of one colour, as the compositor and the recording session take their sources.
inline std::shared_ptr<const Image> solid(int width, int height, Image::Pixel color) {
    auto image = std::make_shared<Image>(width, height);
    image->fill(color);
    return image;
}

// A path as one argument of a shell command line.
inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace varn
