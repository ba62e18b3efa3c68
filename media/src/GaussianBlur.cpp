#include "varn/media/GaussianBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace varn::GaussianBlur {

namespace {

constexpr int kPasses = 3;
// Larger sigmas gain nothing visible and would only make the boxes wider than any image.
constexpr double kMaxSigma = 4096;

// Box radii of three passes whose combined variance is sigma² (Kovesi's widths).
std::array<int, kPasses> boxRadii(double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / kPasses + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m =
        (12 * sigma * sigma - kPasses * lower * lower - 4 * kPasses * lower - 3 * kPasses) /
        (-4.0 * lower - 4);
    const auto lowerCount = static_cast<int>(std::lround(m));
    std::array<int, kPasses> radii{};
    for (int i = 0; i < kPasses; ++i)
        radii[static_cast<std::size_t>(i)] = ((i < lowerCount ? lower : upper) - 1) / 2;
    return radii;
}

// One box pass over `count` pixels of four channels, from the contiguous `in` to `out`, whose
// pixels are `step` words apart; outside the line counts as zero.
void boxLine(const std::uint32_t* in, std::uint32_t* out, int count, std::ptrdiff_t step,
             int radius) {
    const int width = 2 * radius + 1;
    // Fixed-point reciprocal of the box width, rounding to nearest.
    const std::uint64_t scale = (std::uint64_t{1} << 32) / static_cast<std::uint64_t>(width);
    std::array<std::uint32_t, 4> sum{};
    const auto add = [&](std::uint32_t word, int sign) {
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t v = (word >> (8 * c)) & 0xffu;
            sum[static_cast<std::size_t>(c)] = sign > 0 ? sum[static_cast<std::size_t>(c)] + v
                                                        : sum[static_cast<std::size_t>(c)] - v;
        }
    };
    for (int i = 0; i < std::min(radius, count); ++i)
        add(in[i], 1);
    for (int i = 0; i < count; ++i) {
        if (i + radius < count) add(in[i + radius], 1);
        std::uint32_t word = 0;
        for (int c = 0; c < 4; ++c) {
            const std::uint64_t value = (std::uint64_t{sum[static_cast<std::size_t>(c)]} * scale +
                                         (std::uint64_t{1} << 31)) >>
                                        32;
            word |= static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 255)) << (8 * c);
        }
        out[i * step] = word;
        if (i - radius >= 0) add(in[i - radius], -1);
    }
}

}  // namespace

void apply(Image& image, double sigma) {
    if (image.empty() || !(sigma > 0)) return;
    sigma = std::min(sigma, kMaxSigma);
    const auto radii = boxRadii(sigma);
    const int width = image.width();
    const int height = image.height();
    const std::ptrdiff_t rowWords = image.stride() / 4;
    std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(width, height)));
    for (int radius : radii) {
        if (radius < 1) continue;
        for (int y = 0; y < height; ++y) {
            std::uint32_t* row = image.row(y);
            std::copy(row, row + width, line.begin());
            boxLine(line.data(), row, width, 1, radius);
        }
    }
    for (int radius : radii) {
        if (radius < 1) continue;
        for (int x = 0; x < width; ++x) {
            std::uint32_t* column = image.row(0) + x;
            for (int y = 0; y < height; ++y)
                line[static_cast<std::size_t>(y)] = column[y * rowWords];
            boxLine(line.data(), column, height, rowWords, radius);
        }
    }
}

}  // namespace varn::GaussianBlur
