#include "CommonSubsequence.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

namespace varn {

// The table is kept as bit rows, one bit per element of `b`, computed with word-parallel
// additions over the reversed sequences (each row from the one before), so it takes |a| × |b|
// bits instead of integers and about |a| × |b| / 64 steps to fill.
std::vector<bool> CommonSubsequence::mark(const std::vector<std::uint32_t>& a,
                                          const std::vector<std::uint32_t>& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<bool> marked(n, false);
    if (n == 0 || m == 0) return marked;

    const std::size_t width = (m + 63) / 64;
    // Bit k of a mask stands for b[m - 1 - k].
    std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> masks;
    for (std::size_t k = 0; k < m; ++k) {
        auto& mask = masks[b[m - 1 - k]];
        if (mask.empty()) mask.assign(width, 0);
        mask[k / 64] |= std::uint64_t{1} << (k % 64);
    }
    // Row r holds the differences of the length table after the last r elements of `a`: the
    // zeros among its first q bits count the common subsequence of those elements and the last
    // q elements of `b`.
    std::vector<std::uint64_t> rows((n + 1) * width, ~std::uint64_t{0});
    for (std::size_t r = 1; r <= n; ++r) {
        const std::uint64_t* previous = &rows[(r - 1) * width];
        std::uint64_t* current = &rows[r * width];
        const auto found = masks.find(a[n - r]);
        if (found == masks.end()) {
            std::copy(previous, previous + width, current);
            continue;
        }
        const std::uint64_t* mask = found->second.data();
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < width; ++w) {
            const std::uint64_t v = previous[w];
            const std::uint64_t u = v & mask[w];
            const std::uint64_t sum = v + u;
            const std::uint64_t total = sum + carry;
            carry = (sum < v || total < sum) ? 1 : 0;
            current[w] = total | (v & ~u);
        }
    }
    // The common length of a[i…] and b[j…].
    const auto common = [&](std::size_t i, std::size_t j) -> std::size_t {
        if (i >= n || j >= m) return 0;
        const std::uint64_t* row = &rows[(n - i) * width];
        const std::size_t bits = m - j;
        std::size_t ones = 0;
        for (std::size_t w = 0; w < bits / 64; ++w)
            ones += static_cast<std::size_t>(std::popcount(row[w]));
        if (bits % 64 != 0) {
            ones += static_cast<std::size_t>(
                std::popcount(row[bits / 64] & ((std::uint64_t{1} << (bits % 64)) - 1)));
        }
        return bits - ones;
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            marked[i] = true;
            ++i;
            ++j;
        } else if (common(i + 1, j) >= common(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return marked;
}

}  // namespace varn
