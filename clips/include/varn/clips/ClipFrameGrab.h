// The checks and refusals of one still frame of a clip's video at an instant of its trimmed
// time line: the profile seal, that the clip is playable and that the instant lies inside the
// trim window. The seal is checked before the video is opened, the video checked against it
// through the open file that is then decoded, and the seal checked again once the frame is
// made, so no frame is returned for a package that may not go there at that moment, nor one of
// a video that the seal does not cover.
//
// The decoding (ClipFrameGrabDecode.h) is in the clips-media library: the agent server runs
// these checks itself and has the frame decoded in a child process, so it links this part
// alone and never the video, drawing or image codec libraries. Stateless; any thread.
#pragma once

#include <string>

#include "varn/clips/ClipBoundFile.h"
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

// Everything `image` (ClipFrameGrabDecode.h) tests before it decodes: the seal (checkPolicy,
// with the video checked through the file opened here, ClipProfileSeal::openBound), that the
// clip is playable and that `time` lies in 0 … trim length (+kEndTolerance). Gives the video
// to decode: that same open file, so that a video put in its place afterwards is never read
// (empty when the clip has none). The refusal comes back as a value, for callers that answer
// each one; it throws nothing else.
Expected<ClipBoundFile, GrabError> checkRequest(const ClipPackage& package, double time,
                                                ClipSharePolicy::Destination destination);

// The check once the frame is made: the seal as checkPolicy makes it, and that the video given
// by checkRequest still holds what was checked. Throws nothing.
Expected<void, GrabError> recheck(const ClipPackage& package,
                                  ClipSharePolicy::Destination destination,
                                  const ClipBoundFile& video);

}  // namespace varn::ClipFrameGrab
