#include "FFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cstdarg>
#include <mutex>
#include <string>

#include "varn/platform/Log.h"

namespace varn::FFmpegLog {

namespace {

// FFmpeg's levels grow as severity falls: fatal and panic are written, errors and below not.
constexpr int kWrittenLevel = AV_LOG_FATAL;
// The level bits of FFmpeg's level argument; the bits above carry a colour for its tools.
constexpr int kLevelBits = 0xff;
// A longer line is cut.
constexpr std::size_t kMaxLineBytes = 1024;
constexpr std::string_view kPrefix = "Varn: FFmpeg: ";

// Called by FFmpeg from C: nothing may be thrown out of it.
void written(void* context, int level, const char* format, va_list arguments) {
    if ((level & kLevelBits) > kWrittenLevel) return;
    try {
        std::array<char, kMaxLineBytes> buffer{};
        int printPrefix = 1;
        va_list copy;
        va_copy(copy, arguments);
        const int length = av_log_format_line2(context, level, format, copy, buffer.data(),
                                               static_cast<int>(buffer.size()), &printPrefix);
        va_end(copy);
        if (length < 0) return;
        std::string text(buffer.data(),
                         std::min(static_cast<std::size_t>(length), buffer.size() - 1));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty()) return;
        // One message, one log line: text from a damaged file cannot start lines of its own.
        for (char& c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) c = '?';
        }
        log::line(std::string(kPrefix) + text);
    } catch (...) {
    }
}

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(kWrittenLevel);
        av_log_set_callback(written);
    });
}

}  // namespace varn::FFmpegLog
