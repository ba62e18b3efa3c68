// The decoding half of a frame grab (ClipFrameGrab.h holds the checks): one still frame of a
// clip's video at an instant of its trimmed time line, as recorded or in a studio look, and its
// PNG encoding. Part of the clips-media library, with the video reader, the studio renderer and
// the PNG codec behind it.
//
// Each call opens its own reader and renderer and shares nothing: calls may run on any
// threads at once. The calls block while the frame is decoded.
#pragma once

#include <filesystem>
#include <optional>

#include "varn/clips/ClipFrameGrab.h"
#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/media/Image.h"
#include "varn/platform/Bytes.h"

namespace varn::ClipFrameGrab {

// How many samples from the trim start are looked at for the earliest frame inside.
inline constexpr int kSearchSamples = 16;

// The frame at `time` seconds of the clip `manifest` describes, trimmed, read from the video
// at `video` (the path of the file checkRequest gave, ClipBoundFile::reopenPath), in `style`,
// at most `maxWidth` pixels wide (0 gives width 1), without any of the checks of
// checkRequest: the caller has made them and checks again afterwards. Throws
// GrabError::noFrame.
Image decoded(const ClipManifest& manifest, const std::filesystem::path& video, double time,
              ClipStudioStyle style, std::optional<int> maxWidth);

// checkRequest, decoded from the video it gave, and recheck. Throws GrabError.
Image image(const ClipPackage& package, double time, ClipStudioStyle style,
            std::optional<int> maxWidth, ClipSharePolicy::Destination destination);

// One PNG of the image; no value when encoding fails. Never throws.
std::optional<Bytes> pngData(const Image& image);

}  // namespace varn::ClipFrameGrab
