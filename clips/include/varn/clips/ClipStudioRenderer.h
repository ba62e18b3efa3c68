// Composes one output frame of a studio look for a time of the recording: the source frame
// fitted to the canvas and optionally zoomed on clicks, with a cursor highlight and click
// rings, placed with rounded corners, a rim and a soft shadow on a gradient backdrop. Style
// `original` gives the fitted (and zoomed) frame alone.
//
// Draws with Cairo straight into canvas-sized images (top-left origin, 8-bit sRGB; no colour
// conversion anywhere). Fitting, zooming and framing are one transform, so the source is
// resampled once. The backdrop with its blurred shadow is built on the first frame and kept.
//
// One user at a time (the exporter renders its frames in turn; each still frame makes its
// own renderer); no lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "varn/clips/ClickEvent.h"
#include "varn/clips/ClipAutoZoomPlan.h"
#include "varn/clips/ClipCameraTrack.h"
#include "varn/clips/ClipCursorPath.h"
#include "varn/clips/ClipStudioLayout.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/clips/CursorSample.h"
#include "varn/media/Image.h"

namespace varn {

class ClipStudioRenderer {
public:
    static constexpr double haloRadius = 0.026;  // fraction of the canvas height
    // Above this fullscreen amount the camera covers the screen: no highlight, no rings.
    static constexpr double kFullscreenCutoff = 0.5;

    // How frames are rendered: 8-bit sRGB throughout, nothing cached between frames but the
    // backdrop.
    struct Context {
        std::string name = "varn.clip.studio";
        bool cachesIntermediates = false;
        bool operator==(const Context&) const = default;
    };

    // Times of clicks, cursor samples and camera are on the recording time line, like the
    // frames passed in. A zoom plan without segments counts as none. Throws
    // Image::Failure(badSize) for a canvas an image cannot have.
    ClipStudioRenderer(ClipStudioStyle style, int width, int height, std::vector<ClickEvent> clicks,
                       const std::vector<CursorSample>& cursor, double duration,
                       std::optional<ClipAutoZoomPlan> zoom, std::optional<ClipCameraTrack> camera,
                       std::optional<Context> context = std::nullopt);

    ClipStudioStyle style() const { return style_; }
    Size canvas() const { return {static_cast<double>(width_), static_cast<double>(height_)}; }
    const ClipStudioLayout& layout() const { return layout_; }
    const Context& context() const { return context_; }
    const std::optional<ClipCursorPath>& cursor() const { return cursor_; }

    // The composed canvas-sized frame. Throws Image::Failure (out of memory).
    Image compose(const Image& source, double time);
    // Composes into `target`: drawn in place when it has the canvas size, else composed and
    // scaled into it. Throws Image::Failure (out of memory).
    void render(const Image& source, double time, Image& target);
    // The composed frame, or no value when it cannot be made. Never throws.
    std::optional<Image> cgImage(const Image& source, double time);

private:
    void composeInto(const Image& source, double time, Image& out);
    const Image& backdrop();
    void drawOverlay(cairo_t* cr, double time, const std::optional<Rect>& crop) const;

    ClipStudioStyle style_;
    int width_;
    int height_;
    ClipStudioLayout layout_;
    Context context_;
    std::vector<ClickEvent> clicks_;
    std::optional<ClipCursorPath> cursor_;
    std::optional<ClipAutoZoomPlan> zoom_;
    std::optional<ClipCameraTrack> camera_;
    std::optional<Image> backdropCache_;
};

}  // namespace varn
