// Regular expressions in ICU syntax (Unicode classes such as \p{L} and \p{N}, look-behind and
// look-ahead, \b between \w and non-\w characters), the only regular-expression engine of the
// system. A pattern is compiled once per process: keep each one in a function-local static,
//
//     const Regex& numberPattern() {
//         static const Regex pattern(R"(\d+)");
//         return pattern;
//     }
//
// and match it against a UTF16Text converted once per text. Match positions are UTF-16 ranges of
// that text; UTF16Text::utf8(range) gives their text, text::byteOffsetOfUtf16 their byte offsets in
// the original UTF-8.
// A compiled Regex is immutable and shared: any number of threads may match it at once (each call
// uses a matcher of its own).
// The engine backtracks and tries every start position: a repetition that runs over a long
// stretch and then fails (such as "[ab]*c" over "abab…" without "c") costs the whole stretch at
// each start, quadratic in its length, and nested repetitions ("(a+)+b") cost exponential time;
// the patterns over user text avoid those shapes. So that no text can hold a caller for long,
// each call runs under two limits: a backtracking stack of kStackLimitBytes and a step budget
// that grows with the text's length. A call that reaches either one throws
// Failure(searchFailed): the engine gave up, which says nothing about whether the pattern
// matches, so a caller must never read it as "no (more) matches".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/Error.h"
#include "varn/platform/UTF16Text.h"

namespace varn {

class Regex {
public:
    enum class Case { sensitive, insensitive };

    // A pattern or replacement template that ICU refuses (a fault of the program, since both are
    // literals of the code), or a search that the engine gave up on the text at hand.
    class Failure : public Error {
    public:
        enum class Code { invalidPattern, invalidTemplate, searchFailed };
        Failure(Code code, const std::string& detail);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // One match: the whole range and the range of each capturing group (1-based; none for a
    // group that did not take part).
    struct Match {
        UTF16Text::Range range;
        std::vector<std::optional<UTF16Text::Range>> groups;  // groups[0] is group 1

        // Group `number` (0 is the whole match); none when it did not take part or does not exist.
        std::optional<UTF16Text::Range> group(std::size_t number) const {
            if (number == 0) return range;
            if (number > groups.size()) return std::nullopt;
            return groups[number - 1];
        }
    };

    // The engine's backtracking stack per call (about ICU's own default, set explicitly).
    static constexpr std::int32_t kStackLimitBytes = 8 * 1024 * 1024;
    // The step budget of one call: kTimeLimitSteps plus one step per kUnitsPerTimeStep UTF-16
    // units of the text. One step is 10,000 saved backtracking states, on the order of a
    // millisecond; the system's patterns use less than a fifth of it even on number-dense text.
    static constexpr std::int32_t kTimeLimitSteps = 100;
    static constexpr std::size_t kUnitsPerTimeStep = 250;

    // Throws Failure(invalidPattern).
    explicit Regex(std::string_view pattern, Case letterCase = Case::sensitive);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // matches, firstMatch, contains and replaceAll throw Failure(searchFailed) when the engine
    // gives up on the text (see above).

    // Every non-overlapping match, left to right (after an empty match the search goes on one
    // scalar further).
    std::vector<Match> matches(const UTF16Text& text) const;
    // The first match that begins at or after `from`; look-behind still sees the text before it.
    std::optional<Match> firstMatch(const UTF16Text& text, std::size_t from = 0) const;
    bool contains(const UTF16Text& text) const;
    bool contains(std::string_view text) const { return contains(UTF16Text(text)); }

    // The text with every match replaced by `replacement`, in which "$1" stands for group 1,
    // "${name}" for a named group and "\$" for a dollar sign. Returns UTF-8. Throws
    // Failure(invalidTemplate) for a template that names a group the pattern does not have.
    std::string replaceAll(const UTF16Text& text, std::string_view replacement) const;
    std::string replaceAll(std::string_view text, std::string_view replacement) const {
        return replaceAll(UTF16Text(text), replacement);
    }

    // The replacement for one match of this pattern in `text`, for callers that replace only some
    // matches: "$1" stands for group 1 (a group that did not take part for nothing), "\$" for a
    // dollar sign. Returns UTF-8. Throws Failure(invalidTemplate) for a "$" without a group
    // number or with one the pattern does not have.
    std::string expand(const UTF16Text& text, const Match& match,
                       std::string_view replacement) const;

    // Number of capturing groups of the pattern.
    std::size_t groupCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varn
