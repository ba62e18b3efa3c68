// The camera picture as drawn at one instant: pixel rectangle (top-left origin), corner radius
// of its mask and how far it is towards fullscreen (0 a bubble, 1 fullscreen, in between during
// an animated change). A plain value; any thread.
#pragma once

#include "varn/clips/Rect.h"

namespace varn {

struct CameraRenderState {
    Rect frame;
    double cornerRadius = 0;
    double fullscreenAmount = 0;

    bool operator==(const CameraRenderState&) const = default;
};

}  // namespace varn
