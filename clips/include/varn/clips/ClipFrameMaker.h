// How an agent's still frame is made once every check on the clip has passed: the order
// (instant, style, width cap, encoding), the encoded image with its size, or why there is none.
// The agent server takes a `Function` from whoever starts it: the executable hands in one that
// runs a child process (ClipFrameProcess), tests and that child use `inProcess`. The maker
// checks nothing about the seal; the caller checks it before and after. It is given the
// manifest the caller checked and the video as an open file (the descriptor of the
// ClipBoundFile that ClipFrameGrab::checkRequest gave), and reads nothing of the package by
// name: what it decodes is what was checked.
//
// `inProcess` is the only definition here and lives in the clips-media library, so a program
// that only names these types (the agent server) links no decoder; one that calls it links
// clips-media. Stateless; any thread.
#pragma once

#include <functional>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Expected.h"

namespace varn {

struct ClipFrameMaker {
    enum class Format { jpeg, png };

    // The lossy quality of a JPEG frame.
    static constexpr double kJPEGQuality = 0.85;

    struct Order {
        double time = 0;  // seconds of the trimmed clip, already checked to lie inside it
        ClipStudioStyle style = ClipStudioStyle::original;
        int maxWidth = 1;
        Format format = Format::jpeg;

        bool operator==(const Order&) const = default;
    };

    struct Frame {
        Bytes data;  // PNG or JPEG, as ordered; never empty
        int width = 0;
        int height = 0;

        bool operator==(const Frame&) const = default;
    };

    // No frame: not playable, not decodable at that instant, or the maker failed (a child that
    // crashed, hung or answered garbage included). Not encoded: the image was made but its
    // encoding gave nothing. Unavailable: the maker cannot run at all (its program is missing
    // or not executable), so no clip and no instant would give a frame.
    enum class Failure { noFrame, notEncoded, unavailable };

    using Result = Expected<Frame, Failure>;
    // `video` is an open descriptor of the video file, valid for the call; -1 for none.
    using Function =
        std::function<Result(const ClipManifest& manifest, const Order& order, int video)>;

    // Decodes, styles, scales and encodes in this process (ClipFrameGrab::decoded, then PNG or
    // JPEG at kJPEGQuality). No video and GrabError become Failure::noFrame; other failures are
    // thrown.
    static Result inProcess(const ClipManifest& manifest, const Order& order, int video);
};

template <>
struct EnumTraits<ClipFrameMaker::Format> {
    static constexpr std::string_view name = "ClipFrameMaker.Format";
    static constexpr std::array cases{
        EnumCase{ClipFrameMaker::Format::jpeg, "jpeg"},
        EnumCase{ClipFrameMaker::Format::png, "png"},
    };
};

}  // namespace varn
