/*
 * Decides whether a frame of a clip may be taken and words each refusal. checkRequest hands out
 * the opened video when the policy, the playability and the time allow it; after decoding, recheck
 * takes that same file and tests that nothing has changed. checkPolicy is the throwing form for
 * callers that hold no open video. All refusals are GrabError values built by its named factories.
 */
#include "varn/clips/ClipFrameGrab.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "varn/clips/ClipProfileSeal.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// The files a frame is made from, as the seal binds them.
constexpr std::array<std::string_view, 2> kBoundFiles{ClipPackage::videoName,
                                                      ClipPackage::transcriptName};
// Those checked by name beside the video, which is checked through its open file.
constexpr std::array<std::string_view, 1> kOtherBoundFiles{ClipPackage::transcriptName};

std::string decimal(double value) {
    return text::shortestDecimal(value);
}

}  // namespace

// Only outOfRange carries a time and a length and only localOnly a reason; the other factories
// pass empty values.
ClipFrameGrab::GrabError::GrabError(Code code, std::string text, std::string reason, double time,
                                    double length)
    : Error(std::move(text)),
      code_(code),
      reason_(std::move(reason)),
      time_(time),
      length_(length) {}

// The bare reason is kept beside the full text, so equality can compare it without the added
// sentence.
ClipFrameGrab::GrabError ClipFrameGrab::GrabError::localOnly(std::string reason) {
    std::string text = reason + " Kein Bild nach außen.";
    return GrabError(Code::localOnly, std::move(text), std::move(reason), 0, 0);
}

ClipFrameGrab::GrabError ClipFrameGrab::GrabError::outOfRange(double time, double length) {
    return GrabError(Code::outOfRange,
                     "Stelle " + decimal(time) + " s liegt außerhalb des Ausschnitts (0 bis " +
                         decimal(length) + " s).",
                     {}, time, length);
}

ClipFrameGrab::GrabError ClipFrameGrab::GrabError::notPlayable() {
    return GrabError(Code::notPlayable, "Clip ist noch nicht abspielbar.", {}, 0, 0);
}

ClipFrameGrab::GrabError ClipFrameGrab::GrabError::noFrame() {
    return GrabError(Code::noFrame, "An dieser Stelle ließ sich kein Bild lesen.", {}, 0, 0);
}

// After the code, only the fields that this code fills are compared.
bool ClipFrameGrab::GrabError::operator==(const GrabError& other) const {
    if (code_ != other.code_) return false;
    switch (code_) {
        case Code::localOnly:
            return reason_ == other.reason_;
        case Code::outOfRange:
            // Equal values, NaN included: the same refusal twice compares equal.
            return (time_ == other.time_ || (std::isnan(time_) && std::isnan(other.time_))) &&
                   length_ == other.length_;
        case Code::notPlayable:
        case Code::noFrame:
            return true;
    }
    return false;
}

void ClipFrameGrab::checkPolicy(const ClipPackage& package,
                                ClipSharePolicy::Destination destination) {
    if (auto reason = ClipProfileSeal::denial(package, destination, kBoundFiles))
        throw GrabError::localOnly(std::move(*reason));
}

Expected<ClipBoundFile, ClipFrameGrab::GrabError> ClipFrameGrab::checkRequest(
    const ClipPackage& package, double time, ClipSharePolicy::Destination destination) {
    // The policy comes first, so a denied clip is refused as such whatever its state or the time
    // asked for. The video is checked and opened in one call, and the transcript is checked by
    // name with it.
    Expected<ClipBoundFile, std::string> video =
        ClipProfileSeal::openBound(package, destination, ClipPackage::videoName, kOtherBoundFiles);
    if (!video) return Unexpected(GrabError::localOnly(std::move(video).error()));
    const ClipManifest& manifest = package.manifest;
    if (!manifest.isPlayable()) return Unexpected(GrabError::notPlayable());
    // Times count from the trim start: a trim from 10 to 16 s has length 6, so 0 to 6 is valid,
    // plus a small tolerance at the end. The decoder clamps such a time back into the window.
    const double length = manifest.trim.end - manifest.trim.start;
    if (!std::isfinite(time) || time < 0 || time > length + kEndTolerance)
        return Unexpected(GrabError::outOfRange(time, length));
    // The open file passes to the caller, who reads through it and must keep it for recheck.
    return std::move(*video);
}

Expected<void, ClipFrameGrab::GrabError> ClipFrameGrab::recheck(
    const ClipPackage& package, ClipSharePolicy::Destination destination,
    const ClipBoundFile& video) {
    if (auto reason = ClipProfileSeal::denial(package, destination, kBoundFiles))
        return Unexpected(GrabError::localOnly(std::move(*reason)));
    // The denial above judges the package's files; this compares the open video with the identity
    // noted for it, so a change during decoding also refuses the frame.
    if (!video.unchanged())
        return Unexpected(GrabError::localOnly(std::string(ClipProfileSeal::kFilesChanged)));
    return {};
}

}  // namespace varn
