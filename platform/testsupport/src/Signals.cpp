/*
 * Makes test signals and measures what became of them. sine() and writeWav() produce samples and a
 * mono 16-bit file; level() tells how strong one frequency is, and align() finds where a known
 * signal sits in a recording. Samples are floats with full scale at 1, and 16-bit input is
 * converted to that before it is measured.
 */
#include "varn/testing/Signals.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

namespace varn::testing {

namespace {

constexpr double kFullScale = 32767;

// Appends the lowest bytes of the value, least significant first: 0x1234 in two bytes becomes
// 0x34, 0x12.
void putLittle(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::vector<float> sine(double frequency, double seconds, double rate, float amplitude) {
    // Rounded, not truncated, so a product such as 7999.9999 still gives 8000 samples.
    const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                                             static_cast<double>(i) / rate));
    }
    return samples;
}

void writeWav(const std::filesystem::path& path, std::span<const float> samples, int rate) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    // The RIFF size leaves out the first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for
    // the data header make 36. A hundred samples add 200 bytes and give 236.
    putLittle(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLittle(out, 16, 4);
    putLittle(out, 1, 2);  // PCM
    putLittle(out, 1, 2);  // one channel
    putLittle(out, static_cast<std::uint32_t>(rate), 4);
    // Bytes per second: one channel of two bytes per sample.
    putLittle(out, static_cast<std::uint32_t>(rate) * 2, 4);
    putLittle(out, 2, 2);
    putLittle(out, 16, 2);
    out += "data";
    putLittle(out, dataBytes, 4);
    for (const float sample : samples) {
        // Clamped first, because converting an out-of-range double to int16 is undefined. The
        // conversion truncates, so 0.5 becomes 16383 and -1 becomes -32767.
        const double clamped = std::max(-1.0, std::min(1.0, static_cast<double>(sample)));
        putLittle(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped * kFullScale)),
                  2);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

double level(std::span<const float> samples, double frequency, double rate) {
    if (samples.empty()) return 0;
    // Goertzel: the magnitude of one DFT bin, scaled so a sine of amplitude A gives A.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0;
    double beforePrevious = 0;
    for (const float sample : samples) {
        // Only the last two states are kept, so the cost is one pass and no buffer whatever the
        // frequency.
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious -
                         coefficient * previous * beforePrevious;
    // Rounding can push a power near zero slightly below it, hence the max before the root. A unit
    // sine over 100 samples and whole periods has magnitude 50, and 2 * 50 / 100 gives 1.
    return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(samples.size());
}

std::vector<float> toFloat(std::span<const std::int16_t> samples) {
    std::vector<float> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<float>(samples[i] / kFullScale);
    return out;
}

double level(std::span<const std::int16_t> samples, double frequency, double rate) {
    const auto converted = toFloat(samples);
    return level(std::span<const float>(converted), frequency, rate);
}

// Slides the signal over the recording and scores each offset by normalized correlation, so a
// quieter copy scores as high as a loud one. The work grows with the product of both lengths.
Alignment align(std::span<const float> recording, std::span<const float> signal) {
    Alignment best;
    if (signal.empty() || recording.size() < signal.size()) return best;
    double signalEnergy = 0;
    for (const float s : signal)
        signalEnergy += static_cast<double>(s) * s;
    // Only offsets where the whole signal fits are tried: 5 recorded samples and a signal of 3
    // give offsets 0, 1 and 2.
    for (std::size_t offset = 0; offset + signal.size() <= recording.size(); ++offset) {
        double product = 0;
        double energy = 0;
        for (std::size_t i = 0; i < signal.size(); ++i) {
            const double r = recording[offset + i];
            product += r * signal[i];
            energy += r * r;
        }
        // A silent window has no energy to divide by, so it cannot be a match.
        if (energy <= 0 || signalEnergy <= 0) continue;
        const double correlation = product / std::sqrt(energy * signalEnergy);
        // Strictly greater, so the earliest of equal matches is kept.
        if (correlation > best.correlation) best = {correlation, offset};
    }
    return best;
}

}  // namespace varn::testing
