/*
 * Synthesises the short cues as mono samples from arithmetic and seeded noise, so repeated renders
 * agree. render() sums into one buffer of doubles: for one cue a noise sweep first, then the cue's
 * strikes, in which a burst of pulse and noise excites decaying resonators tuned by the theme. The
 * sum is then high-passed, faded, scaled to its peak level and, on request, marked. Sweep and
 * strikes share one generator, so a change in their order or in their number of draws alters the
 * noise of whatever comes later.
 */
#include "varn/dictation/VarnDSP.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace varn {

namespace {

constexpr double kRate = static_cast<double>(VarnDSP::sampleRate);
// Partials at or above this frequency (0.45 of the sample rate) would alias and are skipped.
constexpr double kMaxFrequency = 0.45 * kRate;
// A resonator whose input is over stops once its last two outputs sum below this.
constexpr double kSilence = 1e-9;
// As an amplitude ratio: 20 * log10(0.001) = -60.
constexpr double kMinus60Db = 0.001;
constexpr std::int64_t kFadeSamples = 441;
constexpr double kHighPassPole = 0.995;

// The sweep of rewriteDone: a resonator gliding from 600 Hz to 3200 Hz over noise.
constexpr std::int64_t kSweepSamples = 7900;
constexpr double kSweepRise = 7500;
constexpr double kSweepFrom = 600;
constexpr double kSweepTo = 3200;
constexpr double kSweepDecay = 0.004;
constexpr double kSweepGain = 0.15;

// The timecode mark: high-passed noise 30 dB below the cue's peak.
constexpr std::int64_t kMarkSamples = 1024;
constexpr double kMarkLevel = 0.0316227766;
// Fixed seeds of the mark, one per sound, the same under every theme and on every run.
constexpr std::array<std::uint32_t, 5> kMarkSeeds{0x5EED0001u, 0x5EED1A2Bu, 0x5EED2C4Du,
                                                  0x5EED3E6Fu, 0x5EED4F81u};

// The arrays r, a and t run in parallel: index j describes one partial. The lengths w and nl also
// size the excitation buffer, and nl fixes how many random draws a strike takes.
struct Theme {
    double f;                 // base frequency, Hz
    std::array<double, 4> r;  // partial frequency ratios
    std::array<double, 4> a;  // partial amplitudes
    std::array<double, 4> t;  // partial decay times to -60 dB, s
    double bf;                // body frequency, Hz
    double bt;                // body decay time, s
    double bg;                // body gain
    double w;                 // strike pulse width, samples
    double ng;                // noise gain
    double nl;                // noise length, samples
    double cg;                // click gain
};

// Indexed by the numeric value of VarnTheme, so the order here has to follow that enum.
constexpr std::array<Theme, 3> kThemes{
    Theme{1180,
          {1, 2.32, 4.25, 6.63},
          {1, 0.5, 0.28, 0.12},
          {0.05, 0.032, 0.02, 0.012},
          210,
          0.03,
          0.35,
          8,
          0.25,
          66,
          0.5},
    Theme{1560,
          {1, 2.76, 5.4, 8.93},
          {1, 0.6, 0.35, 0.2},
          {0.09, 0.06, 0.035, 0.02},
          320,
          0.02,
          0.15,
          5,
          0.18,
          44,
          0.6},
    Theme{820,
          {1, 2.9, 5.1, 8},
          {1, 0.35, 0.15, 0.06},
          {0.035, 0.018, 0.01, 0.006},
          170,
          0.045,
          0.55,
          14,
          0.3,
          110,
          0.3},
};

struct Strike {
    std::int64_t start;  // samples from the cue's beginning
    double pitch;        // semitones above the theme's base frequency
    double gain;
    double decayScale;  // multiplies every partial's decay time
};

// The spans point at static arrays and stay valid after the return. A value outside the enum gives
// an empty span, hence a silent cue.
std::span<const Strike> strikes(VarnSound sound) {
    static constexpr Strike recordStart[] = {{0, 0, 1.0, 1.0}, {794, 7, 0.45, 0.8}};
    static constexpr Strike recordStop[] = {{0, 5, 0.4, 0.8}, {794, -2, 1.0, 1.0}};
    static constexpr Strike polishDone[] = {{0, 12, 0.8, 2.0}, {3749, 15, 0.7, 2.4}};
    static constexpr Strike rewriteDone[] = {{8379, 10, 1.0, 1.2}, {8732, 17, 0.3, 0.6}};
    static constexpr Strike pasteTick[] = {{0, 19, 1.0, 0.35}};
    switch (sound) {
        case VarnSound::recordStart:
            return recordStart;
        case VarnSound::recordStop:
            return recordStop;
        case VarnSound::polishDone:
            return polishDone;
        case VarnSound::rewriteDone:
            return rewriteDone;
        case VarnSound::pasteTick:
            return pasteTick;
    }
    return {};
}

// 32-bit xorshift; each draw lies in [-1, 1).
class XorShift {
public:
    // The seed must not be zero: xorshift maps 0 to 0, and each draw would then be -1.
    explicit XorShift(std::uint32_t seed) : x_(seed) {}
    double draw() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        // Scales the 32-bit state to [0, 2) and shifts it down, so 0x80000000 becomes exactly 0.
        return static_cast<double>(x_) * 0x1p-31 - 1;
    }

private:
    std::uint32_t x_;
};

// Solves rho^n = 0.001 for the n = decaySeconds * kRate samples of the decay: n = 1000 gives
// exp(-6.908 / 1000), about 0.9931. The decay must be above zero, which keeps rho below 1 and the
// resonators from growing.
double poleRadius(double decaySeconds) {
    return std::exp(std::log(kMinus60Db) / (decaySeconds * kRate));
}

// A two-pole resonator of `frequency` and `decay`, driven by gain × excitation and added to the
// buffer from `start` on; it rings out to the end of the buffer or until it falls silent.
void resonate(std::vector<double>& buffer, std::int64_t start, double frequency, double decay,
              double gain, const std::vector<double>& excitation) {
    const double omega = 2 * std::numbers::pi * frequency / kRate;
    const double rho = poleRadius(decay);
    const double a1 = 2 * rho * std::cos(omega);
    const double a2 = rho * rho;
    // Scaling the input by sin(omega) makes a unit impulse ring as gain * rho^m * sin((m + 1) *
    // omega), so its envelope starts at gain whatever the frequency.
    const double inputScale = std::sin(omega) * gain;
    const auto length = static_cast<std::int64_t>(buffer.size());
    const auto excitationLength = static_cast<std::int64_t>(excitation.size());
    double y1 = 0;
    double y2 = 0;
    for (std::int64_t m = 0; start + m < length; ++m) {
        const double x = m < excitationLength ? excitation[static_cast<std::size_t>(m)] : 0;
        const double y = a1 * y1 - a2 * y2 + inputScale * x;
        buffer[static_cast<std::size_t>(start + m)] += y;
        y2 = y1;
        y1 = y;
        // Two outputs are tested because a single one can be near zero merely at a zero crossing.
        // While excitation remains the loop must go on, since a quiet start is not the end.
        if (m >= excitationLength && std::fabs(y1) + std::fabs(y2) < kSilence) break;
    }
}

void sweep(std::vector<double>& buffer, XorShift& random) {
    const double cosFrom = std::cos(2 * std::numbers::pi * kSweepFrom / kRate);
    const double cosTo = std::cos(2 * std::numbers::pi * kSweepTo / kRate);
    const double rho = poleRadius(kSweepDecay);
    double y1 = 0;
    double y2 = 0;
    const auto end =
        std::min<std::int64_t>(kSweepSamples, static_cast<std::int64_t>(buffer.size()));
    for (std::int64_t j = 0; j < end; ++j) {
        // The 7500 has to match kSweepRise, so that u climbs from 0 to exactly 1 and stays there.
        // The envelope is then 0, and the last 400 samples only let the resonator ring out.
        const double u = static_cast<double>(std::min<std::int64_t>(j, 7500)) / kSweepRise;
        // The glide is linear in the cosine, not in hertz, which spares a cosine per sample; the
        // matching sine follows from c on the next line.
        const double c = cosFrom + (cosTo - cosFrom) * u;
        const double s = std::sqrt(1 - c * c);
        // A parabola that is 0 at both ends and 1 at u = 0.5. It is applied squared, so u = 0.25
        // gives 0.75 and then 0.5625.
        const double envelope = 4 * u * (1 - u);
        const double input = random.draw() * envelope * envelope * kSweepGain;
        const double y = 2 * rho * c * y1 - rho * rho * y2 + s * input;
        buffer[static_cast<std::size_t>(j)] += y;
        y2 = y1;
        y1 = y;
    }
}

void strike(std::vector<double>& buffer, const Strike& note, const Theme& theme, XorShift& random) {
    // Covers the longer of noise and pulse: nl = 66 and w = 8 give 66 entries, of which only the
    // first 8 carry the pulse.
    const auto length = static_cast<std::size_t>(std::max(theme.nl, theme.w));
    std::vector<double> noise(length, 0);
    std::vector<double> excitation(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        const double position = static_cast<double>(i);
        double pulse = 0;
        if (position < theme.w) {
            // The half-sample offset keeps the pulse symmetric and its ends above zero: for w = 8,
            // entries 3 and 4 both come to about 0.984.
            const double q = (position + 0.5) / theme.w;
            pulse = 4 * q * (1 - q);
        }
        if (position < theme.nl) {
            const double fade = 1 - position / theme.nl;
            noise[i] = fade * fade * random.draw() * theme.ng;
        }
        excitation[i] = pulse + noise[i];
    }

    // Twelve semitones double the frequency: a base of 1180 Hz with pitch 12 gives 2360 Hz.
    const double pitch = theme.f * std::exp2(note.pitch / 12);
    for (std::size_t j = 0; j < theme.r.size(); ++j) {
        const double frequency = pitch * theme.r[j];
        // Skipping a partial takes no random draws, so the noise of later strikes stays the same.
        if (frequency >= kMaxFrequency) continue;
        resonate(buffer, note.start, frequency, note.decayScale * theme.t[j],
                 note.gain * theme.a[j], excitation);
    }
    if (theme.bf < kMaxFrequency) {
        // The body keeps its own frequency and decay: neither the note's pitch nor its decayScale
        // applies, only its gain.
        resonate(buffer, note.start, theme.bf, theme.bt, theme.bg * note.gain, excitation);
    }
    // The click is the difference between neighbouring noise samples, which stresses the high
    // frequencies, and it goes straight into the buffer past the resonators.
    double previous = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto at = static_cast<std::size_t>(note.start) + i;
        if (at >= buffer.size()) break;
        buffer[at] += note.gain * theme.cg * (noise[i] - previous);
        previous = noise[i];
    }
}

void highPass(std::vector<double>& buffer, VarnSound sound) {
    // With no feedback the filter is a plain first difference, which thins out the lows far more
    // than the pole at 0.995 does; that one mainly removes the constant offset.
    const double feedback = sound == VarnSound::pasteTick ? 0 : kHighPassPole;
    double previousIn = 0;
    double previousOut = 0;
    for (double& sample : buffer) {
        // The buffer is filtered in place, so the input is saved before it is overwritten; the
        // next step needs it.
        const double in = sample;
        sample = in - previousIn + feedback * previousOut;
        previousIn = in;
        previousOut = sample;
    }
}

void fadeOut(std::vector<double>& buffer) {
    const auto fade = std::min<std::size_t>(static_cast<std::size_t>(kFadeSamples), buffer.size());
    const std::size_t from = buffer.size() - fade;
    for (std::size_t j = 0; j < fade; ++j) {
        // Runs from 440/441 down to 0, so a buffer of at least 441 samples ends on exact silence.
        buffer[from + j] *= static_cast<double>(kFadeSamples - 1 - static_cast<std::int64_t>(j)) /
                            static_cast<double>(kFadeSamples);
    }
}

void normalise(std::vector<double>& buffer, double peakLevel) {
    double peak = 0;
    for (const double sample : buffer)
        peak = std::max(peak, std::fabs(sample));
    // A silent buffer has no peak to scale and would divide by zero.
    if (peak == 0) return;
    const double scale = peakLevel / peak;
    for (double& sample : buffer)
        sample *= scale;
}

void addMark(std::vector<double>& buffer, VarnSound sound, double peakLevel) {
    // A generator of its own keeps the mark independent of how many draws the sweep and strikes
    // took.
    XorShift random(kMarkSeeds[static_cast<std::size_t>(sound)]);
    double previous = 0;
    const auto end = std::min<std::size_t>(static_cast<std::size_t>(kMarkSamples), buffer.size());
    for (std::size_t j = 0; j < end; ++j) {
        const double e = (static_cast<double>(j) + 0.5) / static_cast<double>(kMarkSamples);
        const double draw = random.draw();
        // The window rises from almost 0 to 1 in the middle and falls again, so the mark starts
        // and ends without a step. Differencing the draws is its high-pass.
        buffer[j] += peakLevel * kMarkLevel * 4 * e * (1 - e) * (draw - previous);
        previous = draw;
    }
}

}  // namespace

std::vector<float> VarnDSP::render(VarnSound sound, VarnTheme theme, Timecode timecode) {
    const auto index = static_cast<std::size_t>(sound);
    const Theme& timbre = kThemes[static_cast<std::size_t>(theme)];
    std::vector<double> buffer(static_cast<std::size_t>(lengths[index]), 0);

    // 23757 is 3 * 7919, so the seed depends on 3 * sound + theme and differs for each pairing of
    // a sound with one of the three themes.
    const std::uint32_t seed = static_cast<std::uint32_t>(sound) * 23757u +
                               static_cast<std::uint32_t>(theme) * 7919u + 19096662u;
    XorShift random(seed);
    if (sound == VarnSound::rewriteDone) sweep(buffer, random);
    for (const Strike& note : strikes(sound))
        strike(buffer, note, timbre, random);
    // The order matters: filtering after the fade could leave a nonzero end, and scaling before it
    // could miss the peak level.
    highPass(buffer, sound);
    fadeOut(buffer);
    // Converts decibels to amplitude: -20 would give 0.1.
    const double peakLevel = std::pow(10, levels[index] / 20);
    normalise(buffer, peakLevel);
    // Added after scaling, so the mark keeps its level relative to the cue; the sum may slightly
    // exceed peakLevel.
    if (timecode == Timecode::mark) addMark(buffer, sound, peakLevel);

    std::vector<float> out(buffer.size());
    std::transform(buffer.begin(), buffer.end(), out.begin(),
                   [](double sample) { return static_cast<float>(sample); });
    return out;
}

}  // namespace varn
