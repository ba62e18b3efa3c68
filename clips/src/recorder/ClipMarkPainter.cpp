/*
 * Paints marks into a Cairo context by handing each variant to the matching method of a small
 * Painter that holds the context, canvas size and scale. Its methods map normalised points to
 * pixels, build a path and run the glow, halo and ink layers over it. Cairo's current path is the
 * shared state: a method that draws leaves it empty, so that one mark does not leak into the next.
 */
#include "ClipMarkPainter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace varn::ClipMarkPainter {

namespace {

// Widths and sizes in points; multiplied by the point scale.
constexpr double kGlowWidth = 11;
constexpr double kHaloWidth = 6.2;
constexpr double kInkWidth = 4;
constexpr double kArrowHeadGlowWidth = 7;
constexpr double kArrowHeadHaloWidth = 2.6;
constexpr double kArrowHeadLength = 20;
constexpr double kArrowHeadMaxShare = 0.7;
constexpr double kArrowHeadHalfWidth = 9;
constexpr double kArrowMinLength = 0.5;
constexpr double kRectMaxRadius = 6;
constexpr double kPinGlowRadius = 19;
constexpr double kPinRadius = 13.5;
constexpr double kPinRimWidth = 2.4;
constexpr double kPinFontSize = 13.5;

struct Painter {
    cairo_t* cr;
    double width;
    double height;
    double s;

    double mapX(const Point& p) const { return p.x * width; }
    double mapY(const Point& p) const { return p.y * height; }

    void setColor(const Color& c) const {
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    }

    void strokePath(const Color& color, double lineWidth) const {
        setColor(color);
        cairo_set_line_width(cr, lineWidth);
        // Preserved because the next pass may stroke the same path; callers clear it when done.
        cairo_stroke_preserve(cr);
    }

    // Glow, halo, ink over the current path, which is then cleared.
    void threePass() const {
        strokePath(glowColor, kGlowWidth * s);
        strokePath(haloColor, kHaloWidth * s);
        strokePath(inkColor, kInkWidth * s);
        cairo_new_path(cr);
    }

    // Smooths the pen line: segment midpoints become the joints and recorded points the control
    // points. For x values 0, 10, 20 the curve goes to 5, then bends by 10 to 15, and the final
    // line reaches 20. Fewer than two points draw nothing.
    void stroke(const ClipMark::Stroke& mark) const {
        const auto& points = mark.points;
        if (points.size() < 2) return;
        double px = mapX(points[0]);
        double py = mapY(points[0]);
        cairo_move_to(cr, px, py);
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const double cx = mapX(points[i]);
            const double cy = mapY(points[i]);
            const double mx = (cx + mapX(points[i + 1])) / 2;
            const double my = (cy + mapY(points[i + 1])) / 2;
            // A quadratic curve through control point (cx, cy), as a cubic.
            cairo_curve_to(cr, px + 2.0 / 3 * (cx - px), py + 2.0 / 3 * (cy - py),
                           mx + 2.0 / 3 * (cx - mx), my + 2.0 / 3 * (cy - my), mx, my);
            px = mx;
            py = my;
        }
        cairo_line_to(cr, mapX(points.back()), mapY(points.back()));
        threePass();
    }

    void rect(const ClipMark::Rectangle& mark) const {
        const Point a = mark.rect.origin;
        const Point b{a.x + mark.rect.size.width, a.y + mark.rect.size.height};
        const double x0 = mapX(a);
        const double x1 = mapX(b);
        const double y0 = mapY(a);
        const double y1 = mapY(b);
        // A negative size puts the second corner above or left of the first, so the sides are
        // taken as absolute and the origin as the smaller coordinates.
        const double w = std::fabs(x1 - x0);
        const double h = std::fabs(y1 - y0);
        // The radius stops at half the shorter side so that the corner arcs cannot overlap: 8 by
        // 40 pixels at scale 1 gives 4, not 6.
        const double r = std::max(0.0, std::min(std::min(w, h) / 2, kRectMaxRadius * s));
        addRoundedRect(cr, std::min(x0, x1), std::min(y0, y1), w, h, r);
        threePass();
    }

    void arrow(const ClipMark::Arrow& mark) const {
        const double sx = mapX(mark.start);
        const double sy = mapY(mark.start);
        const double ex = mapX(mark.end);
        const double ey = mapY(mark.end);
        const double length = std::hypot(ex - sx, ey - sy);
        // Keeps the division below away from zero; written negated so that a NaN length also
        // leaves.
        if (!(length > kArrowMinLength)) return;
        const double ux = (ex - sx) / length;
        const double uy = (ey - sy) / length;
        // Short arrows get a smaller head of the same shape. At scale 1 a length of 100 gives t =
        // 20 and v = 9, a length of 10 gives t = 7 and v = 3.15.
        const double t = std::min(kArrowHeadMaxShare * length, kArrowHeadLength * s);
        const double v = kArrowHeadHalfWidth * s * t / (kArrowHeadLength * s);
        const double bx = ex - ux * t;
        const double by = ey - uy * t;
        const auto shaft = [&] {
            cairo_move_to(cr, sx, sy);
            // The shaft runs a quarter of the head past its base, so its round end lies under the
            // head and no gap shows.
            cairo_line_to(cr, bx + ux * 0.25 * t, by + uy * 0.25 * t);
        };
        const auto head = [&] {
            cairo_move_to(cr, ex, ey);
            cairo_line_to(cr, bx - uy * v, by + ux * v);
            cairo_line_to(cr, bx + uy * v, by - ux * v);
            cairo_close_path(cr);
        };
        // Each layer is laid under both parts before the next begins; finishing the shaft first
        // would put the head's halo over the shaft's ink.
        shaft();
        strokePath(glowColor, kGlowWidth * s);
        cairo_new_path(cr);
        head();
        strokePath(glowColor, kArrowHeadGlowWidth * s);
        cairo_new_path(cr);
        shaft();
        strokePath(haloColor, kHaloWidth * s);
        cairo_new_path(cr);
        head();
        strokePath(haloColor, kArrowHeadHaloWidth * s);
        cairo_new_path(cr);
        shaft();
        strokePath(inkColor, kInkWidth * s);
        cairo_new_path(cr);
        head();
        setColor(inkColor);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    }

    void pin(const ClipMark::Pin& mark) const {
        const double x = mapX(mark.point);
        const double y = mapY(mark.point);
        cairo_new_path(cr);
        cairo_arc(cr, x, y, kPinGlowRadius * s, 0, 2 * M_PI);
        setColor(glowColor);
        cairo_fill(cr);
        cairo_arc(cr, x, y, kPinRadius * s, 0, 2 * M_PI);
        setColor(inkColor);
        cairo_fill_preserve(cr);
        strokePath(haloColor, kPinRimWidth * s);
        cairo_new_path(cr);

        const std::string digits = std::to_string(mark.number);
        cairo_select_font_face(cr, kPinFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, kPinFontSize * s);
        // Centre the glyphs' outline bounds on the pin.
        cairo_move_to(cr, 0, 0);
        cairo_text_path(cr, digits.c_str());
        double x0 = 0;
        double y0 = 0;
        double x1 = 0;
        double y1 = 0;
        // Measured with the origin at 0, 0, then laid out again: bounds of 1 to 9 across and -10
        // to 0 down put the origin 5 left of and 5 below the pin.
        cairo_path_extents(cr, &x0, &y0, &x1, &y1);
        cairo_new_path(cr);
        cairo_move_to(cr, x - (x0 + x1) / 2, y - (y0 + y1) / 2);
        cairo_text_path(cr, digits.c_str());
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_fill(cr);
    }
};

}  // namespace

void addRoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Without a new sub-path the first arc would be joined to the current point by a line.
    cairo_new_sub_path(cr);
    if (!(r > 0)) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // The arcs follow the corners clockwise from the top right and Cairo joins them with the
    // straight sides; r must not exceed half the shorter side.
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void paint(const std::vector<ClipMark>& marks, cairo_t* context, Size size, double pointScale) {
    if (marks.empty() || context == nullptr) return;
    cairo_save(context);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
    const double s = std::isfinite(pointScale) ? std::max(pointScale, 1.0) : 1.0;
    const Painter painter{context, size.width, size.height, s};
    for (const auto& mark : marks) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, ClipMark::Stroke>) {
                    painter.stroke(value);
                } else if constexpr (std::is_same_v<T, ClipMark::Arrow>) {
                    painter.arrow(value);
                } else if constexpr (std::is_same_v<T, ClipMark::Pin>) {
                    painter.pin(value);
                } else {
                    painter.rect(value);
                }
            },
            mark.value());
    }
    cairo_restore(context);
}

}  // namespace varn::ClipMarkPainter
