// Makes an agent's still frame in a child process: the program varn-clip-frame beside the
// running executable, one child per frame.
//
// Why a child: decoding video and drawing need FFmpeg, Cairo and the image codecs, which map
// well over a hundred shared objects; linked into the agent server they would be loaded at
// every start although most sessions never ask for a frame. And a decoder fault on a hostile
// or broken video ends the child, never the server.
//
// The exchange: arguments in (instant, style, width cap, format); the video the server checked
// as an open file at descriptor kVideoDescriptor and the manifest it checked, as JSON in a
// sealed memory file, at kManifestDescriptor, so the child reads nothing of the package by
// name and decodes exactly what was checked, whatever the folder holds by then. On standard
// output one JSON header line ({"status": "made", "width", "height", "bytes"}, or "no_frame" /
// "not_encoded") and then exactly "bytes" bytes of the image. The server treats all of it as
// untrusted: a child that cannot start, crashes, exits with another status, outlives the
// time-out, writes more than the bounds or anything that is not exactly that form gives
// Failure::noFrame; a program that is not there to start (missing, not an executable file, no
// absolute path) gives Failure::unavailable. The child's standard input is /dev/null, its standard
// error the server's, no other descriptor is passed on, and it gets a minimal environment. It leads
// a process group of its own, which is killed whole when the call ends (at the time-out, when the
// child fails, and after it has answered), so nothing it starts holds the call or outlives it.
//
// A value with no state of its own beyond its settings; calls may run on any threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipFrameMaker.h"
#include "varn/clips/ClipManifest.h"
#include "varn/platform/Env.h"

namespace varn {

class ClipFrameProcess {
public:
    static constexpr std::string_view kExecutableName = "varn-clip-frame";
    // The slowest frame measured: 4K, the last before a key frame 250 frames on, in a studio
    // look, as PNG. It takes about 12 s of processor time in the optimised build, spread over
    // the decoder's threads, and took up to 19 s on a busy eight-core machine; a child that
    // runs longer is taken as hanging.
    static constexpr std::chrono::milliseconds kTimeout{20000};
    // The header line, line feed included.
    static constexpr std::size_t kMaxHeaderBytes = 1024;
    // A 1920-pixel-wide PNG of a very tall frame stays well below this.
    static constexpr std::size_t kMaxImageBytes = 64 * 1024 * 1024;
    // The tallest frame a reply may announce: the largest side of an image the child can make
    // (its media library's bound, checked where the child is built, which this server links
    // none of).
    static constexpr std::int64_t kMaxSide = 16384;
    // Where the child finds the video and the manifest.
    static constexpr int kVideoDescriptor = 3;
    static constexpr int kManifestDescriptor = 4;

    // `executable` is started by this path, never searched for. The time-out runs on the Env's
    // monotonic clock while the call waits for the child in real time; the Env must outlive
    // this value and its copies.
    explicit ClipFrameProcess(std::filesystem::path executable,
                              std::chrono::milliseconds timeout = kTimeout,
                              const Env& env = Env::system());

    // varn-clip-frame in the folder of the running executable (/proc/self/exe); the empty
    // path when that cannot be read (every frame then fails as no frame).
    static std::filesystem::path sibling();

    // Whether the program is there to be started: an absolute path to a regular file this
    // process may execute. Without it every call gives Failure::unavailable.
    bool available() const;
    const std::filesystem::path& executable() const { return executable_; }

    // The frame of the open video `video`, made by one child. Never throws.
    ClipFrameMaker::Result operator()(const ClipManifest& manifest,
                                      const ClipFrameMaker::Order& order, int video) const;

    // --- Both sides of the exchange ---

    // The arguments after the program name.
    static std::vector<std::string> arguments(const ClipFrameMaker::Order& order);

    // The child's reading of `arguments`; no value for anything else (a time that is not a
    // finite number, a width cap below 1, an unknown style or format, a wrong count).
    static std::optional<ClipFrameMaker::Order> request(
        const std::vector<std::string_view>& arguments);

    // What the child writes for a result.
    static std::string output(const ClipFrameMaker::Result& result);
    // The server's reading of everything the child wrote for `order`: the frame only when the
    // header is exact, its sizes lie in 1 … the width cap and 1 … the largest image side, the
    // byte count matches to the byte and the bytes start as the ordered format does.
    static ClipFrameMaker::Result result(std::string_view output,
                                         const ClipFrameMaker::Order& order);

private:
    ClipFrameMaker::Result run(const ClipManifest& manifest, const ClipFrameMaker::Order& order,
                               int video) const;

    std::filesystem::path executable_;
    std::chrono::milliseconds timeout_;
    const Env* env_;  // never null
};

}  // namespace varn
