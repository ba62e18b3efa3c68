// One still frame of a clip's video at an instant of its trimmed time line, as recorded or in
// a studio look, for an agent or the app; and its PNG encoding. The profile seal is checked
// before any file is opened and again once the frame is made, so no frame is returned for a
// package that may not go there at that moment.
//
// Each call opens its own reader and renderer and shares nothing: calls may run on any
// threads at once. The calls block while the frame is decoded.
//
// The checks (ClipFrameGrab.cpp) and the decoding (ClipFrameGrabDecode.cpp) are separate
// objects: the agent server runs the checks itself and has the frame decoded in a child
// process, so its own executable never references the video, drawing or image codec
// libraries.
#pragma once

#include <optional>
#include <string>

#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/media/Image.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Error.h"
#include "varn/platform/Expected.h"

namespace varn {

class ClipFrameGrab {
public:
    // Why no frame was given; the text is what callers show.
    class GrabError : public Error {
    public:
        enum class Code { localOnly, outOfRange, notPlayable, noFrame };

        static GrabError localOnly(std::string reason);
        static GrabError outOfRange(double time, double length);
        static GrabError notPlayable();
        static GrabError noFrame();

        Code code() const { return code_; }
        // The seal's reason (localOnly).
        const std::string& reason() const { return reason_; }
        // The time asked and the trimmed length (outOfRange).
        double time() const { return time_; }
        double length() const { return length_; }
        std::string description() const { return what(); }

        bool operator==(const GrabError& other) const;

    private:
        GrabError(Code code, std::string text, std::string reason, double time, double length);
        Code code_;
        std::string reason_;
        double time_ = 0;
        double length_ = 0;
    };

    // The last instant is the trim end; this much beyond it still counts as inside.
    static constexpr double kEndTolerance = 0.000001;
    // How many samples from the trim start are looked at for the earliest frame inside.
    static constexpr int kSearchSamples = 16;

    // Throws GrabError::localOnly when the seal refuses the destination for the video and
    // transcript files.
    static void checkPolicy(const ClipPackage& package, ClipSharePolicy::Destination destination);

    // Everything `image` tests before it opens the video: the seal (checkPolicy), that the clip
    // is playable and that `time` lies in 0 … trim length (+kEndTolerance). The refusal comes
    // back as a value, for callers that answer each one; it throws nothing else.
    static Expected<void, GrabError> checkRequest(const ClipPackage& package, double time,
                                                  ClipSharePolicy::Destination destination);

    // The frame at `time` seconds of the trimmed clip, in `style`, at most `maxWidth` pixels
    // wide (0 gives width 1), without any of the checks of checkRequest: the caller has made
    // them and checks the seal again afterwards. Throws GrabError::noFrame.
    static Image decoded(const ClipPackage& package, double time, ClipStudioStyle style,
                         std::optional<int> maxWidth);

    // checkRequest, decoded, and checkPolicy once more. Throws GrabError.
    static Image image(const ClipPackage& package, double time, ClipStudioStyle style,
                       std::optional<int> maxWidth, ClipSharePolicy::Destination destination);

    // One PNG of the image; no value when encoding fails. Never throws.
    static std::optional<Bytes> pngData(const Image& image);
};

}  // namespace varn
