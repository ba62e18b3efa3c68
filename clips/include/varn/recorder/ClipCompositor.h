// Turns one moment of a recording into one video frame of a fixed canvas: the screen image
// fitted onto a dark background, the drawn marks over it, an optional zoom crop, and the camera
// bubble (rounded mask, rim and soft shadow) on top. Draws with Cairo straight into the
// writer's images (top-left origin), and makes downscaled stills for thumbnails.
//
// The marks overlay is painted only when the marks change, and the bubble's blurred shadow
// only when the bubble's box, radius, scale or intensity change. One caller at a time (the
// session queue or the exporter); no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "varn/clips/CameraRenderState.h"
#include "varn/clips/ClipMark.h"
#include "varn/clips/Rect.h"
#include "varn/clips/Size.h"
#include "varn/media/Image.h"

namespace varn {

class ClipCompositor {
public:
    // What one frame shows. Images are shared with their producer and only read.
    struct Frame {
        std::shared_ptr<const Image> screen = {};
        std::shared_ptr<const Image> camera = {};
        std::optional<CameraRenderState> cameraState = {};
        std::vector<ClipMark> marks = {};
        std::optional<Rect> crop = {};  // canvas pixels, top-left origin
    };

    // Images are 8-bit sRGB; no colour conversion happens anywhere.
    enum class ColorSpace { sRGB };

    static constexpr Image::Pixel background{.r = 11, .g = 12, .b = 16, .a = 255};

    // Bubble look, in points (times pointScale) or as alpha factors.
    static constexpr double kRimWidth = 1.25;
    static constexpr double kRimMinWidth = 1.5;
    static constexpr double kRimAlpha = 0.85;
    static constexpr double kShadowOffset = 4;
    static constexpr double kShadowSigma = 9;
    static constexpr double kShadowAlpha = 0.38;
    // A bubble this close to fullscreen has no rim or shadow.
    static constexpr double kFullscreenCutoff = 0.01;

    // pointScale below 1 (or not finite) counts as 1 when drawing. Throws Image::Failure for a
    // canvas size an image cannot have.
    ClipCompositor(int width, int height, double pointScale);

    int width() const { return width_; }
    int height() const { return height_; }
    Size canvas() const { return {static_cast<double>(width_), static_cast<double>(height_)}; }
    bool usesMetal() const { return false; }
    ColorSpace colorSpace() const { return ColorSpace::sRGB; }

    double pointScale;
    bool mirrorCamera = true;

    // The composed frame as a new canvas-sized image. Throws Image::Failure (out of memory).
    Image compose(const Frame& frame);
    // Draws the composed frame into `into` (a canvas-sized image; another size is scaled).
    // Throws Image::Failure only when memory for the zoom or the marks overlay runs out.
    void render(const Frame& frame, Image& into);
    // The crop region of `image` (top-left canvas pixels) alone, scaled by the canvas width
    // over the crop's width with its lower left corner on the canvas's; where it leaves the
    // canvas uncovered its edge pixels extend, and nothing beyond the crop is shown (a crop
    // that holds none of the image gives the background). Throws Image::Failure (out of
    // memory).
    Image zoom(const Image& image, Rect crop) const;
    // The composed frame scaled down to at most `maxWidth` pixels wide (never up); absent for
    // a maximum that is not a positive number or when memory runs out.
    std::optional<Image> thumbnail(const Frame& frame, double maxWidth);

    // How often the marks overlay was painted and the shadow blurred (tests, benchmarks).
    std::int64_t overlayPaintCount() const { return overlayPaints_; }
    std::int64_t blurCount() const { return blurs_; }

private:
    struct ShadowKey {
        double width = 0;
        double height = 0;
        double radius = 0;
        double pointScale = 0;
        double intensity = 0;
        bool operator==(const ShadowKey&) const = default;
    };

    double scale() const;
    bool zooms(const std::optional<Rect>& crop) const;
    void drawBase(const Frame& frame, cairo_t* cr);
    void drawZoomed(const Image& base, Rect crop, cairo_t* cr) const;
    void drawBubble(const Image& camera, const CameraRenderState& state, cairo_t* cr);
    const Image& shadow(const ShadowKey& key, double margin);

    int width_;
    int height_;
    std::int64_t overlayPaints_ = 0;
    std::int64_t blurs_ = 0;
    std::optional<std::vector<ClipMark>> overlayMarks_;
    Image overlay_;
    Image scratch_;  // the unzoomed frame while a zoom is drawn
    std::optional<ShadowKey> shadowKey_;
    Image shadow_;
};

}  // namespace varn
