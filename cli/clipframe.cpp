// varn-clip-frame: makes one still frame of a clip for varn-mcp, which starts it once per frame
// so that the server itself never loads the video and image libraries and survives a decoder
// fault. The exchange and the checks on both sides are ClipFrameProcess's; the seal is checked
// by the server before and after, and the child reads only the video and manifest the server
// hands it as open files. Exit status 2 for arguments that are not the exchange's.
// Its standard error is the server's log channel: FFmpeg's complaints about a damaged video
// stay off it (FFmpegLog, set up by the video reader).
#include <unistd.h>

#include <string_view>
#include <vector>

#include "varn/agent/ClipFrameProcess.h"
#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipManifest.h"
#include "varn/media/Image.h"
#include "varn/platform/Files.h"

// The server checks the height a reply announces against its own copy of this bound.
static_assert(varn::ClipFrameProcess::kMaxSide == varn::Image::kMaxSide);

int main(int argc, char** argv) {
    using namespace varn;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto order = ClipFrameProcess::request(arguments);
    if (!order) return 2;
    ClipFrameMaker::Result result = Unexpected(ClipFrameMaker::Failure::noFrame);
    try {
        const ClipManifest manifest = ClipManifest::fromJson(ClipJSONCoder::parse(
            files::readRegularFile(files::descriptorPath(ClipFrameProcess::kManifestDescriptor))));
        result = ClipFrameMaker::inProcess(manifest, *order, ClipFrameProcess::kVideoDescriptor);
    } catch (const std::exception&) {
        result = Unexpected(ClipFrameMaker::Failure::noFrame);
    }
    const std::string out = ClipFrameProcess::output(result);
    return files::writeAll(STDOUT_FILENO, out.data(), out.size()) ? 0 : 1;
}
