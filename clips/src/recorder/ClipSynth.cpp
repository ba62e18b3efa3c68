/*
 * Plays a scripted recording into a ClipRecordingSession with made-up input: drawn screens, a
 * drawn camera image, sine tones, cursor moves, clicks, marks and layout changes. record() steps
 * through the frames in order and, for each one, pushes the due events, the picture, the cursor
 * and the sound before it ticks the session. Script times start at 0 and are shifted by
 * kHostOffset on their way in, while the camera image carries the clock's own time. Flashes in the
 * picture and beeps on the microphone come from the same list of times.
 */
#include "varn/recorder/ClipSynth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <numbers>

#include "clips/Milliseconds.h"
#include "varn/platform/Uuid.h"

namespace varn::ClipSynth {

namespace {

// A flash covers [f, f + flashDuration − kFlashSlack): the next frame at 1/30 s shows the screen.
constexpr double kFlashSlack = 1e-9;
// Frame steps run just after the frame's instant, so everything pushed for it has arrived.
constexpr double kTickDelay = 0.0001;
constexpr double kSynthSampleRate = ClipAudioMixer::sampleRate;
// Every this many microphone chunks one is twice as long when jitter is on.
constexpr std::int64_t kJitterPeriod = 3;

struct Rgb {
    double r;
    double g;
    double b;
};

constexpr Rgb kBackground{0.93, 0.94, 0.96};
constexpr Rgb kSideBar{0.86, 0.87, 0.9};
constexpr Rgb kPage{1, 1, 1};
constexpr Rgb kRowLeft{0.75, 0.77, 0.81};
constexpr Rgb kRowRight{0.86, 0.87, 0.9};
constexpr Rgb kBlock{0.33, 0.36, 0.95};
constexpr Rgb kCameraTop{0.36, 0.3, 0.27};
constexpr Rgb kCameraBottom{0.18, 0.16, 0.16};
constexpr Rgb kBody{0.24, 0.3, 0.42};
constexpr Rgb kFace{0.86, 0.68, 0.56};
constexpr Rgb kHair{0.22, 0.16, 0.13};

// The layout is given with the origin at the bottom left, as (x, y, width, height) fractions.
void fillRect(cairo_t* cr, int width, int height, Rgb color, double x, double y, double w,
              double h) {
    cairo_set_source_rgb(cr, color.r, color.g, color.b);
    // Cairo's origin is at the top left, so y is flipped: the page with y 0.12 and h 0.72 starts
    // 0.16 of the height below the top.
    cairo_rectangle(cr, x * width, (1 - y - h) * height, w * width, h * height);
    cairo_fill(cr);
}

void fillEllipse(cairo_t* cr, int width, int height, Rgb color, double x, double y, double w,
                 double h) {
    cairo_save(cr);
    cairo_translate(cr, (x + w / 2) * width, (1 - y - h / 2) * height);
    cairo_scale(cr, w * width / 2, h * height / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    // Cairo stores the path's points already transformed, so the ellipse survives the restore. The
    // colour is set afterwards because the restore also brings back the old source.
    cairo_restore(cr);
    cairo_set_source_rgb(cr, color.r, color.g, color.b);
    cairo_fill(cr);
}

std::shared_ptr<Image> drawn(int width, int height,
                             const std::function<void(cairo_t*, int, int)>& draw) {
    auto image = std::make_shared<Image>(makeBuffer(width, height));
    fill(*image, draw);
    return image;
}

bool inFlash(double t, const std::vector<double>& flashes) {
    return std::any_of(flashes.begin(), flashes.end(),
                       [t](double f) { return t >= f && t < f + flashDuration - kFlashSlack; });
}

// Works on its own copy and sorts stably, so entries with the same time keep the script's order.
template <typename T>
std::vector<T> sortedByTime(std::vector<T> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b) { return a.time < b.time; });
    return items;
}

}  // namespace

Image makeBuffer(int width, int height) {
    try {
        return Image(width, height);
    } catch (const Image::Failure& failure) {
        const int status = failure.code() == Image::Failure::Code::badSize ? EINVAL : ENOMEM;
        throw ClipWriter::WriterError::cannotStart("Pixelbuffer " + std::to_string(status));
    }
}

// Without pixels, a draw function or a working cairo context nothing is drawn and nothing is
// reported; the image keeps what it held.
void fill(Image& image, const std::function<void(cairo_t*, int, int)>& draw) {
    if (image.empty() || !draw) return;
    Image::Context context = image.context();
    if (!context || cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) return;
    draw(context.get(), image.width(), image.height());
}

void drawScreen(cairo_t* cr, int width, int height, double t) {
    fillRect(cr, width, height, kBackground, 0, 0, 1, 1);
    fillRect(cr, width, height, kSideBar, 0, 0, 0.2, 1);
    fillRect(cr, width, height, kPage, 0.24, 0.12, 0.72, 0.72);
    constexpr double kRowWidths[] = {0.3, 0.35, 0.4};
    for (int k = 0; k < 7; ++k) {
        const double y = 0.74 - k * 0.085;
        fillRect(cr, width, height, kRowLeft, 0.28, y, kRowWidths[k % 3], 0.022);
        fillRect(cr, width, height, kRowRight, 0.72, y, 0.18, 0.022);
    }
    // The fraction of a four-second cycle. At t = 5 it is 0.25, which puts the block at x = 0.425;
    // it runs from 0.3 towards 0.8 and then jumps back.
    const double phase = t * 0.25 - std::floor(t * 0.25);
    fillRect(cr, width, height, kBlock, 0.3 + 0.5 * phase, 0.17, 0.1, 0.05);
}

void drawCamera(cairo_t* cr, int width, int height) {
    // From the bottom-left corner (0, H) to the top-right one (W, 0) in the layout's terms.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, kCameraTop.r, kCameraTop.g, kCameraTop.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1, kCameraBottom.r, kCameraBottom.g,
                                     kCameraBottom.b);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    // The body is centred on the lower edge (-0.35 + 0.7 / 2 = 0), so only its upper half shows.
    // The hair comes last because it covers the top of the face.
    fillEllipse(cr, width, height, kBody, 0.18, -0.35, 0.64, 0.7);
    fillEllipse(cr, width, height, kFace, 0.36, 0.3, 0.28, 0.42);
    fillEllipse(cr, width, height, kHair, 0.35, 0.56, 0.3, 0.2);
}

// Returns interleaved stereo with the same value on both channels; a negative frame count gives an
// empty vector. The sine's phase comes from the absolute time, not from the chunk's start, so
// chunks that follow each other join without a jump. A beep replaces the tone instead of being
// added to it.
std::vector<float> tone(double start, int frames, double freq, double amp,
                        std::span<const double> beeps) {
    std::vector<float> samples(static_cast<std::size_t>(std::max(frames, 0)) * 2);
    for (std::size_t i = 0; i * 2 < samples.size(); ++i) {
        const double e = start + static_cast<double>(i) / kSynthSampleRate;
        const bool beep = std::any_of(beeps.begin(), beeps.end(),
                                      [e](double b) { return e >= b && e < b + beepDuration; });
        const double value =
            beep ? kBeepAmplitude * std::sin(2 * std::numbers::pi * kBeepFrequency * e)
                 : amp * std::sin(2 * std::numbers::pi * freq * e);
        samples[2 * i] = static_cast<float>(value);
        samples[2 * i + 1] = static_cast<float>(value);
    }
    return samples;
}

ClipPackage record(const Script& script, const ClipStore& store,
                   ClipRecordingSession::Environment environment, Stages* stages) {
    // Checked before llround, whose result is unspecified for values that don't fit. The
    // finiteness test also catches NaN, which would pass both comparisons.
    const double steps = script.seconds * script.fps;
    if (!std::isfinite(steps) || steps < 0 || steps > ClipFrameGate::kMaxIndex)
        throw ClipWriter::WriterError::cannotStart("Videoformat");
    // A chunk of zero length would never move the sound's time forward, and the loops that push
    // sound would not end.
    if (script.audioChunk < 1) throw ClipWriter::WriterError::cannotStart("Tonspur");

    ClipRecordingSession::Configuration configuration({
        .width = script.width,
        .height = script.height,
        .fps = script.fps,
        .source = script.source,
        .audio = ClipAudio{.microphone = true, .systemAudio = script.systemAudio},
        .camera = script.camera,
        .profile = script.profile,
        .pointScale = kPointScale,
        .feeding = ClipWriter::Feeding::offline,
        .mirrorCamera = true,
        .autoZoomOnClick = script.autoZoomOnClick,
        .title = script.title,
        .cameraStallTimeout = std::nullopt,
    });
    // The session's time line, which the live camera image is stamped with.
    const MonotonicClock& host = environment.env.get().monotonicClock();
    auto session = ClipRecordingSession::make(std::move(configuration), store, uuid::v4(),
                                              std::move(environment));
    session->start(kHostOffset);

    // Three buffers take turns, so a picture handed to the session is not drawn over during the
    // next two frames: frame 4 reuses the buffer of frame 1.
    std::vector<std::shared_ptr<Image>> screens;
    for (int k = 0; k < 3; ++k)
        screens.push_back(std::make_shared<Image>(makeBuffer(script.width, script.height)));
    const auto white = std::make_shared<Image>(makeBuffer(script.width, script.height));
    white->fill(Image::Pixel{.r = 255, .g = 255, .b = 255, .a = 255});
    const auto camera = drawn(kCameraWidth, kCameraHeight, drawCamera);
    if (session->configuration().camera)
        session->camera(camera, host.nowMs() / detail::kMillisecondsPerSecond);

    // The loop below moves forward through each list with one index, so a later entry in front
    // would hold back the earlier ones behind it.
    const auto clicks = sortedByTime(script.clicks);
    const auto marks = sortedByTime(script.marks);
    const auto changes = sortedByTime(script.cameraChanges);
    std::size_t nextClick = 0;
    std::size_t nextMarks = 0;
    std::size_t nextChange = 0;

    const auto frames = static_cast<std::int64_t>(std::llround(steps));
    const double chunk = script.audioChunk / kSynthSampleRate;
    double systemTime = 0;
    double microphoneTime = 0;
    const auto pushMicrophone = [&](bool jitter) {
        int length = script.audioChunk;
        // The position is counted in nominal chunk lengths, not in calls. Rounding aside, the
        // first chunk is double and ends at 2, the next is single and ends at 3, and there a
        // double one follows again.
        if (jitter && static_cast<std::int64_t>(microphoneTime / chunk) % kJitterPeriod == 0)
            length *= 2;
        session->audio(ClipAudioMixer::Source::microphone,
                       tone(microphoneTime, length, kMicrophoneFrequency, kMicrophoneAmplitude,
                            script.flashes),
                       microphoneTime + kHostOffset);
        microphoneTime += length / kSynthSampleRate;
    };

    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / script.fps;
        // Due events go in before the frame's picture and keep their own time. At 30 fps a click
        // at 0.05 s is sent with the frame at 0.0667 s but stamped 0.05 plus the offset.
        for (; nextMarks < marks.size() && marks[nextMarks].time <= t; ++nextMarks)
            session->setMarks(marks[nextMarks].marks, marks[nextMarks].time + kHostOffset);
        for (; nextClick < clicks.size() && clicks[nextClick].time <= t; ++nextClick)
            session->click(clicks[nextClick].point, ClickEvent::Button::left,
                           clicks[nextClick].time + kHostOffset);
        for (; nextChange < changes.size() && changes[nextChange].time <= t; ++nextChange)
            session->setCameraLayout(changes[nextChange].layout,
                                     ClipCameraTrack::Transition::animated,
                                     changes[nextChange].time + kHostOffset);
        if (inFlash(t, script.flashes)) {
            session->screen(white);
        } else {
            const auto& screen = screens[static_cast<std::size_t>(i % 3)];
            fill(*screen, [t](cairo_t* cr, int w, int h) { drawScreen(cr, w, h, t); });
            session->screen(screen);
        }
        // A frame exists only if seconds times fps is at least 0.5, so the division never meets
        // zero seconds.
        session->cursor({0.3 + 0.4 * t / script.seconds, 0.4}, t + kHostOffset);
        if (script.systemAudio) {
            // Sound is pushed until it reaches at least one chunk past the frame's instant. With
            // 10 ms chunks the first frame pushes one; the second, at 0.0333 s, goes on until 0.05
            // s is reached.
            while (systemTime < t + chunk) {
                session->audio(
                    ClipAudioMixer::Source::system,
                    tone(systemTime, script.audioChunk, kSystemFrequency, kSystemAmplitude, {}),
                    systemTime + kHostOffset);
                systemTime += chunk;
            }
        }
        while (microphoneTime < t + chunk)
            pushMicrophone(script.micJitter);
        session->tick(t + kHostOffset + kTickDelay);
    }
    // Fills the microphone up to the script's end. Without jitter the last chunk pushed here runs
    // over by less than its own length.
    while (microphoneTime < script.seconds)
        pushMicrophone(false);
    ClipPackage package = session->finish();
    if (stages != nullptr) {
        const auto timings = session->writerTimings();
        *stages = {.composeSeconds = session->composeSeconds(),
                   .convertSeconds = timings.convertSeconds,
                   .encodeSeconds = timings.encodeSeconds};
    }
    return package;
}

}  // namespace varn::ClipSynth
