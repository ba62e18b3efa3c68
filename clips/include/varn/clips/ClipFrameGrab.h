// The checks and refusals of one still frame of a clip's video at an instant of its trimmed
// time line: the profile seal, that the clip is playable and that the instant lies inside the
// trim window. The seal is checked before any file is opened and again once the frame is made,
// so no frame is returned for a package that may not go there at that moment.
//
// The decoding (ClipFrameGrabDecode.h) is in the clips-media library: the agent server runs
// these checks itself and has the frame decoded in a child process, so it links this part
// alone and never the video, drawing or image codec libraries. Stateless; any thread.
#pragma once

#include <string>

#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/platform/Error.h"
#include "varn/platform/Expected.h"

namespace varn::ClipFrameGrab {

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
inline constexpr double kEndTolerance = 0.000001;

// Throws GrabError::localOnly when the seal refuses the destination for the video and
// transcript files.
void checkPolicy(const ClipPackage& package, ClipSharePolicy::Destination destination);

// Everything `image` (ClipFrameGrabDecode.h) tests before it opens the video: the seal
// (checkPolicy), that the clip is playable and that `time` lies in 0 … trim length
// (+kEndTolerance). The refusal comes back as a value, for callers that answer each one; it
// throws nothing else.
Expected<void, GrabError> checkRequest(const ClipPackage& package, double time,
                                       ClipSharePolicy::Destination destination);

}  // namespace varn::ClipFrameGrab
