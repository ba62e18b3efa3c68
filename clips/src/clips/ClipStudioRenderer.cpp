/*
 * Draws one clip frame at a given time onto a canvas of fixed size. The public entry points all
 * end in composeInto, which fits and zooms the source and, for studio styles, places it in a
 * rounded frame over a cached backdrop. drawOverlay then adds the cursor halo and click rings in
 * the same canvas coordinates, so they follow the zoom. Only the studio path draws the overlay;
 * other styles get just the fitted source.
 */
#include "varn/clips/ClipStudioRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ClipClickRipple.h"
#include "ScaleFilter.h"
#include "varn/clips/ClipGeometry.h"
#include "varn/media/GaussianBlur.h"
#include "varn/media/ImageScaler.h"

namespace varn {

namespace {

// Lines are drawn 1 pixel wide per 720 canvas rows, never thinner.
constexpr double kLineScaleRows = 720;
// Highlight: a soft white disc with a dark outer ring and a bright inner ring.
constexpr double kHaloFillAlpha = 0.22;
constexpr double kHaloOuterAlpha = 0.22;
constexpr double kHaloOuterWidth = 2;
constexpr double kHaloInnerAlpha = 0.75;
constexpr double kHaloInnerWidth = 1.2;
constexpr ClipStudioPalette::Color kHaloDark{0.04, 0.05, 0.06, 1};
// Click rings: a wide accent glow, a white ring, a narrow accent ring.
constexpr ClipStudioPalette::Color kAccent{0.98, 0.31, 0.16, 1};
constexpr double kRingGlowAlpha = 0.22;
constexpr double kRingGlowWidth = 8;
constexpr double kRingWhiteAlpha = 0.92;
constexpr double kRingWhiteWidth = 4.4;
constexpr double kRingAccentAlpha = 0.98;
constexpr double kRingAccentWidth = 2.6;
// The blurred shadow needs this many sigmas of room around its shape.
constexpr double kShadowMarginSigmas = 3;

// The surface borrows the image's pixels without copying them, so the image must outlive it.
Image::Surface readSurface(const Image& image) {
    // Cairo only reads from a source surface; the cast does not lead to writes.
    return Image::Surface(cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(image.data()), CAIRO_FORMAT_ARGB32, image.width(), image.height(),
        static_cast<int>(image.stride())));
}

// alphaFactor multiplies the colour's own alpha instead of replacing it.
void setColor(cairo_t* cr, const ClipStudioPalette::Color& color, double alphaFactor = 1) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * alphaFactor);
}

// Only adds to the path; the caller fills, clips or strokes it. The radius is capped at half the
// shorter side so that opposite corners cannot overlap: a 100 by 40 rectangle asked for radius 30
// gets 20.
void roundedRect(cairo_t* cr, const Rect& rect, double radius) {
    const double x = rect.minX();
    const double y = rect.minY();
    const double w = rect.width();
    const double h = rect.height();
    const double r = std::min(radius, std::min(w, h) / 2);
    // Keeps the first arc from being joined by a line to an earlier current point.
    cairo_new_sub_path(cr);
    // Written as a negation so that a NaN radius also ends up as a plain rectangle.
    if (!(r > 0)) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    constexpr double quarter = std::numbers::pi / 2;
    // With y pointing down, the angles run clockwise on screen from the top right corner. Cairo
    // joins each arc to the last with a straight edge, and closing the path adds the top one.
    cairo_arc(cr, x + w - r, y + r, r, -quarter, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, quarter);
    cairo_arc(cr, x + r, y + h - r, r, quarter, 2 * quarter);
    cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

void circle(cairo_t* cr, Point center, double radius) {
    cairo_new_path(cr);
    cairo_arc(cr, center.x, center.y, std::max(radius, 0.0), 0, 2 * std::numbers::pi);
}

// Copies row by row because the two strides may differ. The target must be at least as large as
// the source image, since only the source's size is used.
void copyPixels(const Image& from, Image& to) {
    const auto bytes = static_cast<std::size_t>(from.width()) * 4;
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to.row(y), from.row(y), bytes);
}

}  // namespace

// The layout is built without a content size, so the frame keeps the canvas's proportions apart
// from rounding.
ClipStudioRenderer::ClipStudioRenderer(ClipStudioStyle style, int width, int height,
                                       std::vector<ClickEvent> clicks,
                                       const std::vector<CursorSample>& cursor, double duration,
                                       std::optional<ClipAutoZoomPlan> zoom,
                                       std::optional<ClipCameraTrack> camera,
                                       std::optional<Context> context)
    : style_(style),
      width_(width),
      height_(height),
      layout_(Size{static_cast<double>(width), static_cast<double>(height)}),
      context_(context.value_or(Context{})),
      clicks_(std::move(clicks)),
      cursor_(ClipCursorPath::make(cursor, duration)),
      camera_(std::move(camera)) {
    if (!Image::isValidSize(width, height))
        throw Image::Failure(Image::Failure::Code::badSize, width, height);
    // An empty plan leaves zoom_ unset, which lets composeInto skip the crop.
    if (zoom && !zoom->isEmpty()) zoom_ = std::move(zoom);
}

Image ClipStudioRenderer::compose(const Image& source, double time) {
    Image out(width_, height_);
    composeInto(source, time, out);
    return out;
}

// A target of canvas size is drawn into directly. Any other size is composed at canvas size first
// and then scaled, so proportions of lines and shadows stay the same. If scaling yields nothing,
// the target keeps its old pixels.
void ClipStudioRenderer::render(const Image& source, double time, Image& target) {
    if (target.width() == width_ && target.height() == height_) {
        composeInto(source, time, target);
        return;
    }
    if (target.empty()) return;
    const Image composed = compose(source, time);
    if (auto scaled = ImageScaler::scaled(composed, target.width(), target.height()))
        copyPixels(*scaled, target);
}

// Turns failures such as an image that cannot be allocated into an empty result, where compose
// would throw.
std::optional<Image> ClipStudioRenderer::cgImage(const Image& source, double time) {
    try {
        return compose(source, time);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Built on the first call and then reused, since it depends only on style and layout and not on
// time or source. The cache is filled without a lock, so calls on one renderer must not overlap.
const Image& ClipStudioRenderer::backdrop() {
    if (backdropCache_) return *backdropCache_;
    const auto colors = palette(style_).value_or(ClipStudioPalette{});
    Image image(width_, height_);
    {
        const auto cr = image.context();
        cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, height_);
        cairo_pattern_add_color_stop_rgba(gradient, 0, colors.top.red, colors.top.green,
                                          colors.top.blue, colors.top.alpha);
        cairo_pattern_add_color_stop_rgba(gradient, 1, colors.bottom.red, colors.bottom.green,
                                          colors.bottom.blue, colors.bottom.alpha);
        if (cairo_pattern_status(gradient) == CAIRO_STATUS_SUCCESS) {
            cairo_set_source(cr.get(), gradient);
        } else {
            // If the gradient could not be created, the bottom colour fills the whole canvas.
            setColor(cr.get(), colors.bottom);
        }
        cairo_paint(cr.get());
        // The context holds its own reference to the pattern, so the local one is released on both
        // branches.
        cairo_pattern_destroy(gradient);
    }
    try {
        // The shadow is drawn and blurred in a bitmap just large enough for it.
        const Rect frame = layout_.frame;
        // Room for the blur to fade out on every side: a blur of 10 gives 30 + 2 = 32 pixels, so a
        // 1000 by 600 frame needs a 1064 by 664 bitmap.
        const double margin = std::ceil(kShadowMarginSigmas * layout_.shadowBlur) + 2;
        Image shadow(static_cast<int>(frame.width() + 2 * margin),
                     static_cast<int>(frame.height() + 2 * margin));
        {
            const auto cr = shadow.context();
            roundedRect(cr.get(), Rect::make(margin, margin, frame.width(), frame.height()),
                        layout_.cornerRadius);
            setColor(cr.get(), colors.shadow);
            cairo_fill(cr.get());
        }
        GaussianBlur::apply(shadow, layout_.shadowBlur);
        const auto cr = image.context();
        const auto surface = readSurface(shadow);
        // Subtracting the margin puts the shape itself back under the frame. With the frame at y
        // 50, an offset of 8 and a margin of 32, the bitmap starts at 26 and the shape at 58.
        cairo_set_source_surface(cr.get(), surface.get(), frame.minX() - margin,
                                 frame.minY() + layout_.shadowOffset - margin);
        cairo_paint(cr.get());
    } catch (const Image::Failure&) {
        // No room for the shadow: the gradient alone.
    }
    // Also reached when the shadow failed, so the plain gradient is cached and the shadow is not
    // tried again.
    backdropCache_ = std::move(image);
    return *backdropCache_;
}

// Builds one matrix from source to canvas pixels, then paints through it either straight onto the
// output or into the studio frame. contentScale follows the same steps, only to choose the scaling
// filter.
void ClipStudioRenderer::composeInto(const Image& source, double time, Image& out) {
    const double W = width_;
    const double H = height_;
    const Rect whole = Rect::make(0, 0, W, H);

    // Source pixels to canvas pixels: fit, then zoom.
    cairo_matrix_t content;
    cairo_matrix_init_identity(&content);
    double contentScale = 1;
    const bool fitsAsIs = source.width() == width_ && source.height() == height_;
    if (!fitsAsIs && !source.empty()) {
        const Rect target = ClipGeometry::aspectFit(
            Size{static_cast<double>(source.width()), static_cast<double>(source.height())}, whole);
        // A 960 by 540 source on a 1920 by 1080 canvas gives a scale of 2.
        contentScale = target.width() / std::max(source.width(), 1);
        cairo_matrix_init_translate(&content, target.minX(), target.minY());
        cairo_matrix_scale(&content, contentScale, contentScale);
    }
    std::optional<Rect> crop;
    if (zoom_) {
        const Rect r = zoom_->cropRect(time, {W, H});
        // A crop of the whole canvas changes nothing, and one of a pixel or less would blow up the
        // divisions below, so both count as no zoom.
        if (r != whole && r.width() > 1 && r.height() > 1) crop = r;
    }
    if (crop) {
        // A crop 960 wide on a 1920 canvas gives k = 2. The width sets the scale for both axes,
        // while drawOverlay scales each axis by itself, so the two agree only if the crop has the
        // canvas's proportions.
        const double k = W / crop->width();
        cairo_matrix_t zoomMatrix;
        cairo_matrix_init_scale(&zoomMatrix, k, k);
        cairo_matrix_translate(&zoomMatrix, -crop->minX(), -crop->minY());
        // Cairo applies the second argument first and the third after it, so the fit comes before
        // the zoom. Swapping them would move the crop origin.
        cairo_matrix_multiply(&content, &content, &zoomMatrix);
        contentScale *= k;
    }

    // The paint covers the whole clip area, so extend decides what appears beyond the source: PAD
    // repeats its edge pixels, NONE leaves transparency. Save and restore keep the content matrix
    // from leaking into later drawing.
    const auto paintContent = [&](cairo_t* cr, double scale, cairo_extend_t extend) {
        if (source.empty()) return;
        const auto surface = readSurface(source);
        cairo_save(cr);
        cairo_transform(cr, &content);
        cairo_set_source_surface(cr, surface.get(), 0, 0);
        cairo_pattern_t* pattern = cairo_get_source(cr);
        cairo_pattern_set_extend(pattern, extend);
        cairo_pattern_set_filter(pattern, detail::scaleFilter(scale));
        cairo_paint(cr);
        cairo_restore(cr);
    };

    if (!isStudio(style_)) {
        // With neither fit nor zoom the pixels are copied unchanged, without any resampling.
        if (fitsAsIs && !crop) {
            copyPixels(source, out);
            return;
        }
        out.fill({});
        const auto cr = out.context();
        // SOURCE replaces pixels instead of blending, so partly transparent source pixels keep
        // their alpha.
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        paintContent(cr.get(), contentScale, crop ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
        return;
    }

    copyPixels(backdrop(), out);
    const Rect frame = layout_.frame;
    const auto cr = out.context();
    cairo_save(cr.get());
    // Cutting to the rounded frame also hides overlay parts that fall outside it, such as a halo
    // at the edge or a click beyond the crop.
    roundedRect(cr.get(), frame, layout_.cornerRadius);
    cairo_clip(cr.get());
    // The canvas-sized content (and its overlay) scaled into the frame.
    cairo_translate(cr.get(), frame.minX(), frame.minY());
    // Canvas units now map onto the frame, so the content and overlay code can work as if they
    // filled the canvas. Overlay line widths shrink along with them.
    cairo_scale(cr.get(), frame.width() / W, frame.height() / H);
    paintContent(cr.get(), contentScale * std::min(frame.width() / W, frame.height() / H),
                 CAIRO_EXTEND_PAD);
    drawOverlay(cr.get(), time, crop);
    // Drops the clip and the scale; otherwise the rim would be shrunk and cut off.
    cairo_restore(cr.get());

    const auto colors = palette(style_).value_or(ClipStudioPalette{});
    const double line = std::max(H / kLineScaleRows, 1.0);
    // Half a pixel inwards puts a 1 pixel line exactly on the frame's outermost pixels: from x 50
    // the stroke covers 50 to 51 instead of straddling two columns.
    const Rect rim =
        Rect::make(frame.minX() + 0.5, frame.minY() + 0.5, frame.width() - 1, frame.height() - 1);
    roundedRect(cr.get(), rim, std::max(layout_.cornerRadius - 0.5, 0.0));
    setColor(cr.get(), colors.rim);
    cairo_set_line_width(cr.get(), line);
    cairo_stroke(cr.get());
}

void ClipStudioRenderer::drawOverlay(cairo_t* cr, double time,
                                     const std::optional<Rect>& crop) const {
    const Size canvasSize = canvas();
    // When the camera picture takes over the screen, cursor and clicks would point at content that
    // is hidden, so nothing is drawn.
    if (camera_ && camera_->isVisible(time) &&
        camera_->state(time, canvasSize).fullscreenAmount > kFullscreenCutoff)
        return;
    const double W = width_;
    const double H = height_;
    const double s = std::max(H / kLineScaleRows, 1.0);
    // Maps a fraction of the full canvas to where the zoom puts it. On a 1920 canvas with a crop
    // from 480, 960 wide, x 0.5 is 960 before the zoom and 1920 * (960 - 480) / 960 = 960 after
    // it.
    const auto place = [&](Point p) -> Point {
        if (!crop) return {p.x * W, p.y * H};
        return {W * (p.x * W - crop->minX()) / crop->width(),
                H * (p.y * H - crop->minY()) / crop->height()};
    };
    const ClipStudioPalette::Color white{1, 1, 1, 1};
    if (cursor_ && cursor_->isInside(time)) {
        const Point c = place(cursor_->point(time));
        // Taken from the canvas height alone, so the halo does not grow with the zoom.
        const double r = haloRadius * H;
        circle(cr, c, r);
        setColor(cr, white, kHaloFillAlpha);
        cairo_fill(cr);
        // Fill and stroke use up the path, so each ring builds its circle anew. At s = 1 the dark
        // ring spans r to r + 2, and the white one, drawn later, covers r - 0.6 to r + 0.6.
        circle(cr, c, r + s);
        setColor(cr, kHaloDark, kHaloOuterAlpha);
        cairo_set_line_width(cr, kHaloOuterWidth * s);
        cairo_stroke(cr);
        circle(cr, c, r);
        setColor(cr, white, kHaloInnerAlpha);
        cairo_set_line_width(cr, kHaloInnerWidth * s);
        cairo_stroke(cr);
    }
    for (const auto& ring : ClipClickRipple::states(time, clicks_)) {
        const Point c = place(ring.center);
        const double R = H * ring.radius;
        const struct {
            const ClipStudioPalette::Color& color;
            double alpha;
            // Widest first, so each narrower stroke leaves the edges of the one below visible: at
            // s = 1 the white ring shows 0.9 pixels on either side of the accent.
            double width;
        } strokes[] = {{kAccent, kRingGlowAlpha, kRingGlowWidth},
                       {white, kRingWhiteAlpha, kRingWhiteWidth},
                       {kAccent, kRingAccentAlpha, kRingAccentWidth}};
        for (const auto& stroke : strokes) {
            circle(cr, c, R);
            setColor(cr, stroke.color, stroke.alpha * ring.opacity);
            cairo_set_line_width(cr, stroke.width * s);
            cairo_stroke(cr);
        }
    }
}

}  // namespace varn
