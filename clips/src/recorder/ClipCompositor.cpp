#include "varn/recorder/ClipCompositor.h"

#include <algorithm>
#include <cmath>

#include "ClipMarkPainter.h"
#include "clips/ScaleFilter.h"
#include "varn/media/GaussianBlur.h"

namespace varn {

namespace {

// Nudges sizes computed in floating point (640.0000000001) before rounding up.
constexpr double kSizeEpsilon = 1e-9;

// Bubble boxes reach at most this far from the canvas origin (in pixels, either way).
constexpr double kMaxBoxCoordinate = 2.0 * Image::kMaxSide;

void setBackground(cairo_t* cr) {
    cairo_set_source_rgb(cr, ClipCompositor::background.r / 255.0,
                         ClipCompositor::background.g / 255.0,
                         ClipCompositor::background.b / 255.0);
}

enum class Mirror { none, horizontal };

// The pixels Cairo reads: a whole image, or a rectangle within one (sharing its memory).
struct PixelView {
    const std::uint8_t* data;
    int width;
    int height;
    std::ptrdiff_t stride;
};

PixelView viewOf(const Image& image) {
    return {image.data(), image.width(), image.height(), image.stride()};
}

// `pixels` drawn with their extent mapped onto `target` (uniform scale from the width),
// clipped to `clip`; edge pixels extend outwards so the edges stay sharp.
void drawPlaced(cairo_t* cr, const PixelView& pixels, double targetX, double targetY, double scale,
                double clipX, double clipY, double clipWidth, double clipHeight,
                Mirror mirror = Mirror::none) {
    // Cairo only reads the memory through this surface.
    Image::Surface surface(cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(pixels.data), CAIRO_FORMAT_ARGB32, pixels.width, pixels.height,
        static_cast<int>(pixels.stride)));
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface.get());
    cairo_matrix_t matrix;
    // Pattern space maps user space to image space: the inverse of the placement.
    cairo_matrix_init_identity(&matrix);
    if (mirror == Mirror::horizontal) {
        cairo_matrix_translate(&matrix, pixels.width, 0);
        cairo_matrix_scale(&matrix, -1, 1);
    }
    cairo_matrix_scale(&matrix, 1 / scale, 1 / scale);
    cairo_matrix_translate(&matrix, -targetX, -targetY);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, detail::scaleFilter(scale));
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, clipX, clipY, clipWidth, clipHeight);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
}

void drawPlaced(cairo_t* cr, const Image& image, double targetX, double targetY, double scale,
                double clipX, double clipY, double clipWidth, double clipHeight,
                Mirror mirror = Mirror::none) {
    drawPlaced(cr, viewOf(image), targetX, targetY, scale, clipX, clipY, clipWidth, clipHeight,
               mirror);
}

void paintImage(cairo_t* cr, const Image& image, double x, double y) {
    Image::Surface surface(cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(image.data()), CAIRO_FORMAT_ARGB32, image.width(), image.height(),
        static_cast<int>(image.stride())));
    cairo_set_source_surface(cr, surface.get(), x, y);
    cairo_paint(cr);
}

}  // namespace

ClipCompositor::ClipCompositor(int width, int height, double pointScale)
    : pointScale(pointScale), width_(width), height_(height) {
    if (!Image::isValidSize(width, height))
        throw Image::Failure(Image::Failure::Code::badSize, width, height);
}

double ClipCompositor::scale() const {
    return std::isfinite(pointScale) ? std::max(pointScale, 1.0) : 1.0;
}

bool ClipCompositor::zooms(const std::optional<Rect>& crop) const {
    if (!crop) return false;
    const bool whole = crop->origin.x == 0 && crop->origin.y == 0 && crop->size.width == width_ &&
                       crop->size.height == height_;
    return crop->size.width > 1 && crop->size.height > 1 && !whole &&
           std::isfinite(crop->origin.x) && std::isfinite(crop->origin.y) &&
           std::isfinite(crop->size.width) && std::isfinite(crop->size.height);
}

Image ClipCompositor::compose(const Frame& frame) {
    Image image(width_, height_);
    render(frame, image);
    return image;
}

void ClipCompositor::render(const Frame& frame, Image& into) {
    if (into.empty()) return;
    Image::Context cr = into.context();
    if (into.width() != width_ || into.height() != height_)
        cairo_scale(cr.get(), static_cast<double>(into.width()) / width_,
                    static_cast<double>(into.height()) / height_);
    if (zooms(frame.crop)) {
        if (scratch_.empty()) scratch_ = Image(width_, height_);
        {
            Image::Context base = scratch_.context();
            drawBase(frame, base.get());
        }
        drawZoomed(scratch_, *frame.crop, cr.get());
    } else {
        drawBase(frame, cr.get());
    }
    if (frame.camera && !frame.camera->empty() && frame.cameraState)
        drawBubble(*frame.camera, *frame.cameraState, cr.get());
}

void ClipCompositor::drawBase(const Frame& frame, cairo_t* cr) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setBackground(cr);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    if (frame.screen && !frame.screen->empty()) {
        const Image& screen = *frame.screen;
        const double w = screen.width();
        const double h = screen.height();
        const double fit = std::min(height_ / h, width_ / w);
        const double targetWidth = w * fit;
        const double targetHeight = h * fit;
        const double x = (width_ - targetWidth) / 2;
        const double y = (height_ - targetHeight) / 2;
        drawPlaced(cr, screen, x, y, targetWidth / std::max(w, 1.0), x, y, targetWidth,
                   targetHeight);
    }

    if (!frame.marks.empty()) {
        if (!overlayMarks_ || *overlayMarks_ != frame.marks) {
            if (overlay_.empty()) overlay_ = Image(width_, height_);
            Image::Context marks = overlay_.context();
            cairo_set_operator(marks.get(), CAIRO_OPERATOR_CLEAR);
            cairo_paint(marks.get());
            cairo_set_operator(marks.get(), CAIRO_OPERATOR_OVER);
            ClipMarkPainter::paint(frame.marks, marks.get(), canvas(), pointScale);
            overlayMarks_ = frame.marks;
            ++overlayPaints_;
        }
        paintImage(cr, overlay_, 0, 0);
    }
}

void ClipCompositor::drawZoomed(const Image& base, Rect crop, cairo_t* cr) const {
    // Only the crop's own pixels are read (those whose centres lie in it and on the image),
    // through a view of just them: nothing beyond the crop reaches the canvas, not even
    // blended into its edge pixels, and where the scaled crop does not cover the canvas its
    // edge pixels extend.
    const double left = std::max(std::ceil(crop.minX() - 0.5), 0.0);
    const double top = std::max(std::ceil(crop.minY() - 0.5), 0.0);
    const double right = std::min(std::floor(crop.maxX() - 0.5), base.width() - 1.0);
    const double bottom = std::min(std::floor(crop.maxY() - 0.5), base.height() - 1.0);
    const double scale = width_ / crop.size.width;
    // The crop's lower left corner goes to the canvas's lower left corner and its width to
    // the canvas width: a crop flatter than the canvas leaves a band above it, one taller
    // than the canvas loses its top.
    const double targetX = (left - crop.minX()) * scale;
    const double targetY = height_ - (crop.maxY() - top) * scale;
    if (!(left <= right && top <= bottom) || !(scale > 0) || !std::isfinite(scale) ||
        !std::isfinite(targetX) || !std::isfinite(targetY)) {
        // Nothing of the picture lies in the crop.
        setBackground(cr);
        cairo_rectangle(cr, 0, 0, width_, height_);
        cairo_fill(cr);
        return;
    }
    const int x = static_cast<int>(left);
    const int y = static_cast<int>(top);
    const PixelView inside{reinterpret_cast<const std::uint8_t*>(base.row(y) + x),
                           static_cast<int>(right) - x + 1, static_cast<int>(bottom) - y + 1,
                           base.stride()};
    drawPlaced(cr, inside, targetX, targetY, scale, 0, 0, width_, height_);
}

Image ClipCompositor::zoom(const Image& image, Rect crop) const {
    Image out(width_, height_);
    Image::Context cr = out.context();
    drawZoomed(image, crop, cr.get());
    return out;
}

const Image& ClipCompositor::shadow(const ShadowKey& key, double margin) {
    if (shadowKey_ && *shadowKey_ == key && !shadow_.empty()) return shadow_;
    // Sides beyond what an image can have stop at one past the limit, which Image refuses.
    const auto side = [](double length) {
        return static_cast<int>(std::min(std::ceil(length), Image::kMaxSide + 1.0));
    };
    shadow_ = Image(side(key.width + 2 * margin), side(key.height + 2 * margin));
    {
        Image::Context cr = shadow_.context();
        ClipMarkPainter::addRoundedRect(cr.get(), margin, margin, key.width, key.height,
                                        key.radius);
        cairo_set_source_rgba(cr.get(), 0, 0, 0, kShadowAlpha * key.intensity);
        cairo_fill(cr.get());
    }
    GaussianBlur::apply(shadow_, kShadowSigma * key.pointScale);
    shadowKey_ = key;
    ++blurs_;
    return shadow_;
}

void ClipCompositor::drawBubble(const Image& camera, const CameraRenderState& state, cairo_t* cr) {
    const Rect& f = state.frame;
    // A box far beyond any canvas shows nothing sensible and would ask for a shadow image
    // larger than an image can be.
    const auto inRange = [](double v) { return std::fabs(v) <= kMaxBoxCoordinate; };
    if (!inRange(f.minX()) || !inRange(f.maxX()) || !inRange(f.minY()) || !inRange(f.maxY()))
        return;
    // The integral box around the frame.
    const double bx = std::floor(f.minX());
    const double by = std::floor(f.minY());
    const double bw = std::ceil(f.maxX()) - bx;
    const double bh = std::ceil(f.maxY()) - by;
    if (!(bw > 0) || !(bh > 0)) return;
    const double s = scale();

    double radius = std::min(std::min(bw, bh) / 2, state.cornerRadius);
    if (!(radius > 0)) radius = 0;

    const double amount = state.fullscreenAmount;
    double intensity = 1;
    bool decorated = true;
    if (!(amount >= 0)) {
        intensity = 1;
    } else if (amount >= 1 || 1 - amount <= kFullscreenCutoff) {
        decorated = false;
    } else {
        intensity = 1 - amount;
    }

    cairo_save(cr);
    if (decorated) {
        const double sigma = kShadowSigma * s;
        const double margin = std::ceil(3 * sigma);
        // A shadow larger than an image can be (a huge box or point scale) is left out.
        try {
            const Image& blurred = shadow(ShadowKey{bw, bh, radius, s, intensity}, margin);
            paintImage(cr, blurred, bx - margin, by + kShadowOffset * s - margin);
        } catch (const Image::Failure&) {
            shadowKey_.reset();
        }
    }

    // Aspect fill of the camera picture, cut to the rounded box.
    const double w = camera.width();
    const double h = camera.height();
    const double fill = std::max(bw / w, bh / h);
    const double targetWidth = w * fill;
    const double targetHeight = h * fill;
    const double tx = bx + (bw - targetWidth) / 2;
    const double ty = by + (bh - targetHeight) / 2;
    cairo_save(cr);
    ClipMarkPainter::addRoundedRect(cr, bx, by, bw, bh, radius);
    cairo_clip(cr);
    drawPlaced(cr, camera, tx, ty, targetWidth / std::max(w, 1.0), bx, by, bw, bh,
               mirrorCamera ? Mirror::horizontal : Mirror::none);
    cairo_restore(cr);

    if (decorated) {
        ClipMarkPainter::addRoundedRect(cr, bx + 0.5, by + 0.5, bw - 1, bh - 1,
                                        std::max(radius - 0.5, 0.0));
        cairo_set_source_rgba(cr, 1, 1, 1, kRimAlpha * intensity);
        cairo_set_line_width(cr, std::max(s * kRimWidth, kRimMinWidth));
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

std::optional<Image> ClipCompositor::thumbnail(const Frame& frame, double maxWidth) {
    if (!(maxWidth > 0)) return std::nullopt;
    try {
        const double factor = std::min(maxWidth / width_, 1.0);
        const int w = std::max(1, static_cast<int>(std::ceil(width_ * factor - kSizeEpsilon)));
        const int h = std::max(1, static_cast<int>(std::ceil(height_ * factor - kSizeEpsilon)));
        Image full = compose(frame);
        if (w == width_ && h == height_) return full;
        Image small(w, h);
        Image::Context cr = small.context();
        drawPlaced(cr.get(), full, 0, 0, factor, 0, 0, w, h);
        return small;
    } catch (const Image::Failure&) {
        return std::nullopt;
    }
}

}  // namespace varn
