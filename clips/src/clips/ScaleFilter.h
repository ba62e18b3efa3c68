// The Cairo filter that the compositor and the studio renderer both draw a scaled picture with.
// Down to half size bilinear sampling still weighs every source pixel, and it is what keeps a
// frame within its time: Cairo's GOOD filter turns into a separable convolution below about 3/4
// and then needs several times a 30 fps frame for one 1920 × 1080 canvas. Smaller scales (a 4K
// screen on a 720p canvas, thumbnails) keep the convolution, since bilinear sampling would skip
// source pixels there.
#pragma once

#include <cairo.h>

namespace varn::detail {

inline constexpr double kBilinearMinScale = 0.5;

inline cairo_filter_t scaleFilter(double scale) {
    return scale >= kBilinearMinScale ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD;
}

}  // namespace varn::detail
