// One recorded frame through ClipCompositor (a 2560 × 1600 screen fitted onto the canvas,
// cached marks, a 1280 × 720 camera in an unchanged bubble) beside a bare bilinear libswscale
// resize of the same screen into the same rectangle, at 1920 × 1080 and 2560 × 1440.
#include <cairo.h>

#include <algorithm>
#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

#include "RatioReporter.h"
#include "varn/media/Image.h"
#include "varn/recorder/ClipCompositor.h"

namespace {

constexpr int kScreenWidth = 2560;
constexpr int kScreenHeight = 1600;

// Fills the image with a diagonal gradient and lays 40 rectangles over it, so the resize works on
// edges as well as smooth areas. `hue` only enters the two gradient stops. The modulo keeps each
// rectangle's origin inside the image, and cairo clips what runs over the edge: on the 2560 × 1600
// screen k = 30 gives x = 2910 % 2560 = 350 and y = 1590, so 10 of its 30 rows remain.
std::shared_ptr<const varn::Image> drawn(int width, int height, double hue) {
    auto image = std::make_shared<varn::Image>(width, height);
    auto cr = image->context();
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, hue, 0.3, 0.5);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, hue, 0.2);
    cairo_set_source(cr.get(), gradient);
    cairo_paint(cr.get());
    cairo_pattern_destroy(gradient);
    for (int k = 0; k < 40; ++k) {
        cairo_set_source_rgb(cr.get(), (k % 5) / 5.0, 0.5, 1 - (k % 3) / 3.0);
        cairo_rectangle(cr.get(), (k * 97) % width, (k * 53) % height, 200, 30);
        cairo_fill(cr.get());
    }
    return image;
}

// Drawn on the first call and kept for the whole process, so both benchmarks read the same pixels.
const std::shared_ptr<const varn::Image>& screen() {
    static const auto image = drawn(kScreenWidth, kScreenHeight, 0.2);
    return image;
}

const std::shared_ptr<const varn::Image>& camera() {
    static const auto image = drawn(1280, 720, 0.7);
    return image;
}

// The canvas size comes from the registered `Args`. The radius of 180 is half the bubble's side of
// 360, which makes it a circle, and `height - 420` leaves 60 pixels below it: 660 + 360 = 1020 of
// 1080.
void compositor(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    varn::ClipCompositor compositor(width, height, 2);
    const varn::ClipCompositor::Frame frame{
        .screen = screen(),
        .camera = camera(),
        .cameraState =
            varn::CameraRenderState{.frame = varn::Rect::make(60, height - 420, 360, 360),
                                    .cornerRadius = 180,
                                    .fullscreenAmount = 0},
        .marks = {varn::ClipMark::Arrow{.start = {0.2, 0.2}, .end = {0.4, 0.3}},
                  varn::ClipMark::Pin{.number = 3, .point = {0.6, 0.4}},
                  varn::ClipMark::Rectangle{.rect = varn::Rect::make(0.5, 0.5, 0.2, 0.1)}},
    };
    varn::ImagePool pool(width, height);
    {
        varn::Image warm = pool.acquire();
        compositor.render(frame, warm);  // paints the marks, blurs the shadow once
    }
    // Read after the warm-up frame, so the comparison behind the loop counts only work done while
    // timing.
    const auto blurs = compositor.blurCount();
    const auto paints = compositor.overlayPaintCount();
    for (auto _ : state) {
        varn::Image buffer = pool.acquire();
        compositor.render(frame, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    // A second blur or overlay paint would mean the loop timed more than the cached path, so the
    // run is reported as an error instead of a figure.
    if (compositor.blurCount() != blurs || compositor.overlayPaintCount() != paints)
        state.SkipWithError("cache missed");
    state.counters["blurs"] = static_cast<double>(compositor.blurCount() - blurs);
}

void swscaleResize(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // The smaller ratio makes the whole screen fit: for 1920 × 1080 it is min(0.675, 0.75) =
    // 0.675, which gives 1728 × 1080.
    const double fit = std::min(static_cast<double>(height) / kScreenHeight,
                                static_cast<double>(width) / kScreenWidth);
    const int targetWidth = static_cast<int>(kScreenWidth * fit);
    const int targetHeight = static_cast<int>(kScreenHeight * fit);
    // Created outside the loop, so building the scaler's filters is not timed. Both sides use the
    // same pixel format, which leaves only the resize.
    SwsContext* scaler =
        sws_getContext(kScreenWidth, kScreenHeight, AV_PIX_FMT_RGB32, targetWidth, targetHeight,
                       AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    varn::ImagePool pool(width, height);
    const auto& source = *screen();
    const std::uint8_t* in[1] = {source.data()};
    const int inStride[1] = {static_cast<int>(source.stride())};
    for (auto _ : state) {
        varn::Image buffer = pool.acquire();
        const auto x = static_cast<std::ptrdiff_t>((width - targetWidth) / 2);
        const auto y = static_cast<std::ptrdiff_t>((height - targetHeight) / 2);
        // Points at the top left pixel of the centred target, at 4 bytes per pixel: (1920 - 1728)
        // / 2 = 96 pixels, or 384 bytes into row 0. The stride stays that of the full canvas, so
        // each row lands below the last and the side bars are not written.
        std::uint8_t* out[1] = {buffer.data() + y * buffer.stride() + 4 * x};
        const int outStride[1] = {static_cast<int>(buffer.stride())};
        sws_scale(scaler, in, inStride, 0, kScreenHeight, out, outStride);
        benchmark::DoNotOptimize(buffer.data());
    }
    sws_freeContext(scaler);
}

}  // namespace

BENCHMARK(compositor)->Args({1920, 1080})->Args({2560, 1440})->Unit(benchmark::kMillisecond);
BENCHMARK(swscaleResize)->Args({1920, 1080})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

// Both images are drawn before any timing starts. The names passed to `compare` must match the
// function name followed by its `Args`.
int main(int argc, char** argv) {
    screen();
    camera();
    varn::bench::compare("compositor/1920/1080", "swscaleResize/1920/1080");
    varn::bench::compare("compositor/2560/1440", "swscaleResize/2560/1440");
    return varn::bench::runWithRatios(argc, argv);
}
