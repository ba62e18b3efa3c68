// Complete clip packages without any capture device: plays a script through a real recording
// session, feeding drawn screen frames, a drawn camera picture, generated microphone and system
// tones, clicks, marks, camera-layout changes and cursor positions at exactly scripted times,
// and finishes it into a package of the given store. At each scripted flash the screen turns
// white for one frame and a 1 kHz beep sounds on the microphone at the same moment, a marker
// that shows in picture and sound alike. Runs as fast as the session allows, not in real time.
// Stateless; any thread (one recording per call).
#pragma once

#include <cairo.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varn/clips/CameraBoxLayout.h"
#include "varn/clips/ClipMark.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipSource.h"
#include "varn/clips/ClipStore.h"
#include "varn/clips/Point.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/media/Image.h"
#include "varn/recorder/ClipRecordingSession.h"

namespace varn::ClipSynth {

struct TimedClick {
    double time = 0;
    Point point;  // normalised
};

struct TimedMarks {
    double time = 0;
    std::vector<ClipMark> marks;
};

struct TimedLayout {
    double time = 0;
    CameraBoxLayout layout;
};

struct Script {
    double seconds = 4.0;
    int width = 1280;
    int height = 720;
    int fps = 30;
    std::optional<CameraBoxLayout> camera = CameraBoxLayout{.size = CameraBoxLayout::Size::medium,
                                                            .shape = CameraBoxLayout::Shape::circle,
                                                            .center = {0.12, 0.82},
                                                            .fullscreen = false};
    bool systemAudio = true;
    std::vector<double> flashes{1.0, 2.5};  // white frames and microphone beeps, seconds
    std::vector<TimedClick> clicks;
    std::vector<TimedMarks> marks;
    std::vector<TimedLayout> cameraChanges;
    ClipSource source = ClipSource::Display{.displayID = 1};
    MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat;
    std::optional<std::string> title;
    bool autoZoomOnClick = false;
    int audioChunk = 480;   // audio frames per pushed chunk (48 kHz)
    bool micJitter = true;  // every third microphone chunk twice as long
};

inline constexpr double flashDuration = 1.0 / 30;
inline constexpr double beepDuration = 0.05;
// The host clock the recording reports: script time plus this.
inline constexpr double kHostOffset = 10000;
inline constexpr double kPointScale = 1.5;
inline constexpr int kCameraWidth = 640;
inline constexpr int kCameraHeight = 480;
inline constexpr double kBeepFrequency = 1000;
inline constexpr double kBeepAmplitude = 0.8;
inline constexpr double kSystemFrequency = 660;
inline constexpr double kSystemAmplitude = 0.04;
inline constexpr double kMicrophoneFrequency = 220;
inline constexpr double kMicrophoneAmplitude = 0.05;

// Where the time of a recording went (benchmarks): composing and rendering on the session
// queue, colour conversion and encoding on the writer's thread.
struct Stages {
    double composeSeconds = 0;
    double convertSeconds = 0;
    double encodeSeconds = 0;
};

// Records the script into `store` and returns the finished package. Throws
// ClipWriter::WriterError cannotStart "Videoformat" for a script whose seconds × fps is not a
// finite number of at least 0 and "Tonspur" for an audio chunk below one frame (both before
// anything is made), and the session's and makeBuffer's errors unchanged.
ClipPackage record(const Script& script, const ClipStore& store,
                   ClipRecordingSession::Environment environment = {}, Stages* stages = nullptr);

// A transparent image of the size. Throws ClipWriter::WriterError cannotStart
// "Pixelbuffer <status>" (the errno value: 22 for a size no image can have, 12 without memory).
Image makeBuffer(int width, int height);

// Draws into the image through a Cairo context of its size (top-left origin); the callback is
// not called for an empty image or when no context can be made.
void fill(Image& image, const std::function<void(cairo_t*, int width, int height)>& draw);

// The synthetic screen at time t: a desktop with a side bar, a page with text rows and a block
// that moves across every 4 s.
void drawScreen(cairo_t* context, int width, int height, double t);
// The synthetic camera picture: a shaded backdrop and a figure.
void drawCamera(cairo_t* context, int width, int height);

// `frames` stereo frames from `start` seconds on: the 1 kHz beep (0.8) within beepDuration after
// a beep time, else amp × sin(2π × freq × time); both channels equal.
std::vector<float> tone(double start, int frames, double freq, double amp,
                        std::span<const double> beeps);

}  // namespace varn::ClipSynth
