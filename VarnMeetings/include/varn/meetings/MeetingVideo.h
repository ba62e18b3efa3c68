// File names and recording settings of a meeting's screen video. Constants only.
#pragma once

#include <cstdint>
#include <string_view>

namespace varn {

struct MeetingVideo {
    // The video lies in the meeting's audio folder of its profile; it is written under the
    // partial name and renamed to the final one once finished.
    static constexpr std::string_view fileName = "video.mp4";
    static constexpr std::string_view partialFileName = "video.part.mp4";
    static constexpr std::int64_t defaultRetentionDays = 30;
    static constexpr int width = 1920;
    static constexpr int height = 1080;
    static constexpr int fps = 24;
    static constexpr std::int64_t bitrate = 3'500'000;  // bits per second
    static constexpr double kSecondsPerDay = 86'400;
};

}  // namespace varn
