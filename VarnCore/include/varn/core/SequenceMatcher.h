// Ratcliff-Obershelp matching of two sequences: the blocks they share, the edit operations that
// turn the first into the second, and a similarity ratio in [0, 1]. Every element counts: there
// is no junk and no popularity heuristic, so results depend only on the elements' equality.
// A matcher is a plain value; nothing is cached and every query recomputes from `a` and `b`.
// Queries are const and may run on any thread.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <vector>

#include "varn/platform/Enum.h"
#include "varn/platform/Text.h"

namespace varn {

namespace sequence_matching {

// `delete` is a keyword, hence the trailing underscore; the raw value is "delete".
enum class Tag { equal, replace, delete_, insert };

// The `size` elements of a from `i` equal the `size` elements of b from `j`.
struct Block {
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t size = 0;
    bool operator==(const Block&) const = default;
};

// a[i1, i2) becomes b[j1, j2) by `tag`.
struct Opcode {
    Tag tag = Tag::equal;
    std::size_t i1 = 0;
    std::size_t i2 = 0;
    std::size_t j1 = 0;
    std::size_t j2 = 0;
    bool operator==(const Opcode&) const = default;
};

}  // namespace sequence_matching

template <>
struct EnumTraits<sequence_matching::Tag> {
    static constexpr std::string_view name = "Tag";
    static constexpr std::array cases{
        EnumCase{sequence_matching::Tag::equal, "equal"},
        EnumCase{sequence_matching::Tag::replace, "replace"},
        EnumCase{sequence_matching::Tag::delete_, "delete"},
        EnumCase{sequence_matching::Tag::insert, "insert"},
    };
};

// T needs only equality (characters, scalars, words, ...).
template <std::equality_comparable T>
class SequenceMatcher {
public:
    using Tag = sequence_matching::Tag;
    using Block = sequence_matching::Block;
    using Opcode = sequence_matching::Opcode;

    SequenceMatcher(std::vector<T> first, std::vector<T> second)
        : a(std::move(first)), b(std::move(second)) {}

    std::vector<T> a;
    std::vector<T> b;

    // Ascending, adjacent blocks merged, always ending with the sentinel (len(a), len(b), 0).
    std::vector<Block> matchingBlocks() const {
        // Both rows span the whole of b plus one; a window uses a prefix of them.
        std::vector<std::size_t> previous(b.size() + 1, 0);
        std::vector<std::size_t> current(b.size() + 1, 0);

        struct Window {
            std::size_t alo, ahi, blo, bhi;
        };
        std::vector<Window> stack{{0, a.size(), 0, b.size()}};
        std::vector<Block> found;
        while (!stack.empty()) {
            const Window w = stack.back();
            stack.pop_back();
            const Block m = longestMatch(w.alo, w.ahi, w.blo, w.bhi, previous, current);
            if (m.size == 0) continue;
            found.push_back(m);
            if (w.alo < m.i && w.blo < m.j) stack.push_back({w.alo, m.i, w.blo, m.j});
            if (m.i + m.size < w.ahi && m.j + m.size < w.bhi) {
                stack.push_back({m.i + m.size, w.ahi, m.j + m.size, w.bhi});
            }
        }
        std::sort(found.begin(), found.end(), [](const Block& x, const Block& y) {
            return std::tie(x.i, x.j, x.size) < std::tie(y.i, y.j, y.size);
        });

        std::vector<Block> merged;
        Block pending{0, 0, 0};
        for (const Block& next : found) {
            if (pending.i + pending.size == next.i && pending.j + pending.size == next.j) {
                pending.size += next.size;
            } else {
                if (pending.size > 0) merged.push_back(pending);
                pending = next;
            }
        }
        if (pending.size > 0) merged.push_back(pending);
        merged.push_back({a.size(), b.size(), 0});
        return merged;
    }

    std::vector<Opcode> opcodes() const {
        std::vector<Opcode> out;
        std::size_t i = 0;
        std::size_t j = 0;
        for (const Block& block : matchingBlocks()) {
            if (i < block.i && j < block.j) {
                out.push_back({Tag::replace, i, block.i, j, block.j});
            } else if (i < block.i) {
                out.push_back({Tag::delete_, i, block.i, j, block.j});
            } else if (j < block.j) {
                out.push_back({Tag::insert, i, block.i, j, block.j});
            }
            i = block.i + block.size;
            j = block.j + block.size;
            if (block.size > 0) out.push_back({Tag::equal, block.i, i, block.j, j});
        }
        return out;
    }

    // 2 × matched / (len(a) + len(b)); 1.0 for two empty sequences.
    double ratio() const {
        const std::size_t total = a.size() + b.size();
        if (total == 0) return 1.0;
        std::size_t matched = 0;
        for (const Block& block : matchingBlocks())
            matched += block.size;
        return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
    }

    // The ratio over the Unicode scalars of two UTF-8 texts (not their graphemes or bytes).
    static double ratio(std::string_view first,
                        std::string_view second) requires std::same_as<T, char32_t> {
        return scalarRatio(text::toScalars(first), text::toScalars(second));
    }

    // The ratio of two scalar arrays. Arrays of words (up to kShort scalars each) are matched
    // in fixed buffers: the fuzzy term search calls this for every candidate pair.
    static double scalarRatio(std::u32string_view first,
                              std::u32string_view second) requires std::same_as<T, char32_t> {
        const std::size_t total = first.size() + second.size();
        if (total == 0) return 1.0;
        if (first.size() > kShort || second.size() > kShort) {
            return SequenceMatcher({first.begin(), first.end()}, {second.begin(), second.end()})
                .ratio();
        }
        return 2.0 * static_cast<double>(shortMatchedTotal(first, second)) /
               static_cast<double>(total);
    }

private:
    static constexpr std::size_t kShort = 64;

    // The summed size of the blocks matchingBlocks() finds for two sequences of at most kShort
    // elements, found the same way (same windows, same tie rule) without allocating. Merging
    // adjacent blocks does not change the sum, so it is left out.
    template <typename View>
    static std::size_t shortMatchedTotal(View a, View b) {
        struct Window {
            std::size_t alo, ahi, blo, bhi;
        };
        std::array<std::size_t, kShort + 1> rowA{};
        std::array<std::size_t, kShort + 1> rowB{};
        // Every pushed window follows a found block, and at most min(|a|, |b|) are found.
        std::array<Window, kShort + 2> stack{};
        std::size_t depth = 0;
        stack[depth++] = {0, a.size(), 0, b.size()};
        std::size_t total = 0;
        while (depth > 0) {
            const Window w = stack[--depth];
            std::size_t* previous = rowA.data();
            std::size_t* current = rowB.data();
            std::fill_n(previous, w.bhi - w.blo + 1, 0);
            std::fill_n(current, w.bhi - w.blo + 1, 0);
            std::size_t bestI = w.alo, bestJ = w.blo, bestSize = 0;
            for (std::size_t i = w.alo; i < w.ahi; ++i) {
                for (std::size_t j = w.blo; j < w.bhi; ++j) {
                    const std::size_t col = j - w.blo + 1;
                    if (a[i] == b[j]) {
                        const std::size_t k = previous[col - 1] + 1;
                        current[col] = k;
                        if (k > bestSize) {
                            bestI = i + 1 - k;
                            bestJ = j + 1 - k;
                            bestSize = k;
                        }
                    } else {
                        current[col] = 0;
                    }
                }
                std::swap(previous, current);
            }
            if (bestSize == 0) continue;
            total += bestSize;
            if (w.alo < bestI && w.blo < bestJ) stack[depth++] = {w.alo, bestI, w.blo, bestJ};
            if (bestI + bestSize < w.ahi && bestJ + bestSize < w.bhi) {
                stack[depth++] = {bestI + bestSize, w.ahi, bestJ + bestSize, w.bhi};
            }
        }
        return total;
    }

    // Only a strictly longer block replaces the best, so ties go to the block earliest in a,
    // then earliest in b.
    Block longestMatch(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi,
                       std::vector<std::size_t>& previous,
                       std::vector<std::size_t>& current) const {
        Block best{alo, blo, 0};
        const std::size_t width = bhi - blo;
        std::fill_n(previous.begin(), width + 1, 0);
        std::fill_n(current.begin(), width + 1, 0);
        for (std::size_t i = alo; i < ahi; ++i) {
            for (std::size_t j = blo; j < bhi; ++j) {
                const std::size_t col = j - blo + 1;
                if (a[i] == b[j]) {
                    const std::size_t k = previous[col - 1] + 1;
                    current[col] = k;
                    if (k > best.size) best = {i - k + 1, j - k + 1, k};
                } else {
                    current[col] = 0;
                }
            }
            previous.swap(current);
        }
        return best;
    }
};

}  // namespace varn
