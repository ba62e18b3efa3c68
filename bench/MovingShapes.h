// A test card with real motion for the encoder benchmarks: twelve bars drifting over a gradient,
// a little further on in each frame.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <ostream>

#include "varn/media/Image.h"

namespace varn::bench {

inline Image movingShapes(int width, int height, int index) {
    Image image(width, height);
    {
        // The drawing is flushed to the pixels when the context goes.
        auto cr = image.context();
        cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
        cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1, 0.2, 0.4);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.8, 0.6);
        cairo_set_source(cr.get(), gradient);
        cairo_paint(cr.get());
        cairo_pattern_destroy(gradient);
        for (int k = 0; k < 12; ++k) {
            const double phase = index * 0.2 + k;
            cairo_set_source_rgb(cr.get(), 0.5 + 0.5 * std::sin(phase), 0.3, 0.7);
            cairo_rectangle(cr.get(), 100 + k * 140 + 30 * std::sin(phase), 200 + index * 10, 120,
                            300);
            cairo_fill(cr.get());
        }
    }
    return image;
}

// The image's rows as raw BGRA, what the ffmpeg tool reads with -f rawvideo -pix_fmt bgra.
inline void writeRaw(std::ostream& out, const Image& image) {
    for (int y = 0; y < image.height(); ++y)
        out.write(reinterpret_cast<const char*>(image.row(y)),
                  static_cast<std::streamsize>(image.width()) * 4);
}

}  // namespace varn::bench
